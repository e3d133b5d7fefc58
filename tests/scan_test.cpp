// Every kernel must mark exactly the bytes a plain loop marks, and the
// streaming scan must give exactly the lists the line rules give, however
// the input is cut into windows, with every kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "forms.h"
#include "itemgen.h"
#include "items.h"
#include "kernels.h"
#include "reference.h"
#include "scan.h"
#include "scanner.h"
#include "simd.h"
#include "scratch.h"
#include "ok.h"

using namespace std::string_literals;
using listitem::LineScanner;
using listitem::ListWriter;
using testing_support::reference_list;
namespace scan = listitem::scan;

namespace {

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every kernel, and the one a run picks.
const std::vector<testing_support::NamedMarker> forms = [] {
    std::vector<testing_support::NamedMarker> all = testing_support::every_marker();
    all.push_back({"chosen", scan::chosen_marker()});
    return all;
}();

// The line scan's ways of finding line feeds: every kernel's marks, a search,
// and the choice by the lines of the window before, as a run makes it.
struct LineForm {
    std::string name;
    scan::Marker mark;
    LineScanner::FeedsBy feeds_by;
};
const std::vector<LineForm> line_forms = [] {
    std::vector<LineForm> all;
    for (const auto& form : forms) all.push_back({form.name, form.mark, LineScanner::FeedsBy::marker});
    all.push_back({"search", scan::chosen_marker(), LineScanner::FeedsBy::search});
    all.push_back({"by density", scan::chosen_marker(), LineScanner::FeedsBy::density});
    return all;
}();

// `bytes` with `before` in front and `after` behind, as a kernel sees them.
struct Framed {
    std::string buffer;
    std::size_t size;
    Framed(std::string_view before, std::string_view bytes, std::string_view after)
        : buffer(std::string(before) + std::string(bytes) + std::string(after)), size(bytes.size()) {}
    const char* start() const { return buffer.data() + scan::reach_before; }
};

std::vector<std::uint64_t> feeds_of(scan::Marker mark, const char* s, std::size_t n) {
    // Ones where nothing may be written, so that a stray word shows.
    std::vector<std::uint64_t> feeds(scan::words_for(n) + 1, ~std::uint64_t{0});
    mark(s, n, feeds.data());
    EXPECT_EQ(feeds.back(), ~std::uint64_t{0}) << "a word past the bitmap written";
    feeds.pop_back();
    return feeds;
}

// The bytes around a block hold what would be marked if they were seen.
const std::string noisy_before(scan::reach_before, '\n');
// What would make a grade key if a key search looked before a line's start.
const std::string key_before = "cr345678t012";
static_assert(scan::reach_before == 12);
const std::string noisy_after(scan::reach_after, '\n');

void expect_marks_agree(std::string_view bytes) {
    for (const std::string& before : {noisy_before, std::string(scan::reach_before, 'x')}) {
        Framed framed(before, bytes, noisy_after);
        const std::vector<std::uint64_t> want = testing_support::reference_feeds(framed.start(), framed.size);
        for (const auto& form : forms)
            ASSERT_EQ(feeds_of(form.mark, framed.start(), framed.size), want)
                << form.name << ", block " << testing::PrintToString(std::string(bytes));
    }
}

#if defined(LIST_ITEM_X86_KERNELS) && defined(__GNUC__)
// The tool asks the C library, not the processor, whether AVX2 may be used:
// both must give the same answer.
TEST(Marks, AskedForAvx2AsTheProcessorAnswers) {
    EXPECT_EQ(listitem::cpu_has_avx2(), static_cast<bool>(__builtin_cpu_supports("avx2")));
}
#endif

TEST(Marks, HandMadeBlocks) {
    const std::string pad(40, 'x');
    for (const std::string& block :
         {""s, "\n"s, "]"s, "\r\n\r\n\n"s, pad + "cr345\n78t012=d\n", std::string(200, '\n'),
          // Bytes one bit (any of the eight) or one carry away from a line feed.
          "\0\xff\x80\x0b\x08\x0e\x02\x1a\x2a\x4a\x8a\x09=\n"s, std::string(130, '\x8a') + "\n",
          "0123456789\twe]\n0123456789\tqu]\r\n0123456789\tar]\n0123456789\tw"s}) {
        expect_marks_agree(block);
    }
}

TEST(Marks, EveryOffsetAroundTheVectorWidths) {
    for (std::size_t length = 0; length <= 140; ++length) {
        expect_marks_agree(std::string(length, 'y'));
        for (std::size_t p = 0; p < length; ++p) {
            std::string block(length, 'y');
            block[p] = '\n';
            block[(p * 7) % length] = '\n';
            expect_marks_agree(block);
        }
    }
}

TEST(Marks, RandomBlocksOverNearMisses) {
    std::mt19937 random(99);
    const char alphabet[] = "\n\r\x0b\x08\x0e\x02\x1a\x2a\x4a\x8a\x09\xff\x00x";
    for (int round = 0; round < 5000; ++round) {
        std::string block(random() % 300, ' ');
        for (char& c : block) c = alphabet[random() % (sizeof alphabet - 1)];
        expect_marks_agree(block);
    }
}

TEST(Marks, GeneratedItemData) {
    std::string data = itemgen::generate(5, 2 << 20);
    std::mt19937 random(5);
    for (std::size_t start = 0; start < data.size();) {
        std::size_t size = std::min<std::size_t>(data.size() - start, 1 + random() % 70000);
        expect_marks_agree(std::string_view(data).substr(start, size));
        start += size;
    }
}

using Lists = std::vector<listitem::ListRequest>;

// Runs the streaming scan over `data` cut into windows by `next_window`,
// into one file per list; returns the files' contents.
std::vector<std::string> scan_windows(std::string_view data, const Lists& lists,
                                      const LineForm& form,
                                      const std::function<std::size_t()>& next_window) {
    static const testing_support::ScratchDir dir;  // the list files in it are kept for the next scan
    Framed framed(key_before, data, noisy_after);
    testing_support::WindowScan scanned = testing_support::scan_in_windows(
        dir.path, framed.start(), framed.size, lists, form.mark, next_window, form.feeds_by);
    EXPECT_EQ(scanned.failure, "");
    for (std::size_t i = 0; i < scanned.lists.size(); ++i)
        EXPECT_EQ(scanned.entries[i], testing_support::lines_in(scanned.lists[i])) << "list " << i;
    return scanned.lists;
}

const listitem::Kind* const weapon = &listitem::kinds[0];
const listitem::Kind* const armor = &listitem::kinds[1];
const listitem::Kind* const questitem = &listitem::kinds[4];

using listitem::Grade;
// The paths are the scan's business only in name.
const std::vector<Lists> list_sets = {
    {{weapon, Grade::all, "a"}},
    {{weapon, Grade::b, "a"}},
    {{weapon, Grade::d, "a"}, {armor, Grade::all, "b"}, {questitem, Grade::all, "c"}},
    {{armor, Grade::s, "a"}, {weapon, Grade::no_grade, "b"}, {&listitem::kinds[2], Grade::b, "c"},
     {&listitem::kinds[3], Grade::all, "d"}, {questitem, Grade::all, "e"}},
    // The other grades, and one no line has.
    {{weapon, Grade::c, "a"}, {armor, Grade::a, "b"}, {&listitem::kinds[3], static_cast<Grade>(7), "c"}},
};

void expect_scan_agrees(std::string_view data, std::mt19937& random) {
    for (const Lists& lists : list_sets) {
        std::vector<std::string> want;
        for (const auto& list : lists) want.push_back(reference_list(data, list));
        for (const auto& form : line_forms) {
            for (std::size_t fixed : {std::size_t{1}, std::size_t{2}, std::size_t{13}, std::size_t{64},
                                      std::size_t{0}}) {
                // 0: random sizes, mostly small.
                auto next = [&] { return fixed ? fixed : 1 + random() % (random() % 2 ? 40 : 5000); };
                ASSERT_EQ(scan_windows(data, lists, form, next), want)
                    << form.name << ", windows of " << fixed << ", "
                    << lists.size() << " lists, first grade " << static_cast<int>(lists[0].grade)
                    << ", data " << testing::PrintToString(std::string(data.substr(0, 300)));
            }
        }
    }
}

TEST(LineScanner, HandMadeInputs) {
    std::mt19937 random(1);
    const std::string key = "crystal_type=";
    for (const std::string& data : {
             ""s, "\n"s, "\r\n"s, "\r"s, "x"s, "0123456789\twe"s, "0123456789\twe\r"s,
             "0123456789\twe\r\r\n"s, "0123456789\twe\r\nxx"s, "0123456789\tw\r\n"s,
             "0123456789\twe]" + key + "b\n",
             // The key before the kind, after the entry, at the very start, cut by the end.
             key + "b\twe]\n0123456789\twe]\n", "0123456789\twe]x" + key + "b\r\n",
             "0123456789\twe" + key + "b", "0123456789\twe]" + key, "0123456789\twe]" + key + "\n",
             "0123456789\twe]" + key + "\r\n", "0123456789\twe]" + key + "x\n0123456789\twe]\n",
             "0123456789\twe]" + key + "s" + key + "b\n",
             // Short lines between, lines of 11, 12 and 13 bytes, with and without CR.
             "0123456789a\n0123456789ab\n0123456789abc\n0123456789a\r\n0123456789ab\r\n"s,
             "0123456789\twe no bracket at all " + key + "b\r\n0123456789\twe\r\r\r\n",
             "0123456789\twe\r\r" + key + "b\r",
             "crcrcr345678t012=a\n" + std::string(30, 'c') + "r345678t012=d\n0123456789\twe]\n",
         }) {
        expect_scan_agrees(data, random);
    }
}

TEST(LineScanner, RandomInputsOfTheRulesPieces) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round)
        expect_scan_agrees(itemgen::rule_pieces(static_cast<std::uint64_t>(round), random() % 400), random);
}

