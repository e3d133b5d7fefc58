// Which vector forms this build has, and whether this processor runs the
// AVX2 ones: what every kernel family builds its forms from, and the
// dispatch (forms.h) chooses by. SSE2 is part of every x86-64, so it is
// chosen when the program is built. LIST_ITEM_X86_KERNELS: an x86 target,
// which has the AVX2 forms compiled in, used only where the processor has
// AVX2, as seen when the program runs. LIST_ITEM_PORTABLE builds the plain
// loops alone, for the scan and the UTF-16 decoder both.
#pragma once

#if !defined(LIST_ITEM_PORTABLE) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define LIST_ITEM_HAVE_SSE2 1
#endif
#if !defined(LIST_ITEM_PORTABLE) && \
    (defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86))
#define LIST_ITEM_X86_KERNELS 1
#endif

namespace listitem {

#ifdef LIST_ITEM_X86_KERNELS
// Whether this processor (and the system, which must save the wider
// registers) runs AVX2 code.
bool cpu_has_avx2();
#endif

}  // namespace listitem
