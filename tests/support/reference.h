// Slow, obvious versions of things the tool does fast, for checking it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "extract.h"

namespace testing_support {

// The first grade key, found by testing every position in turn.
inline std::size_t reference_key(std::string_view s) {
    auto at = [&](std::size_t i, char c) { return i < s.size() && s[i] == c; };
    for (std::size_t p = 0; p < s.size(); ++p)
        if (at(p, 'c') && at(p + 1, 'r') && at(p + 8, 't') && at(p + 12, '=')) return p;
    return std::string_view::npos;
}

// What a line scan found: each line as offset and length in the block with
// its key, and the bytes consumed. `sane` is false if a scan reported more
// lines than it had room for, or more bytes than it was given.
struct ScanResult {
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> lines;
    std::size_t consumed = 0;
    bool sane = true;
    bool operator==(const ScanResult&) const = default;
};

// The block split at its line feeds, a carriage return before each dropped.
inline ScanResult reference_scan(std::string_view block, bool want_keys) {
    ScanResult r;
    for (std::size_t start = 0, feed; (feed = block.find('\n', start)) != block.npos;
         start = feed + 1) {
        std::string_view line = block.substr(start, feed - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        r.lines.emplace_back(start, line.size(), want_keys ? reference_key(line) : block.npos);
        r.consumed = feed + 1;
    }
    return r;
}

using ScanForm = listitem::Scanned (*)(std::string_view, bool, std::span<listitem::ScannedLine>);

// Scans the whole block with room for `room` lines per call, the way the
// reader does when a block holds more lines than fit.
inline ScanResult scan_all(ScanForm scan, std::string_view block, bool want_keys,
                           std::size_t room) {
    ScanResult r;
    std::vector<listitem::ScannedLine> out(room);
    for (;;) {
        std::string_view rest = block.substr(r.consumed);
        listitem::Scanned found = scan(rest, want_keys, out);
        if (found.count > room || found.consumed > rest.size()) {
            r.sane = false;
            return r;
        }
        for (std::size_t i = 0; i < found.count; ++i) {
            const listitem::ScannedLine& line = out[i];
            r.lines.emplace_back(static_cast<std::size_t>(line.line.data() - block.data()),
                                 line.line.size(), line.key);
        }
        r.consumed += found.consumed;
        if (found.count < room) return r;
    }
}

}  // namespace testing_support
