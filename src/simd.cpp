// Whether this processor runs the AVX2 forms, as the C library or the
// processor itself tells.
#include "simd.h"

// For __GLIBC__ below, which any standard header defines: without it the
// check is the compiler's own, whose start-up routine every run pays for.
#include <version>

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

}  // namespace listitem
