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

#include "extract.h"
#include "scan.h"
#include "utf16.h"

namespace testing_support {

struct NamedMarker {
    const char* name;
    listitem::scan::Marker mark;
};

// The scan's kernels; chosen_marker() is always one of them.
std::vector<NamedMarker> every_marker();

using Decode = std::size_t (*)(listitem::utf16::Decoder&, std::string_view, char*);

struct NamedDecoder {
    const char* name;
    Decode decode;
};

// The UTF-16 decoder's forms.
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

// The streaming scan with `mark` over the `size` bytes at `start` (with the
// bytes a kernel may read around them), in windows of next_window() bytes
// (at most LineScanner::window), one list per selection, their temporary
// files in `folder` and gone again on return.
WindowScan scan_in_windows(const std::filesystem::path& folder, const char* start, std::size_t size,
                           const std::vector<listitem::Selection>& selections,
                           listitem::scan::Marker mark,
                           const std::function<std::size_t()>& next_window);

}  // namespace testing_support
