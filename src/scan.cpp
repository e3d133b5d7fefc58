#include "scan.h"

#include <bit>
#include <cstring>

#ifdef LIST_ITEM_HAVE_SSE2
#include <emmintrin.h>
#endif
#if defined(LIST_ITEM_X86_KERNELS) && defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#endif
// The C library's record of the processor (see cpu_has_avx2); its header is
// C that g++ reads and clang does not.
#if defined(LIST_ITEM_X86_KERNELS) && defined(__GLIBC__) && !defined(__clang__) && \
    __has_include(<sys/platform/x86.h>)
#define LIST_ITEM_GLIBC_CPU_FEATURES 1
#include <sys/platform/x86.h>
#endif

namespace listitem::scan {

namespace {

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

// The masks of one part of a 64-byte step, `Width` bytes at p.
struct Masks {
    std::uint64_t feeds, closes, keys, wanted;
};

// A kernel as steps of 64 bytes, each made of parts that `Part::mark` does.
// A Part is made once for the kind codes (nullptr: no kind wanted).
template <typename Part>
void mark_in_parts(const char* s, std::size_t n, Marks out) {
    const std::size_t words = words_for(n);
    const Part part(out.wanted ? out.codes : nullptr);
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t feeds = 0;
        std::uint64_t closes = 0;
        std::uint64_t keys = 0;
        std::uint64_t wanted = 0;
        for (std::size_t at = 0; at < 64; at += Part::width) {
            Masks masks = part.mark(s + w * 64 + at, out.keys != nullptr);
            feeds |= masks.feeds << at;
            closes |= masks.closes << at;
            keys |= masks.keys << at;
            wanted |= masks.wanted << at;
        }
        store_marks(out, n, w, feeds, closes, keys, wanted);
    }
}

// Eight bytes in one 64-bit word.
struct PortablePart {
    static constexpr std::size_t width = 8;
    const Codes* codes;
    explicit PortablePart(const Codes* wanted) : codes(wanted) {}
    Masks mark(const char* p, bool want_keys) const {
        std::uint64_t bytes = load8(p);
        unsigned keys = want_keys ? equal_bits(bytes, key_equals) : 0;
        if (keys != 0)
            keys &= equal_bits(load8(p - key_back_c), key_c) & equal_bits(load8(p - key_back_r), key_r) &
                    equal_bits(load8(p - key_back_t), key_t);
        unsigned wanted = 0;
        if (codes) {
            const std::uint64_t first = load8(p + kind_column);
            const std::uint64_t second = load8(p + kind_column + 1);
            for (std::size_t k = 0; k < codes->count; ++k)
                wanted |= equal_bits(first, codes->pair[k][0]) & equal_bits(second, codes->pair[k][1]);
        }
        return {equal_bits(bytes, '\n'), equal_bits(bytes, ']'), keys, wanted};
    }
};

}  // namespace

void mark_portable(const char* s, std::size_t n, Marks out) {
    mark_in_parts<PortablePart>(s, n, out);
}

std::size_t find_key_portable(const char* s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const void* hit = std::memchr(s + i, key_equals, to - i);
        if (hit == nullptr) return to;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - s);
        if (s[i - key_back_c] == key_c && s[i - key_back_r] == key_r && s[i - key_back_t] == key_t)
            return i;
    }
    return to;
}

