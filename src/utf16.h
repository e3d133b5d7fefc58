// UTF-16 item data, decoded to UTF-8 as it is read, so the rest of the
// tool sees the same bytes as for the text saved as UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "simd.h"

namespace listitem::utf16 {

enum class ByteOrder { little, big };

// FF FE: little, FE FF: big, anything else (or fewer than 2 bytes): nullopt.
std::optional<ByteOrder> byte_order_mark(std::string_view head);

// The bytes of the first block that decide how text without a mark is read.
inline constexpr std::size_t unmarked_sample = 4096;

// How text without a mark is read, and whether a NUL was seen that did not
// make it UTF-16.
struct Unmarked {
    std::optional<ByteOrder> order;  // UTF-16 of this order; nullopt: 8-bit
    bool stray_nul = false;          // 8-bit, though the sample holds a NUL
    bool operator==(const Unmarked&) const = default;
};

// Text without a mark, decided from its first block read (its first
// unmarked_sample bytes, or all of it if shorter). Item data holds no NUL
// of its own, and its lines are mostly ASCII (tabs, digits, keys), whose
// code units in UTF-16 have a NUL high byte. So it is UTF-16 only where
// the NULs show that throughout: at least one in four of the sample's
// byte pairs has a NUL on one side (the second byte: little endian; the
// first: big endian), and the other side holds at most one NUL for every
// four of those (a character such as U+4E00 has a NUL low byte). Anything
// else is 8-bit: a stray NUL, or NULs on both sides, do not make it UTF-16.
Unmarked unmarked_order(std::string_view first_block);

// Bytes a vector step of `decode` may store past the last one it counts.
inline constexpr std::size_t vector_overshoot = 16;

// Room `decode` needs in `out` for `raw` bytes of input: at most 3 bytes per
// code unit, one more unit for a carried odd byte, 3 bytes for a carried
// high surrogate that turns out unpaired, and the overshoot. max_decoded(0)
// is what `finish` needs.
constexpr std::size_t max_decoded(std::size_t raw) { return 3 * (raw / 2 + 2) + vector_overshoot; }

// The most raw bytes whose decoding surely fits in `room` (even, or 0).
constexpr std::size_t max_raw_for(std::size_t room) {
    return room < max_decoded(2) ? 0 : 2 * ((room - vector_overshoot) / 3 - 2);
}
static_assert(max_decoded(max_raw_for(1000)) <= 1000 && max_raw_for(max_decoded(2)) == 2);

struct Decoder {
    ByteOrder order;
    // Carried from one call to the next: the first byte of a code unit cut
    // by the end of the raw bytes, and a high surrogate waiting for its pair.
    bool has_odd_byte = false;
    unsigned char odd_byte = 0;
    std::uint16_t high = 0;  // 0: none waiting

    // At the end of the input: a waiting high surrogate and then an odd byte
    // each give a U+FFFD; returns bytes written (room: max_decoded(0)).
    std::size_t finish(char* out);
};

// Decodes the next raw bytes of `decoder`'s input (any length, any split)
// into UTF-8 at `out`, which has room for max_decoded(raw.size()); returns
// the bytes written. Below U+0080 one byte, other characters their UTF-8,
// an unpaired surrogate U+FFFD.
using Decode = std::size_t (*)(Decoder& decoder, std::string_view raw, char* out);

// The forms of Decode: a plain loop over code units, one that turns eight
// or sixteen ASCII units into bytes at a time (SSE2), and one that turns
// sixteen units of the basic plane, surrogates aside, into their UTF-8 at a
// time (AVX2). They give the same bytes for any input and split; forms.cpp
// picks one. decode_avx2 may be called only where cpu_has_avx2().
std::size_t decode_portable(Decoder& decoder, std::string_view raw, char* out);
#ifdef LIST_ITEM_HAVE_SSE2
std::size_t decode_sse2(Decoder& decoder, std::string_view raw, char* out);
#endif
// The AVX2 form is written with the compilers' per-function target attribute.
#if defined(LIST_ITEM_X86_KERNELS) && defined(__GNUC__)
#define LIST_ITEM_HAVE_AVX2_DECODER 1
std::size_t decode_avx2(Decoder& decoder, std::string_view raw, char* out);
#endif

// A UTF-16 file read as decoded bytes, with the promise of a plain read: a
// call (with `room` of at least 1) returns between 1 and `room` bytes, 0
// only at the end of the input, or the negative result of `read_raw`. The raw bytes go through a side
// buffer of fixed size, so memory stays bounded.
class Reader {
public:
    // `already_read`: the bytes after the byte-order mark that were read
    // before the file was known to be UTF-16; `decode`: the form to decode by.
    Reader(ByteOrder order, std::string_view already_read, std::size_t raw_block, Decode decode);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // `read_raw(char* to, std::size_t most)` reads like read(2).
    template <typename ReadRaw>
    std::ptrdiff_t read(char* out, std::size_t room, ReadRaw&& read_raw) {
        for (;;) {
            if (std::size_t got = take_decoded(out, room)) return static_cast<std::ptrdiff_t>(got);
            if (at_end_) return 0;
            std::ptrdiff_t got = read_raw(raw_, raw_block_);
            if (got < 0) return got;
            raw_begin_ = 0;
            raw_end_ = static_cast<std::size_t>(got);
            if (got == 0) {
                at_end_ = true;
                spill_end_ = decoder_.finish(spill_.data());
                spill_begin_ = 0;
            }
        }
    }

private:
    // Decoded bytes from what is already in hand, up to `room`; 0 when the
    // side buffer is used up.
    std::size_t take_decoded(char* out, std::size_t room);

    Decoder decoder_;
    Decode decode_;
    // The side buffer starts on a cache line: the kernel copies into it
    // about half as fast when it does not (seen on a Zen 3 machine).
    std::vector<char> raw_storage_;
    char* raw_;
    std::size_t raw_block_;  // bytes asked for by a read
    std::size_t raw_begin_ = 0;
    std::size_t raw_end_ = 0;
    // A code unit decoded whole when the room left is too small for it.
    std::array<char, max_decoded(2)> spill_{};
    std::size_t spill_begin_ = 0;
    std::size_t spill_end_ = 0;
    bool at_end_ = false;
};

}  // namespace listitem::utf16