TEST(LineScanner, GeneratedItemData) {
    std::mt19937 random(3);
    std::string data = itemgen::generate(9, 256 << 10);
    for (const Lists& lists : list_sets) {
        std::vector<std::string> want;
        for (const auto& list : lists) want.push_back(reference_list(data, list));
        for (const auto& form : line_forms) {
            auto next = [&] { return 1 + random() % 3000; };
            ASSERT_EQ(scan_windows(data, lists, form, next), want) << form.name;
            auto whole = [] { return LineScanner::window; };
            ASSERT_EQ(scan_windows(data, lists, form, whole), want) << form.name;
        }
    }
}

TEST(LineScanner, EntriesLongerThanTheListBuffer) {
    // Entries undecided until their grade key, long after the entry
    // began: kept, or taken back from the file.
    std::mt19937 random(4);
    const std::string body(3 * ListWriter::capacity, 'y');
    for (const std::string& data : {
             "0123456789\twe" + body + "crystal_type=b\n0123456789\twe]\n",
             "0123456789\twe" + body + "crystal_type=d\n0123456789\twe]\n",
             "0123456789\twe" + body + "\r\n0123456789\twe]crystal_type=b",
             "0123456789\twe" + body,
         }) {
        for (const Lists& lists : list_sets) {
            std::vector<std::string> want;
            for (const auto& list : lists) want.push_back(reference_list(data, list));
            for (const auto& form : line_forms) {
                auto next = [&] { return 1 + random() % LineScanner::window; };
                ASSERT_EQ(scan_windows(data, lists, form, next), want) << form.name;
            }
        }
    }
}

