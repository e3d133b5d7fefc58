// The scan's kernels in their portable and SSE2 forms: the vector types
// the generic kernel (scan_kernel.h) runs over.
#include "scan.h"

#include <bit>
#include <cstring>

#ifdef LIST_ITEM_HAVE_SSE2
#include <emmintrin.h>
#endif

#include "scan_kernel.h"

namespace listitem::scan {

namespace {

// Eight bytes in a 64-bit word, the first in the low bits; a lane that
// compares equal has its top bit set, the others are zero.
struct Portable {
    static constexpr std::size_t width = 8;
    using Bytes = std::uint64_t;
    static constexpr std::uint64_t ones = 0x0101010101010101ull;
    static constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;

    static Bytes load(const char* s) {
        std::uint64_t word = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&word, s, sizeof word);
        } else {
            for (int i = 7; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(s[i]);
        }
        return word;
    }
    // Exact: no carries between bytes.
    static Bytes equal(Bytes bytes, char c) {
        const std::uint64_t t = bytes ^ (ones * static_cast<unsigned char>(c));
        return ~(((t & low7) + low7) | t | low7);
    }
    static Bytes both(Bytes a, Bytes b) { return a & b; }
    static std::uint64_t bits(Bytes lanes) { return ((lanes >> 7) * 0x0102040810204080ull) >> 56; }
};

}  // namespace

void mark_feeds_portable(const char* s, std::size_t n, std::uint64_t* feeds) {
    kernel::mark_feeds<Portable>(s, n, feeds);
}
std::size_t find_key_portable(const char* s, std::size_t from, std::size_t to) {
    return kernel::find_key<Portable>(s, from, to);
}

#ifdef LIST_ITEM_HAVE_SSE2
namespace {

struct Sse2 {
    static constexpr std::size_t width = 16;
    using Bytes = __m128i;
    static Bytes load(const char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
    static Bytes equal(Bytes bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); }
    static Bytes both(Bytes a, Bytes b) { return _mm_and_si128(a, b); }
    static std::uint64_t bits(Bytes lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); }
};

}  // namespace

void mark_feeds_sse2(const char* s, std::size_t n, std::uint64_t* feeds) {
    kernel::mark_feeds<Sse2>(s, n, feeds);
}
std::size_t find_key_sse2(const char* s, std::size_t from, std::size_t to) {
    return kernel::find_key<Sse2>(s, from, to);
}
#endif

}  // namespace listitem::scan
