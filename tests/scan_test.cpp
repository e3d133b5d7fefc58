// Every form of the line scan must give exactly what splitting the block at
// its line feeds and searching each line for its grade key gives.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "extract.h"
#include "itemgen.h"
#include "reference.h"

namespace testing_support {
void PrintTo(const ScanResult& r, std::ostream* os) {
    *os << (r.sane ? "" : "insane, ") << "consumed " << r.consumed << ", lines:";
    for (auto [offset, length, key] : r.lines)
        *os << " (" << offset << "," << length << "," << static_cast<long long>(key) << ")";
}
}  // namespace testing_support

using listitem::Scanned;
using listitem::ScannedLine;

namespace {

using testing_support::reference_scan;
using testing_support::scan_all;
using testing_support::ScanForm;
using testing_support::ScanResult;

struct Form {
    const char* name;
    ScanForm scan;
};
const Form forms[] = {
    {"portable", listitem::scan_lines_portable},
#ifdef LISTITEM_HAVE_SSE2
    {"sse2", listitem::scan_lines_sse2},
#endif
    {"chosen", listitem::scan_lines},
};

void expect_all_forms_agree(std::string_view block, std::size_t room = 1024) {
    for (bool want_keys : {false, true}) {
        ScanResult want = reference_scan(block, want_keys);
        for (const Form& form : forms) {
            ASSERT_EQ(scan_all(form.scan, block, want_keys, room), want)
                << form.name << (want_keys ? " with keys" : "") << ", room " << room
                << ", block " << testing::PrintToString(std::string(block));
        }
    }
}

TEST(ScanLines, HandMadeBlocks) {
    const std::string key = "cr345678t012=";
    const std::string pad(40, 'x');
    const std::string blocks[] = {
        "",
        "\n",
        "\r\n\r\n\n",
        "no line feed at all",
        "a\rb\n",                                // a lone CR stays in the line
        key + "d\n",                             // key at 0
        pad + key + "d\r\n" + pad + "\n",        // key in a long line, then one without
        pad + "cr345\n78t012=d\n",               // the feed splits the candidate
        pad + "cr345678t012\n=d\n",              // the feed is where "=" would be
        pad + "cr345678t01\r\n=\n",              // the CR is where "=" would be
        pad + "cr345678t012=\r\n",               // key with its "=" last: no value letter
        pad + "cr3" + key + "s\n",               // a false start right before the key
        pad + key + "d",                         // key, but the line is unfinished
        "x\n" + pad + key,                       // unfinished line with a key at the end
        std::string(100, '\n'),
    };
    for (const std::string& block : blocks) {
        expect_all_forms_agree(block);
        expect_all_forms_agree(block, 1);
        // Followed by more, so that the fast form meets it in full vectors.
        expect_all_forms_agree(block + "\n" + pad + "\n");
    }
}

TEST(ScanLines, KeyAndFeedAtEveryOffset) {
    // Moves a key and a line feed over every position of blocks around the
    // vector width, where the fast form switches to its byte-wise tail.
    const std::string key = "cr345678t012=b";
    for (std::size_t length = 0; length <= 72; ++length) {
        for (std::size_t p = 0; p + key.size() <= length; ++p) {
            std::string block(length, 'y');
            block.replace(p, key.size(), key);
            // Feeds before the key, inside it at each tested offset and
            // between them, on its value letter, and after it.
            for (int offset : {-1, 1, 5, 8, 12, 13, 14, 30}) {
                if (offset < 0 && p == 0) continue;
                std::size_t feed = offset < 0 ? p - 1 : p + static_cast<std::size_t>(offset);
                if (feed >= length) continue;
                std::string with_feed = block;
                with_feed[feed] = '\n';
                expect_all_forms_agree(with_feed);
            }
        }
    }
}

TEST(ScanLines, RandomBlocksOverTheKeyAlphabet) {
    std::mt19937 random(99);
    const char alphabet[] = "crt=\n\rxd";
    for (int round = 0; round < 20000; ++round) {
        std::string block(random() % 300, ' ');
        for (char& c : block) c = alphabet[random() % 8];
        expect_all_forms_agree(block, 1 + random() % 8);
    }
}

TEST(ScanLines, GeneratedItemData) {
    std::string data = itemgen::generate(5, 4 << 20);
    std::mt19937 random(5);
    // Blocks cut at arbitrary places, as reads cut the file.
    for (std::size_t start = 0; start < data.size();) {
        std::size_t size = std::min<std::size_t>(data.size() - start, 1 + random() % 300000);
        expect_all_forms_agree(std::string_view(data).substr(start, size));
        start += size;
    }
}

TEST(ScanLines, ReadsNothingPastTheBlock) {
    // The bytes after the block would finish a key and a line; they must
    // not be seen.
    std::string buffer = std::string(60, 'x') + "cr345678t012=d\n";
    for (std::size_t cut = 0; cut + 2 < buffer.size(); ++cut) {
        std::string_view block(buffer.data(), cut);
        for (const Form& form : forms) {
            std::array<ScannedLine, 4> out;
            Scanned found = form.scan(block, true, out);
            EXPECT_EQ(found.count, 0u) << form.name << " at " << cut;
            EXPECT_EQ(found.consumed, 0u) << form.name << " at " << cut;
        }
    }
}

}  // namespace
