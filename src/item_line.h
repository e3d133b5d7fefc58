// Where things sit in an item line, and what a grade key's letter sets: the
// one account of it that the plain rules and the vector scan both use.
#pragma once

#include <cstddef>

namespace listitem {

// The kind code at columns 11 and 12, and a line of fewer than 12 bytes is
// short. A grade key is "c" at p, "r" at p+1, "t" at p+8 and "=" at p+12,
// with its value letter at p+13; the bytes in between may be anything.
namespace item_line {
inline constexpr std::size_t kind_column = 11;
inline constexpr std::size_t short_below = 12;
inline constexpr std::size_t key_r = 1;
inline constexpr std::size_t key_t = 8;
inline constexpr std::size_t key_equals = 12;
inline constexpr std::size_t key_value = 13;
}  // namespace item_line

// The grade a key's value letter sets, or 0 for a letter that sets none
// (the current grade then stays).
constexpr int grade_for_letter(char letter) {
    switch (letter) {
        case 'n': return 1;
        case 'd': return 2;
        case 'c': return 3;
        case 'b': return 4;
        case 'a': return 5;
        case 's': return 6;
        default: return 0;
    }
}

}  // namespace listitem
