// Fuzz target: any bytes become a selection and an item data file, 8-bit
// or UTF-16 of either byte order. The real extraction must not crash, must
// write exactly the list that classify_line gives line by line, byte for byte,
// and must leave nothing else behind; so must the streaming scan fed in
// windows of a few bytes. The fast searches and every kernel must also
// agree with the slow ones, and every form of the UTF-16 decoder, fed in
// pieces, with the plain one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "extract.h"
#include "forms.h"
#include "items.h"
#include "kernels.h"
#include "reference.h"
#include "scan.h"
#include "scratch.h"
#include "utf16.h"
#include "utf16_reference.h"

namespace fs = std::filesystem;

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void dump(const char* label, std::string_view bytes) {
    std::fprintf(stderr, "%s:", label);
    for (char c : bytes) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n");
}

// The list for a whole file by the line rule of classify.cpp, a line at a
// time (reference_list). A UTF-16 file is its text as UTF-8 first, a code
// unit at a time.
std::string plain_list(std::string_view data, const listitem::Kind* kind, int filter) {
    std::string decoded;
    bool little = data.substr(0, 2) == "\xFF\xFE";
    // Without a mark: the NULs of the first block decide.
    const int unmarked = testing_support::reference_unmarked(data);
    if (little || data.substr(0, 2) == "\xFE\xFF") {
        decoded = testing_support::reference_utf16_to_utf8(data.substr(2), !little);
        data = decoded;
    } else if (unmarked != 0) {
        decoded = testing_support::reference_utf16_to_utf8(data, unmarked == 2);
        data = decoded;
    } else if (data.substr(0, 3) == "\xEF\xBB\xBF") {
        data.remove_prefix(3);
    }
    return testing_support::reference_list(data, kind, filter);
}

// Every kernel marks the line feeds a plain loop marks; the bytes around
// the data are line feeds that must not be seen.
void check_marks(std::string_view data) {
    namespace scan = listitem::scan;
    std::string framed = std::string(scan::reach_before, '\n') + std::string(data) +
                         std::string(scan::reach_after, '\n');
    const char* s = framed.data() + scan::reach_before;
    const std::vector<std::uint64_t> want = testing_support::reference_feeds(s, data.size());
    for (const testing_support::NamedMarker& kernel : testing_support::every_marker()) {
        std::vector<std::uint64_t> got(want.size(), ~std::uint64_t{0});
        kernel.mark(s, data.size(), got.data());
        require(got == want, "kernel marks");
    }
}

void check_searches(std::string_view data) {
    for (std::string_view rest = data; !rest.empty();) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        std::size_t key = testing_support::reference_key(line);
        for (const testing_support::NamedKeyFinder& finder : testing_support::every_key_finder())
            require(testing_support::first_key(finder.find, line, line.size()) == key,
                    "kernel key search");
        rest.remove_prefix(line.size() == rest.size() ? line.size() : line.size() + 1);
    }
    check_marks(data);
}

// Every form of the decoder, with `raw` cut once at `cut` and cut into
// single bytes, gives the plain decoding and keeps to its room. Empty
// pieces must change nothing: each way ends with one, the bytewise one
// starts with one too.
void check_decoding(std::string_view raw, std::size_t cut) {
    const std::vector<std::size_t> once{cut, raw.size()};
    std::vector<std::size_t> bytewise(raw.size() + 1);
    std::iota(bytewise.begin(), bytewise.end(), std::size_t{0});
    for (bool big : {false, true}) {
        const std::string want = testing_support::reference_utf16_to_utf8(raw, big);
        for (const testing_support::NamedDecoder& form : testing_support::every_decoder()) {
            require(testing_support::decode_in_pieces(form.decode, big, raw, once) == want,
                    "decoding, cut once");
            require(testing_support::decode_in_pieces(form.decode, big, raw, bytewise) == want,
                    "decoding, a byte at a time");
        }
    }
}

// A private folder, made once and removed at exit: on a memory file system
// where one can be written (LIST_ITEM_FUZZ_FOLDER, else /dev/shm), else in
// the temporary folder; where neither takes one, each one's reason is said.
// The extraction works in the current folder, so each run goes there and
// comes back, and paths given to the fuzzer keep working.
const fs::path& work_folder() {
    // Never destroyed, so the removal at exit can still use it.
    static const fs::path* const made = [] {
        const char* preferred = std::getenv("LIST_ITEM_FUZZ_FOLDER");
        std::error_code error;
        std::string reasons;
        auto give_reason = [&](const std::string& where, const std::string& why) {
            reasons += (reasons.empty() ? "" : "; ") + where + ": " + why;
        };
        std::vector<fs::path> bases{preferred != nullptr && *preferred != '\0' ? preferred : "/dev/shm"};
        const fs::path temporary = fs::temp_directory_path(error);
        if (!error) bases.push_back(temporary);
        const std::string temporary_error = error ? error.message() : "";
        for (const fs::path& base : bases) {
            for (unsigned attempt = 0; attempt < 100; ++attempt) {
                fs::path path = base / ("list-item-fuzz-" + std::to_string(std::rand()) + "-" +
                                        std::to_string(attempt));
                if (fs::create_directory(path, error)) {
                    std::atexit([] {
                        std::error_code ignored;
                        fs::remove_all(*made, ignored);
                    });
                    return new fs::path(std::move(path));
                }
                if (error && error != std::errc::file_exists) break;  // not a name taken: the folder's fault
            }
            give_reason("in " + base.string(), error ? error.message() : "every name tried is taken");
        }
        if (!temporary_error.empty()) give_reason("the temporary folder", temporary_error);
        // Not a fault of the code under test: no crash to report.
        std::fprintf(stderr, "cannot make a work folder: %s\n", reasons.c_str());
        std::exit(EXIT_FAILURE);
    }();
    return *made;
}

