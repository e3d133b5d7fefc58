// Which vector forms this build has, and the one place where the form of
// each kernel a run uses is chosen. SSE2 is part of every x86-64, so it is
// chosen when the program is built. LIST_ITEM_X86_KERNELS: an x86 target,
// which has the AVX2 forms compiled in, used only where the processor has
// AVX2, as seen when the program runs. LIST_ITEM_PORTABLE builds the plain
// loops alone, for the scan and the UTF-16 decoder both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#if !defined(LIST_ITEM_PORTABLE) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define LIST_ITEM_HAVE_SSE2 1
#endif
#if !defined(LIST_ITEM_PORTABLE) && \
    (defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86))
#define LIST_ITEM_X86_KERNELS 1
#endif

namespace listitem {

namespace utf16 {
struct Decoder;
}

#ifdef LIST_ITEM_X86_KERNELS
// Whether this processor (and the system, which must save the wider
// registers) runs AVX2 code.
bool cpu_has_avx2();
#endif

// One instruction set's forms of the kernels: the line feeds' marker and
// the grade key search (scan.h), and the UTF-16 decoder (utf16.h).
struct Forms {
    const char* name;
    void (*mark_feeds)(const char* s, std::size_t n, std::uint64_t* feeds);
    std::size_t (*find_key)(const char* s, std::size_t from, std::size_t to);
    std::size_t (*decode)(utf16::Decoder& decoder, std::string_view raw, char* out);
};

// Every set of forms this build has and this processor runs, the plainest
// first: what the tests hold to each other.
std::span<const Forms> runnable_forms();

// The last of them, the fastest: asked of the processor once, at the first
// call, and the only choice of form a run makes.
const Forms& chosen_forms();

}  // namespace listitem
