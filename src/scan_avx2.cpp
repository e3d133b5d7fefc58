// The scan's kernels in their AVX2 form: the generic kernel compiled for
// AVX2 here alone, function by function, so that nothing else in the
// program needs more than the baseline processor.
#include "scan.h"

#ifdef LIST_ITEM_X86_KERNELS
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

// Everything defined from here to the end of the region is AVX2 code; the
// headers above stay as they are.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "scan_kernel.h"

namespace listitem::scan {

namespace {

struct Avx2 {
    static constexpr std::size_t width = 32;
    using Bytes = __m256i;
    static Bytes load(const char* s) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)); }
    static Bytes equal(Bytes bytes, char c) { return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c)); }
    static Bytes both(Bytes a, Bytes b) { return _mm256_and_si256(a, b); }
    static std::uint64_t bits(Bytes lanes) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes));
    }
};

}  // namespace

void mark_feeds_avx2(const char* s, std::size_t n, std::uint64_t* feeds) {
    kernel::mark_feeds<Avx2>(s, n, feeds);
}
std::size_t find_key_avx2(const char* s, std::size_t from, std::size_t to) {
    return kernel::find_key<Avx2>(s, from, to);
}

}  // namespace listitem::scan

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif
#endif
