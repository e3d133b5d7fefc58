// The scan's kernels in their SSE2 form: the generic kernel (scan_kernel.h)
// over sixteen bytes in a vector register, where the build target has SSE2.
#include "scan.h"

#ifdef LIST_ITEM_HAVE_SSE2
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "scan_kernel.h"

namespace listitem::scan {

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

}  // namespace listitem::scan
#endif
