// The table of every family's forms, one row an instruction set, and the
// choice among its rows: by what this build has and, once, what this
// processor runs.
#include "forms.h"

#include <array>
#include <cstddef>

#include "simd.h"

namespace listitem {

namespace {

// Plainest first. The AVX2 decoder is written with the compilers'
// per-function target attribute; without it the AVX2 row decodes as the
// row before it.
constexpr std::array forms{
    Forms{"portable", scan::mark_feeds_portable, scan::find_key_portable, utf16::decode_portable},
#ifdef LIST_ITEM_HAVE_SSE2
    Forms{"sse2", scan::mark_feeds_sse2, scan::find_key_sse2, utf16::decode_sse2},
#endif
#ifdef LIST_ITEM_X86_KERNELS
    Forms{"avx2", scan::mark_feeds_avx2, scan::find_key_avx2,
#if defined(LIST_ITEM_HAVE_AVX2_DECODER)
          utf16::decode_avx2},
#elif defined(LIST_ITEM_HAVE_SSE2)
          utf16::decode_sse2},
#else
          utf16::decode_portable},
#endif
#endif
};

// The AVX2 row, last, only where the processor runs it.
std::size_t runnable_count() {
#ifdef LIST_ITEM_X86_KERNELS
    if (!cpu_has_avx2()) return forms.size() - 1;
#endif
    return forms.size();
}

}  // namespace

std::span<const Forms> runnable_forms() {
    static const std::size_t count = runnable_count();
    return {forms.data(), count};
}

const Forms& chosen_forms() {
    static const Forms& chosen = runnable_forms().back();
    return chosen;
}

}  // namespace listitem
