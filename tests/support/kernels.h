// Every form of the fast code that this build and this processor have,
// and ways to feed them in pieces, for the tests, the fuzz target and the
// benchmarks alike. No test framework: callers check what comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "items.h"
#include "scan.h"
#include "scanner.h"
#include "utf16.h"

namespace testing_support {

struct NamedMarker {
    const char* name;
    listitem::scan::Marker mark;
};

// The line feeds' markers of runnable_forms(); chosen_marker() is always one of them.
std::vector<NamedMarker> every_marker();

struct NamedKeyFinder {
    const char* name;
    listitem::scan::KeyFinder find;
};

// The grade key finders of runnable_forms(); chosen_key_finder() is always one of them.
std::vector<NamedKeyFinder> every_key_finder();

// Where `find` puts the first grade key of `line` whose "=" is before `to`,
// asked as the scan asks (from the first place a key's "=" can be in the
// line), with the bytes around the line holding what would make a key if
// they were seen. npos for none; else where its "c" is, as reference_key says.
std::size_t first_key(listitem::scan::KeyFinder find, std::string_view line, std::size_t to);

using Decode = listitem::utf16::Decode;

struct NamedDecoder {
    const char* name;
    Decode decode;
};

// The UTF-16 decoders of runnable_forms() (a build without the AVX2 decoder
// names the one of the form before it twice).
std::vector<NamedDecoder> every_decoder();

// `raw` decoded by `decode` in the pieces that `cuts` (ascending positions)
// make, then finished. Each call gets exactly the room it is promised, on
// the heap, so the sanitizers see any byte written past it; nothing comes
// back when a call says it wrote more than that room.
std::optional<std::string> decode_in_pieces(Decode decode, bool big_endian, std::string_view raw,
                                            const std::vector<std::size_t>& cuts);

struct WindowScan {
    std::vector<std::string> lists;      // each list file's bytes
    std::vector<std::uint64_t> entries;  // the lines each list's writer counted
    std::string failure;                 // what failed first; empty if nothing did
};

// The streaming scan with `mark`, its line feeds found `feeds_by`, over the
// `size` bytes at `start` (with the bytes a kernel may read around them),
// in windows of next_window() bytes
// (at most LineScanner::window), one list per request (its path unused),
// their temporary files in `folder`, kept open for the next scan into the
// same folder (they go when the program ends).
WindowScan scan_in_windows(const std::filesystem::path& folder, const char* start, std::size_t size,
                           const std::vector<listitem::ListRequest>& requests,
                           listitem::scan::Marker mark,
                           const std::function<std::size_t()>& next_window,
                           listitem::LineScanner::FeedsBy feeds_by = listitem::LineScanner::FeedsBy::density);

}  // namespace testing_support
