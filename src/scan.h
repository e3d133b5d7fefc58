// The vector kernels of the line scan: where a window's line feeds are, as
// a bitmap, so that lines can be handled in bulk from it, and where a
// line's first grade key is. One generic kernel (scan_kernel.h) in a
// portable form (scan_portable.cpp), and SSE2 and AVX2 forms on x86
// (scan_sse2.cpp, scan_avx2.cpp); forms.cpp picks one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "items.h"
#include "simd.h"

namespace listitem::scan {

// Bytes a kernel may read before the first byte it looks at and after the
// last: the key's bytes before its "=", and the rest of the last 64-byte
// step of the line feeds' marker (the key search's last vector and the
// scanner's short copies reach less far).
inline constexpr std::size_t reach_before = key_back_c;
inline constexpr std::size_t reach_after = 64;

inline constexpr std::size_t words_for(std::size_t n) { return (n + 63) / 64; }

// Fills feeds[0] to feeds[words_for(n) - 1]: bit i % 64 of word i / 64 is
// set where s[i] is a line feed; the bits past n in the last word are zero.
// Bytes up to s + n + reach_after - 1 must be readable.
using Marker = void (*)(const char* s, std::size_t n, std::uint64_t* feeds);

// The first i from `from` up to `to` where s[i] is the "=" of a grade key:
// its other bytes at key_back_c, key_back_r and key_back_t before it
// (whether they are in the same line is for the caller to check), or `to`.
// Bytes from s + from - reach_before to s + to + reach_after - 1 must be
// readable. It stops at the first, so a line is searched only as far as
// its first key.
using KeyFinder = std::size_t (*)(const char* s, std::size_t from, std::size_t to);

// The forms, each of the one generic kernel.
void mark_feeds_portable(const char* s, std::size_t n, std::uint64_t* feeds);
std::size_t find_key_portable(const char* s, std::size_t from, std::size_t to);
#ifdef LIST_ITEM_HAVE_SSE2
void mark_feeds_sse2(const char* s, std::size_t n, std::uint64_t* feeds);
std::size_t find_key_sse2(const char* s, std::size_t from, std::size_t to);
#endif
#ifdef LIST_ITEM_X86_KERNELS
// Only where cpu_has_avx2() says so.
void mark_feeds_avx2(const char* s, std::size_t n, std::uint64_t* feeds);
std::size_t find_key_avx2(const char* s, std::size_t from, std::size_t to);
#endif

}  // namespace listitem::scan
