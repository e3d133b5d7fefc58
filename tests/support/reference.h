// Slow, obvious versions of things the tool does fast, for checking it.
#pragma once

#include <cstddef>
#include <string_view>

#include "extract.h"

namespace testing_support {

// The first grade key, found by testing every position in turn.
inline std::size_t reference_key(std::string_view s) {
    auto at = [&](std::size_t i, char c) { return i < s.size() && s[i] == c; };
    for (std::size_t p = 0; p < s.size(); ++p)
        if (at(p, 'c') && at(p + 1, 'r') && at(p + 8, 't') && at(p + 12, '=')) return p;
    return std::string_view::npos;
}

}  // namespace testing_support