#ifdef LIST_ITEM_HAVE_SSE2
namespace {

__m128i load16(const char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }

std::uint64_t equal16(__m128i bytes, char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}

// Sixteen bytes in one vector; a key's four bytes by four loads, each
// shifted by its distance from the "=".
struct Sse2Part {
    static constexpr std::size_t width = 16;
    // The kind codes, each byte of each in every lane.
    std::size_t count = 0;
    __m128i first[max_codes] = {};
    __m128i second[max_codes] = {};
    explicit Sse2Part(const Codes* codes) {
        if (!codes) return;
        count = codes->count;
        for (std::size_t k = 0; k < count; ++k) {
            first[k] = _mm_set1_epi8(codes->pair[k][0]);
            second[k] = _mm_set1_epi8(codes->pair[k][1]);
        }
    }
    Masks mark(const char* p, bool want_keys) const {
        __m128i bytes = load16(p);
        std::uint64_t keys = 0;
        if (want_keys) {
            __m128i hits = _mm_and_si128(
                _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(key_equals)),
                              _mm_cmpeq_epi8(load16(p - key_back_c), _mm_set1_epi8(key_c))),
                _mm_and_si128(_mm_cmpeq_epi8(load16(p - key_back_r), _mm_set1_epi8(key_r)),
                              _mm_cmpeq_epi8(load16(p - key_back_t), _mm_set1_epi8(key_t))));
            keys = static_cast<unsigned>(_mm_movemask_epi8(hits));
        }
        std::uint64_t wanted = 0;
        if (count != 0) {
            const __m128i at_first = load16(p + kind_column);
            const __m128i at_second = load16(p + kind_column + 1);
            __m128i hits = _mm_setzero_si128();
            for (std::size_t k = 0; k < count; ++k)
                hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(at_first, first[k]),
                                                        _mm_cmpeq_epi8(at_second, second[k])));
            wanted = static_cast<unsigned>(_mm_movemask_epi8(hits));
        }
        return {equal16(bytes, '\n'), equal16(bytes, ']'), keys, wanted};
    }
};

}  // namespace

void mark_sse2(const char* s, std::size_t n, Marks out) { mark_in_parts<Sse2Part>(s, n, out); }

std::size_t find_key_sse2(const char* s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; i += 16) {
        const char* p = s + i;
        __m128i hits = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(load16(p), _mm_set1_epi8(key_equals)),
                          _mm_cmpeq_epi8(load16(p - key_back_c), _mm_set1_epi8(key_c))),
            _mm_and_si128(_mm_cmpeq_epi8(load16(p - key_back_r), _mm_set1_epi8(key_r)),
                          _mm_cmpeq_epi8(load16(p - key_back_t), _mm_set1_epi8(key_t))));
        auto found = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (to - i < 16) found &= (1u << (to - i)) - 1;
        if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found));
    }
    return to;
}
#endif

KeyFinder chosen_key_finder() {
#ifdef LIST_ITEM_X86_KERNELS
    static const bool avx2 = listitem::cpu_has_avx2();
    if (avx2) return find_key_avx2;
#endif
#ifdef LIST_ITEM_HAVE_SSE2
    return find_key_sse2;
#else
    return find_key_portable;
#endif
}

Marker chosen_marker() {
#ifdef LIST_ITEM_X86_KERNELS
    static const bool avx2 = listitem::cpu_has_avx2();
    if (avx2) return mark_avx2;
#endif
#ifdef LIST_ITEM_HAVE_SSE2
    return mark_sse2;
#else
    return mark_portable;
#endif
}

}  // namespace listitem::scan

namespace listitem {

#ifdef LIST_ITEM_X86_KERNELS
bool cpu_has_avx2() {
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7) return false;
    __cpuid(info, 1);
    const bool os_saves_ymm = (info[2] & (1 << 27)) != 0 && (_xgetbv(0) & 6) == 6;
    __cpuidex(info, 7, 0);
    return os_saves_ymm && (info[1] & (1 << 5)) != 0;
#elif defined(LIST_ITEM_GLIBC_CPU_FEATURES)
    // The C library's answer, found when it loaded: the compiler's own check
    // links in a start-up routine that asks the processor a dozen times, and
    // in a virtual machine each question goes out to the host (0.05 ms of a
    // 1 ms run, measured). "Active" also means the system saves the registers.
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    // Also checks that the system saves the vector registers.
    return static_cast<bool>(__builtin_cpu_supports("avx2"));
#endif
}
#endif

}  // namespace listitem
