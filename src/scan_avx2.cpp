// The AVX2 form, compiled for AVX2 function by function, so that nothing
// else in the program needs more than the baseline processor.
#include "scan.h"

#ifdef LIST_ITEM_X86_KERNELS
#include <immintrin.h>

#include <bit>

#if defined(__GNUC__) || defined(__clang__)
#define LIST_ITEM_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define LIST_ITEM_TARGET_AVX2
#endif

namespace listitem::scan {

namespace {

// Unaligned on purpose: callers pass positions such as p - key_back_c, which can fall at any
// address.
LIST_ITEM_TARGET_AVX2 __m256i load32(const char* s) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}

// Bit i of the result stands for byte i. The mask comes back as a signed int, so without the step
// through uint32_t a match in byte 31 would set bits 32 to 63 too and spoil the half that callers
// OR in above it.
LIST_ITEM_TARGET_AVX2 std::uint64_t equal32(__m256i bytes, char c) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c))));
}

// Tests 32 places for the key's "=" at once: each load is shifted back, so lane i compares p[i]
// and the bytes key_back_c, key_back_r and key_back_t before it. Bytes before `p` must therefore
// be readable, and a hit is the place of the "=", not of the key's start.
LIST_ITEM_TARGET_AVX2 std::uint64_t keys32(const char* p, __m256i at_p) {
    __m256i hits = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(at_p, _mm256_set1_epi8(key_equals)),
                         _mm256_cmpeq_epi8(load32(p - key_back_c), _mm256_set1_epi8(key_c))),
        _mm256_and_si256(_mm256_cmpeq_epi8(load32(p - key_back_r), _mm256_set1_epi8(key_r)),
                         _mm256_cmpeq_epi8(load32(p - key_back_t), _mm256_set1_epi8(key_t))));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

// The kind codes, each byte of each in every lane.
struct WideCodes {
    std::size_t count;
    // Plain arrays: a vector type as a template argument loses its alignment.
    __m256i first[max_codes], second[max_codes];
};

// Bit i says that a line starting at p[i] would have one of the codes; whether a line does start
// there is not looked at. Reads up to kind_column + 32 bytes past `p`.
LIST_ITEM_TARGET_AVX2 std::uint64_t wanted32(const char* p, const WideCodes& codes) {
    const __m256i first = load32(p + kind_column);
    const __m256i second = load32(p + kind_column + 1);
    __m256i hits = _mm256_setzero_si256();
    for (std::size_t k = 0; k < codes.count; ++k)
        hits = _mm256_or_si256(hits, _mm256_and_si256(_mm256_cmpeq_epi8(first, codes.first[k]),
                                                      _mm256_cmpeq_epi8(second, codes.second[k])));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

}  // namespace

LIST_ITEM_TARGET_AVX2 void mark_avx2(const char* s, std::size_t n, Marks out) {
    const std::size_t words = words_for(n);
    if (!out.closes && !out.keys && !out.wanted) {
        // The line feeds alone, as the line scan asks: a loop with nothing
        // else in it runs at about twice the speed of the general one.
        const __m256i feed = _mm256_set1_epi8('\n');
        // Stops before the last word, which may be partly past `n`. Written as w + 1 < words
        // because words - 1 would wrap when there are none.
        for (std::size_t w = 0; w + 1 < words; ++w) {
            const char* p = s + w * 64;
            auto low = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(p), feed)));
            auto high = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(p + 32), feed)));
            // A line feed at p[40] is bit 8 of `high` and so bit 40 of the word.
            out.feeds[w] = low | std::uint64_t{high} << 32;
        }
        if (words != 0) {
            const char* p = s + (words - 1) * 64;
            store_marks(out, n, words - 1, equal32(load32(p), '\n') | equal32(load32(p + 32), '\n') << 32,
                        0, 0, 0);
        }
        return;
    }
    WideCodes codes{};
    // `out.codes` is read only here, so it may be null when `wanted` is.
    if (out.wanted) {
        codes.count = out.codes->count;
        for (std::size_t k = 0; k < codes.count; ++k) {
            codes.first[k] = _mm256_set1_epi8(out.codes->pair[k][0]);
            codes.second[k] = _mm256_set1_epi8(out.codes->pair[k][1]);
        }
    }
    for (std::size_t w = 0; w < words; ++w) {
        const char* p = s + w * 64;
        __m256i low = load32(p);
        __m256i high = load32(p + 32);
        std::uint64_t feeds = equal32(low, '\n') | equal32(high, '\n') << 32;
        std::uint64_t closes = out.closes ? equal32(low, ']') | equal32(high, ']') << 32 : 0;
        std::uint64_t keys = out.keys ? keys32(p, low) | keys32(p + 32, high) << 32 : 0;
        std::uint64_t wanted = out.wanted ? wanted32(p, codes) | wanted32(p + 32, codes) << 32 : 0;
        store_marks(out, n, w, feeds, closes, keys, wanted);
    }
}

LIST_ITEM_TARGET_AVX2 std::size_t find_key_avx2(const char* s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; i += 32) {
        std::uint64_t found = keys32(s + i, load32(s + i));
        // Drops hits at or past `to`: with 5 bytes left the mask is 0x1F. A full block skips this,
        // as a shift by 64 would be undefined.
        if (to - i < 32) found &= (std::uint64_t{1} << (to - i)) - 1;
        // The lowest set bit is the earliest hit.
        if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found));
    }
    return to;
}

}  // namespace listitem::scan
#endif
