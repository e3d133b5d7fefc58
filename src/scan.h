// The vector kernels of the line scan: where the bytes the line rules look
// at are, as bitmaps, so that lines can be handled in bulk from them. One
// portable form, and SSE2 and AVX2 forms on x86 picked at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "items.h"
#include "simd.h"

namespace listitem::scan {

// Bytes a kernel may read before the first byte it marks and after the last.
inline constexpr std::size_t reach_before = key_back_c;
inline constexpr std::size_t reach_after = 96;

// The kind codes whose lines are wanted.
inline constexpr std::size_t max_codes = 8;
struct Codes {
    std::size_t count = 0;
    std::array<std::array<char, 2>, max_codes> pair{};
};

// Bitmaps of ceil(n / 64) words each: bit i % 64 of word i / 64 stands for s[i].
struct Marks {
    std::uint64_t* feeds;   // s[i] is a line feed
    std::uint64_t* closes;  // s[i] is "]"; nullptr: not wanted
    std::uint64_t* keys;    // s[i] is the "=" of a grade key: its other bytes at
                            // key_back_c, key_back_r, key_back_t before it (whether
                            // they are in the same line is for the caller to
                            // check); nullptr: not wanted
    std::uint64_t* wanted;  // s[i + kind_column] and the byte after are one of
                            // `codes`: a line starting at i has a wanted kind (if
                            // it is that long); nullptr: not wanted
    const Codes* codes;     // what `wanted` looks for; nullptr with wanted
};

// Fills the bitmaps for s[0] to s[n-1]; the bits past n in the last word
// are zero. Bytes from s - reach_before to s + n + reach_after - 1 must be
// readable; those outside the n bytes only ever decide bits of keys and
// kinds inside them.
using Marker = void (*)(const char* s, std::size_t n, Marks out);

void mark_portable(const char* s, std::size_t n, Marks out);
#ifdef LIST_ITEM_HAVE_SSE2
void mark_sse2(const char* s, std::size_t n, Marks out);
#endif
#ifdef LIST_ITEM_X86_KERNELS
// Only where cpu_has_avx2() says so.
void mark_avx2(const char* s, std::size_t n, Marks out);
#endif

// The fastest form this processor runs.
Marker chosen_marker();

// The first i from `from` up to `to` where s[i] is the "=" of a grade key,
// as the keys bitmap has them, or `to`. Bytes from s + from - reach_before
// to s + to + reach_after - 1 must be readable. It stops at the first, so
// a line is searched only as far as its first key.
using KeyFinder = std::size_t (*)(const char* s, std::size_t from, std::size_t to);

std::size_t find_key_portable(const char* s, std::size_t from, std::size_t to);
#ifdef LIST_ITEM_HAVE_SSE2
std::size_t find_key_sse2(const char* s, std::size_t from, std::size_t to);
#endif
#ifdef LIST_ITEM_X86_KERNELS
// Only where cpu_has_avx2() says so.
std::size_t find_key_avx2(const char* s, std::size_t from, std::size_t to);
#endif

// The fastest form this processor runs.
KeyFinder chosen_key_finder();

inline constexpr std::size_t words_for(std::size_t n) { return (n + 63) / 64; }

// Stores word `w` of each bitmap asked for, less the bits past n: the end
// of every kernel's step.
inline void store_marks(Marks out, std::size_t n, std::size_t w, std::uint64_t feeds,
                        std::uint64_t closes, std::uint64_t keys, std::uint64_t wanted) {
    const std::size_t left = n - w * 64;
    const std::uint64_t valid = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
    out.feeds[w] = feeds & valid;
    if (out.closes) out.closes[w] = closes & valid;
    if (out.keys) out.keys[w] = keys & valid;
    if (out.wanted) out.wanted[w] = wanted & valid;
}

}  // namespace listitem::scan
