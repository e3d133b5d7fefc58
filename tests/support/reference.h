// Slow, obvious versions of things the tool does fast, for checking it.
// The grade key's and the kind code's places are restated here on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "classify.h"
#include "items.h"
#include "scan.h"

namespace testing_support {

// The first grade key, found by testing every position in turn.
inline std::size_t reference_key(std::string_view s) {
    auto at = [&](std::size_t i, char c) { return i < s.size() && s[i] == c; };
    for (std::size_t p = 0; p < s.size(); ++p)
        if (at(p, 'c') && at(p + 1, 'r') && at(p + 8, 't') && at(p + 12, '=')) return p;
    return std::string_view::npos;
}

// The list the line rules give for `data` read whole: classify_line for
// each line, the carriage return before its line feed dropped. The first
// line starts at the first byte (no byte-order mark to skip).
inline std::string reference_list(std::string_view data, const listitem::Kind* kind, int filter) {
    std::string out;
    listitem::Grade grade = listitem::Grade::all;
    while (!data.empty()) {
        std::size_t feed = data.find('\n');
        std::string_view line = data.substr(0, feed);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        auto result = listitem::classify_line(line, kind, static_cast<listitem::Grade>(filter), grade);
        if (result.outcome != listitem::Outcome::rejected) out += std::string(result.text) + "\r\n";
        if (feed == std::string_view::npos) break;
        data.remove_prefix(feed + 1);
    }
    return out;
}
inline std::string reference_list(std::string_view data, const listitem::ListRequest& list) {
    return reference_list(data, list.kind, static_cast<int>(list.grade));
}

// The line feeds' bitmap of s[0] to s[n-1], byte by byte, as a marker fills it.
inline std::vector<std::uint64_t> reference_feeds(const char* s, std::size_t n) {
    std::vector<std::uint64_t> feeds(listitem::scan::words_for(n));
    for (std::size_t i = 0; i < n; ++i)
        if (s[i] == '\n') feeds[i / 64] |= std::uint64_t{1} << (i % 64);
    return feeds;
}

}  // namespace testing_support
