// The scan's kernels written once, over a vector type V of V::width bytes
// that each instruction set's file gives with four operations: load (any
// alignment), equal (to one byte, lane by lane), both (and) and bits (one
// bit per lane, the first lane's lowest). Templates only, so that each
// file may include this where its instruction set is switched on.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "items.h"
#include "scan.h"

namespace listitem::scan::kernel {

// See scan::Marker. Nothing but the line feeds: the loop is two or four
// loads and compares a word.
template <typename V>
[[gnu::always_inline]] inline void mark_feeds(const char* s, std::size_t n, std::uint64_t* feeds) {
    static_assert(64 % V::width == 0 && reach_after >= 64);
    const std::size_t words = words_for(n);
    for (std::size_t w = 0; w < words; ++w) {
        const char* p = s + w * 64;
        std::uint64_t word = 0;
        for (std::size_t at = 0; at < 64; at += V::width)
            word |= V::bits(V::equal(V::load(p + at), '\n')) << at;
        feeds[w] = word;
    }
    if (const std::size_t left = n % 64; left != 0) feeds[words - 1] &= (std::uint64_t{1} << left) - 1;
}

// See scan::KeyFinder: the "=" and each other byte of a key by a load of
// its own, shifted by its distance from the "=".
template <typename V>
[[gnu::always_inline]] inline std::size_t find_key(const char* s, std::size_t from, std::size_t to) {
    static_assert(V::width <= reach_after && key_back_c <= reach_before);
    for (std::size_t i = from; i < to; i += V::width) {
        const char* p = s + i;
        std::uint64_t found =
            V::bits(V::both(V::both(V::equal(V::load(p), key_equals), V::equal(V::load(p - key_back_c), key_c)),
                            V::both(V::equal(V::load(p - key_back_r), key_r),
                                    V::equal(V::load(p - key_back_t), key_t))));
        if (to - i < V::width) found &= (std::uint64_t{1} << (to - i)) - 1;
        if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found));
    }
    return to;
}

}  // namespace listitem::scan::kernel