void write_file(const char* name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    require(static_cast<bool>(out.flush()), "cannot write a fixture file");
}

std::string read_file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The streaming scan with the data cut into windows of a few bytes, which
// the real run (whole blocks) never does to inputs this small.
void check_small_windows(std::string_view data, const listitem::ListRequest& list,
                         const std::string& want) {
    namespace scan = listitem::scan;
    if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    std::string framed = std::string(scan::reach_before, 'c') + std::string(data) +
                         std::string(scan::reach_after, ']');
    const std::size_t step = 1 + data.size() % 13;
    // The line feeds found both ways a run may find them.
    const auto feeds_by = data.size() % 2 ? listitem::LineScanner::FeedsBy::search
                                          : listitem::LineScanner::FeedsBy::marker;
    // A folder of its own, whose list files are kept from one input to the next.
    static const testing_support::ScratchDir scan_folder;
    testing_support::WindowScan scanned = testing_support::scan_in_windows(
        scan_folder.path, framed.data() + scan::reach_before, data.size(), {list}, scan::chosen_marker(),
        [step] { return step; }, feeds_by);
    require(scanned.failure.empty(), "window scan");
    require(scanned.lists.size() == 1 && scanned.lists[0] == want,
            "the list from small windows is the plain one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return 0;
    // The first byte's low six bits pick the kind (0 and 6: none), its top
    // two a mark put before the rest (2: UTF-16 little endian, 3: big
    // endian); the second byte picks the grade filter (-1 to 7). The rest is
    // the item data file.
    const listitem::Kind* kind = listitem::kind_for_answer((bytes[0] & 0x3F) % 7);
    const int filter = bytes[1] % 9 - 1;
    const std::vector<listitem::ListRequest> lists = testing_support::answer(kind, filter);
    std::string_view rest(reinterpret_cast<const char*>(bytes + 2), size - 2);
    const unsigned mark = bytes[0] >> 6;
    const std::string data = (mark == 2 ? "\xFF\xFE" : mark == 3 ? "\xFE\xFF" : "") + std::string(rest);

    check_searches(data);
    check_decoding(rest, bytes[1] % (rest.size() + 1));

    testing_support::InDir here(work_folder());
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    const char* list_file = kind ? kind->list_file : "weapon.txt";
    const std::string old_list = "the old list\r\n";
    write_file(listitem::item_data_file, data);
    write_file(list_file, old_list);

    const listitem::RunResult run = listitem::run_extraction(listitem::item_data_file, lists);
    std::string want = plain_list(data, kind, filter);
    require(run.status.ok(), "the extraction succeeds");
    // How text without a mark was read, and whether a NUL was seen then.
    const bool marked = listitem::utf16::byte_order_mark(data).has_value();
    const int unmarked = marked ? 0 : testing_support::reference_unmarked(data);
    require(run.unmarked.order == (unmarked == 1   ? std::optional(listitem::utf16::ByteOrder::little)
                                   : unmarked == 2 ? std::optional(listitem::utf16::ByteOrder::big)
                                                   : std::nullopt),
            "the reading of text without a mark");
    const bool nul_seen = data.substr(0, 4096).find('\0') != std::string::npos;
    require(run.unmarked.stray_nul == (!marked && unmarked == 0 && nul_seen),
            "a NUL seen in 8-bit text");
    std::string got = read_file(list_file);
    if (kind && got != want) {
        std::fprintf(stderr, "kind %d, grade filter %d\n", kind->menu_number, filter);
        dump("input", data);
        dump("want", want);
        dump("got", got);
    }
    require(got == (kind ? want : old_list), "the list file is the plain one");
    // The scan sees 8-bit text; UTF-16 is decoded before it.
    if (kind && !marked && unmarked == 0)
        check_small_windows(data, lists[0], want);
    require(testing_support::names_in(".") == std::set<std::string>{listitem::item_data_file, list_file},
            "nothing else is left in the folder");
    return 0;
}
