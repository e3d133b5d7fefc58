// The scan's kernels in their portable form: the generic kernel
// (scan_kernel.h) over eight bytes in a 64-bit word.
#include "scan.h"

#include <bit>
#include <cstring>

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

}  // namespace listitem::scan
