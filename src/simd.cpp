// The one place where each kernel's form is chosen: by what this build has
// and, once, what this processor runs.
#include "simd.h"

#include <array>

#include "scan.h"
#include "utf16.h"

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