TEST(ListWriter, EntriesTakenBackAndVeryLongOnes) {
    testing_support::ScratchDir dir;
    listitem::files::PendingList list;
    ASSERT_TRUE(testing_support::ok(listitem::files::begin_list((dir / "list").string(), list)));
    ListWriter writer(list.file());
    const std::string huge(ListWriter::capacity + 10, 'h');
    ASSERT_TRUE(testing_support::ok(writer.put("first")));
    std::uint64_t mark = writer.position();
    ASSERT_TRUE(testing_support::ok(writer.put("gone")));
    ASSERT_TRUE(testing_support::ok(writer.take_back(mark)));  // from the buffer
    ASSERT_TRUE(testing_support::ok(writer.put(huge)));
    mark = writer.position();
    ASSERT_TRUE(testing_support::ok(writer.put(huge)));
    ASSERT_TRUE(testing_support::ok(writer.put("also gone")));
    ASSERT_TRUE(testing_support::ok(writer.take_back(mark)));  // from the file
    ASSERT_TRUE(testing_support::ok(writer.put("last")));
    ASSERT_TRUE(testing_support::ok(writer.flush()));
    // Read where it is put (a temporary file not committed goes when closed).
    ASSERT_TRUE(testing_support::ok(listitem::files::finish_list(list)));
    ASSERT_TRUE(testing_support::ok(listitem::files::commit_list(list)));
    EXPECT_EQ(read_file((dir / "list").string()), "first\r\n" + huge + "\r\nlast\r\n");
}

}  // namespace
