#include "scan.h"

#include <bit>
#include <cstring>

#ifdef LIST_ITEM_HAVE_SSE2
#include <emmintrin.h>
#endif
#if defined(LIST_ITEM_HAVE_AVX2) && defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace listitem::scan {

namespace {

// The grade key's bytes, by their distance back from its "=".
constexpr std::size_t back_c = 12;
constexpr std::size_t back_r = 11;
constexpr std::size_t back_t = 4;

// Eight bytes, the first in the low bits.
std::uint64_t load8(const char* s) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, s, sizeof word);
    } else {
        for (int i = 7; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(s[i]);
    }
    return word;
}

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;

// One bit per byte of `word` (byte order: the first byte gives bit 0) that
// equals `c`: exact, no carries between bytes.
unsigned equal_bits(std::uint64_t word, char c) {
    std::uint64_t t = word ^ (ones * static_cast<unsigned char>(c));
    std::uint64_t high = ~(((t & low7) + low7) | t | low7);
    return static_cast<unsigned>(((high >> 7) * 0x0102040810204080ull) >> 56);
}

}  // namespace

void mark_portable(const char* s, std::size_t n, Marks out) {
    const std::size_t words = words_for(n);
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t feeds = 0;
        std::uint64_t closes = 0;
        std::uint64_t keys = 0;
        for (std::size_t part = 0; part < 8; ++part) {
            const char* p = s + w * 64 + part * 8;
            std::uint64_t bytes = load8(p);
            const unsigned shift = static_cast<unsigned>(part * 8);
            feeds |= std::uint64_t{equal_bits(bytes, '\n')} << shift;
            closes |= std::uint64_t{equal_bits(bytes, ']')} << shift;
            if (out.keys) {
                unsigned k = equal_bits(bytes, '=');
                if (k != 0)
                    k &= equal_bits(load8(p - back_c), 'c') &
                         equal_bits(load8(p - back_r), 'r') &
                         equal_bits(load8(p - back_t), 't');
                keys |= std::uint64_t{k} << shift;
            }
        }
        const std::size_t left = n - w * 64;
        const std::uint64_t valid = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
        out.feeds[w] = feeds & valid;
        out.closes[w] = closes & valid;
        if (out.keys) out.keys[w] = keys & valid;
    }
}

#ifdef LIST_ITEM_HAVE_SSE2
namespace {

__m128i load16(const char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }

std::uint64_t equal16(__m128i bytes, char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}

std::uint64_t keys16(const char* p, __m128i at_p) {
    __m128i hits = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(at_p, _mm_set1_epi8('=')),
                      _mm_cmpeq_epi8(load16(p - back_c), _mm_set1_epi8('c'))),
        _mm_and_si128(_mm_cmpeq_epi8(load16(p - back_r), _mm_set1_epi8('r')),
                      _mm_cmpeq_epi8(load16(p - back_t), _mm_set1_epi8('t'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

}  // namespace

void mark_sse2(const char* s, std::size_t n, Marks out) {
    const std::size_t words = words_for(n);
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t feeds = 0;
        std::uint64_t closes = 0;
        std::uint64_t keys = 0;
        for (unsigned part = 0; part < 4; ++part) {
            const char* p = s + w * 64 + std::size_t{part} * 16;
            __m128i bytes = load16(p);
            feeds |= equal16(bytes, '\n') << (part * 16);
            closes |= equal16(bytes, ']') << (part * 16);
            if (out.keys) keys |= keys16(p, bytes) << (part * 16);
        }
        const std::size_t left = n - w * 64;
        const std::uint64_t valid = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
        out.feeds[w] = feeds & valid;
        out.closes[w] = closes & valid;
        if (out.keys) out.keys[w] = keys & valid;
    }
}
#endif

#ifdef LIST_ITEM_HAVE_AVX2
bool cpu_has_avx2() {
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7) return false;
    __cpuid(info, 1);
    const bool os_saves_ymm = (info[2] & (1 << 27)) != 0 && (_xgetbv(0) & 6) == 6;
    __cpuidex(info, 7, 0);
    return os_saves_ymm && (info[1] & (1 << 5)) != 0;
#else
    // Also checks that the system saves the vector registers.
    return static_cast<bool>(__builtin_cpu_supports("avx2"));
#endif
}
#endif

Marker chosen_marker() {
#ifdef LIST_ITEM_HAVE_AVX2
    static const bool avx2 = cpu_has_avx2();
    if (avx2) return mark_avx2;
#endif
#ifdef LIST_ITEM_HAVE_SSE2
    return mark_sse2;
#else
    return mark_portable;
#endif
}

const char* chosen_marker_name() {
    Marker marker = chosen_marker();
#ifdef LIST_ITEM_HAVE_AVX2
    if (marker == mark_avx2) return "avx2";
#endif
#ifdef LIST_ITEM_HAVE_SSE2
    if (marker == mark_sse2) return "sse2";
#endif
    return "portable";
}

}  // namespace listitem::scan
