#include "utf16.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef LIST_ITEM_HAVE_SSE2
#include <emmintrin.h>
#endif
#ifdef LIST_ITEM_HAVE_AVX2_DECODER
#include <immintrin.h>
#endif

namespace listitem::utf16 {

std::optional<ByteOrder> byte_order_mark(std::string_view head) {
    if (head.substr(0, 2) == "\xFF\xFE") return ByteOrder::little;
    if (head.substr(0, 2) == "\xFE\xFF") return ByteOrder::big;
    return std::nullopt;
}

Unmarked unmarked_order(std::string_view first_block) {
    const std::string_view sample = first_block.substr(0, unmarked_sample);
    const std::size_t pairs = sample.size() / 2;
    std::size_t first = 0, second = 0;  // NULs on each side of the pairs
    for (std::size_t i = 0; i < 2 * pairs; i += 2) {
        first += sample[i] == '\0' ? 1 : 0;
        second += sample[i + 1] == '\0' ? 1 : 0;
    }
    // The side with the NULs of the ASCII units, and the other one.
    auto shows = [pairs](std::size_t side, std::size_t other) {
        return side > 0 && 4 * side >= pairs && 4 * other <= side;
    };
    if (shows(second, first)) return {ByteOrder::little};
    if (shows(first, second)) return {ByteOrder::big};
    return {std::nullopt, sample.find('\0') != std::string_view::npos};
}

namespace {

using Byte = unsigned char;

constexpr std::uint16_t replacement = 0xFFFD;
constexpr std::uintptr_t cache_line = 64;
constexpr std::uint16_t high_first = 0xD800;
constexpr std::uint16_t low_first = 0xDC00;
constexpr std::uint16_t low_last = 0xDFFF;
// Units decoded one by one after one that is not ASCII, before the vector
// loop is tried again.
constexpr std::ptrdiff_t plain_units = 8;

// Where the low byte of a code unit sits.
std::size_t low_byte(ByteOrder order) { return order == ByteOrder::little ? 0 : 1; }

std::uint16_t unit_at(ByteOrder order, const Byte* p) {
    std::size_t low = low_byte(order);
    return static_cast<std::uint16_t>(p[low] | (p[1 - low] << 8));
}

char* put(char* o, unsigned value) {
    *o++ = static_cast<char>(value);
    return o;
}

// A character of the basic plane (never a surrogate) as UTF-8.
char* put_bmp(char* o, std::uint16_t c) {
    if (c < 0x80) return put(o, c);
    if (c < 0x800) return put(put(o, 0xC0 | (c >> 6)), 0x80 | (c & 0x3F));
    return put(put(put(o, 0xE0 | (c >> 12)), 0x80 | ((c >> 6) & 0x3F)), 0x80 | (c & 0x3F));
}

// One code unit, with a high surrogate kept in the decoder until the next
// unit shows whether it has its pair.
char* put_unit(Decoder& d, std::uint16_t u, char* o) {
    if (d.high != 0) {
        std::uint16_t high = d.high;
        d.high = 0;
        if (u >= low_first && u <= low_last) {
            unsigned c = 0x10000 + ((high - high_first) << 10) + (u - low_first);
            o = put(put(o, 0xF0 | (c >> 18)), 0x80 | ((c >> 12) & 0x3F));
            return put(put(o, 0x80 | ((c >> 6) & 0x3F)), 0x80 | (c & 0x3F));
        }
        o = put_bmp(o, replacement);
    }
    if (u >= high_first && u < low_first) {
        d.high = u;
        return o;
    }
    return put_bmp(o, u >= low_first && u <= low_last ? replacement : u);
}

// The units from p to `stop`, one by one: the decoder's state in locals,
// which the stores to `o` cannot change, so nothing is reloaded per unit.
template <ByteOrder order>
char* plain_run_in(Decoder& d, const Byte* p, const Byte* stop, char* o) {
    std::uint16_t high = d.high;
    for (; p != stop; p += 2) {
        const auto u = static_cast<std::uint16_t>(order == ByteOrder::little ? p[0] | p[1] << 8
                                                                                 : p[1] | p[0] << 8);
        if (high == 0 && (u < high_first || u > low_last)) {
            // The common case, without the surrogates' bookkeeping, and
            // stored at fixed places: measured faster here than put_bmp.
            if (u < 0x80) {
                *o++ = static_cast<char>(u);
            } else if (u < 0x800) {
                o[0] = static_cast<char>(0xC0 | (u >> 6));
                o[1] = static_cast<char>(0x80 | (u & 0x3F));
                o += 2;
            } else {
                o[0] = static_cast<char>(0xE0 | (u >> 12));
                o[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                o[2] = static_cast<char>(0x80 | (u & 0x3F));
                o += 3;
            }
            continue;
        }
        d.high = high;
        o = put_unit(d, u, o);
        high = d.high;
    }
    d.high = high;
    return o;
}

char* plain_run(Decoder& d, const Byte* p, const Byte* stop, char* o) {
    return d.order == ByteOrder::little ? plain_run_in<ByteOrder::little>(d, p, stop, o)
                                        : plain_run_in<ByteOrder::big>(d, p, stop, o);
}

// The frame shared by every form: the carried odd byte first, then whole
// units, with `vector_run` taking over wherever no high surrogate waits; it
// moves `p` and `o` past the units it can take (ASCII ones, or in the AVX2
// form any but surrogates) and stops before any other, which goes by the
// plain loop.
template <typename VectorRun>
std::size_t decode_with(Decoder& d, std::string_view raw, char* out, VectorRun vector_run) {
    const auto* p = reinterpret_cast<const Byte*>(raw.data());
    const Byte* const end = p + raw.size();
    char* o = out;
    if (d.has_odd_byte && p != end) {
        const Byte unit[2] = {d.odd_byte, *p++};
        d.has_odd_byte = false;
        o = put_unit(d, unit_at(d.order, unit), o);
    }
    while (end - p >= 2) {
        if (d.high == 0) {
            vector_run(d.order, p, end, o);
            if (end - p < 2) break;
        }
        // A unit the vector run does not take: it and a few after it go by
        // the plain loop, so that text with many such units does not try the
        // vector run again after each one.
        const Byte* const stop = p + std::min<std::ptrdiff_t>((end - p) / 2, plain_units) * 2;
        o = plain_run(d, p, stop, o);
        p = stop;
    }
    if (p != end) {
        d.has_odd_byte = true;
        d.odd_byte = *p;
    }
    return static_cast<std::size_t>(o - out);
}

// Four units at a time through a 64-bit word: ASCII when every high byte is
// 0 and every low byte below 0x80. The mask is built from bytes, so it holds
// for either byte order of the machine.
void ascii_run_portable(ByteOrder order, const Byte*& p, const Byte* end, char*& o) {
    const std::size_t low = low_byte(order);
    Byte mask_bytes[8];
    for (std::size_t i = 0; i < 8; ++i) mask_bytes[i] = static_cast<Byte>(i % 2 == low ? 0x80 : 0xFF);
    std::uint64_t mask;
    std::memcpy(&mask, mask_bytes, sizeof mask);
    for (; end - p >= 8; p += 8, o += 4) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if ((word & mask) != 0) return;
        for (std::size_t i = 0; i < 4; ++i) o[i] = static_cast<char>(p[2 * i + low]);
    }
}

}  // namespace

std::size_t decode_portable(Decoder& decoder, std::string_view raw, char* out) {
    return decode_with(decoder, raw, out, ascii_run_portable);
}

#ifdef LIST_ITEM_HAVE_SSE2
namespace {

// Eight units, each as a 16-bit lane holding its value.
[[gnu::always_inline]] inline __m128i units8(ByteOrder order, const Byte* p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (order == ByteOrder::big) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return v;
}

// Bit 2i+1 is set when unit i is not ASCII: adding 0x7F80 with saturation
// sets the top bit of exactly the lanes of 0x80 and above.
[[gnu::always_inline]] inline unsigned not_ascii(__m128i units) {
    return static_cast<unsigned>(
               _mm_movemask_epi8(_mm_adds_epu16(units, _mm_set1_epi16(0x7F80)))) &
           0xAAAAu;
}

// Inlined into the AVX2 form too, so that its code is VEX-encoded there:
// legacy SSE code right after 256-bit code with no vzeroupper between (a
// tail call gets none) stalls at each switch on some processors.
[[gnu::always_inline]] inline void ascii_run_sse2(ByteOrder order, const Byte*& p,
                                                  const Byte* end, char*& o) {
    while (end - p >= 16) {
        __m128i a = units8(order, p);
        if (end - p >= 32) {
            __m128i b = units8(order, p + 16);
            if (not_ascii(_mm_or_si128(a, b)) == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
                p += 32;
                o += 16;
                continue;
            }
        }
        // All eight bytes are stored, but only the ASCII ones before the
        // first other unit count (see vector_overshoot).
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, a));
        unsigned others = not_ascii(a);
        std::size_t ascii = others == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(others)) / 2;
        p += 2 * ascii;
        o += ascii;
        if (ascii < 8) return;
    }
    ascii_run_portable(order, p, end, o);
}

}  // namespace

std::size_t decode_sse2(Decoder& decoder, std::string_view raw, char* out) {
    return decode_with(decoder, raw, out, ascii_run_sse2);
}
#endif

#ifdef LIST_ITEM_HAVE_AVX2_DECODER
namespace {

// How to pack the UTF-8 of four units, each in its 32-bit lane (1 to 3
// bytes from the lane's first), by which of them take two bytes or more
// (bits 0-3 of the index) and three (bits 4-7): the byte shuffle that puts
// them one after another, and the bytes that gives.
struct Packing {
    alignas(16) std::uint8_t shuffle[256][16];
    std::uint8_t length[256];
};
constexpr Packing packing = [] {
    Packing table{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned at = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned bytes = 1 + (index >> lane & 1) + (index >> (lane + 4) & 1);
            for (unsigned b = 0; b < bytes; ++b) table.shuffle[index][at++] = static_cast<std::uint8_t>(4 * lane + b);
        }
        table.length[index] = static_cast<std::uint8_t>(at);
        for (; at < 16; ++at) table.shuffle[index][at] = 0x80;  // a zero byte
    }
    return table;
}();

// The UTF-8 of eight units of the basic plane, none a surrogate, at `o`:
// each is turned into its bytes in a 32-bit lane, and the lanes' bytes are
// packed by `packing`. Stores reach 12 bytes past the bytes counted at most.
__attribute__((target("avx2"))) inline char* put_bmp8(__m128i units, char* o) {
    const __m256i low6 = _mm256_set1_epi32(0x3F);
    const __m256i follow = _mm256_set1_epi32(0x80);
    const __m256i u = _mm256_cvtepu16_epi32(units);
    const __m256i two_up = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7F));
    const __m256i three_up = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7FF));
    const __m256i last = _mm256_or_si256(follow, _mm256_and_si256(u, low6));
    const __m256i middle = _mm256_or_si256(follow, _mm256_and_si256(_mm256_srli_epi32(u, 6), low6));
    const __m256i two = _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(0xC0), _mm256_srli_epi32(u, 6)),
                                        _mm256_slli_epi32(last, 8));
    const __m256i three = _mm256_or_si256(
        _mm256_or_si256(_mm256_set1_epi32(0xE0), _mm256_srli_epi32(u, 12)),
        _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(last, 16)));
    const __m256i utf8 = _mm256_blendv_epi8(_mm256_blendv_epi8(u, two, two_up), three, three_up);
    const auto twos = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(two_up)));
    const auto threes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three_up)));
    const unsigned first = (twos & 0xF) | (threes & 0xF) << 4;
    const unsigned second = twos >> 4 | (threes >> 4) << 4;
    const __m256i shuffle = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(packing.shuffle[first]))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(packing.shuffle[second])), 1);
    const __m256i packed = _mm256_shuffle_epi8(utf8, shuffle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
    o += packing.length[first];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_extracti128_si256(packed, 1));
    return o + packing.length[second];
}

// Units of the basic plane other than surrogates, ASCII ones among them,
// sixteen a step; stops before sixteen units that hold a surrogate, and
// leaves the last fewer than sixteen to the SSE2 run. A step's stores reach
// at most 12 bytes past the bytes it counts (see vector_overshoot).
__attribute__((target("avx2"))) void bmp_run_avx2(ByteOrder order, const Byte*& p,
                                                  const Byte* end, char*& o) {
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                          1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    for (; end - p >= 32; p += 32) {
        __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if (order == ByteOrder::big) units = _mm256_shuffle_epi8(units, swap);
        const __m256i surrogate =
            _mm256_cmpeq_epi16(_mm256_and_si256(units, _mm256_set1_epi16(static_cast<short>(0xF800))),
                               _mm256_set1_epi16(static_cast<short>(high_first)));
        if (_mm256_movemask_epi8(surrogate) != 0) return;
        const __m256i tops = _mm256_adds_epu16(units, _mm256_set1_epi16(0x7F80));
        if ((static_cast<unsigned>(_mm256_movemask_epi8(tops)) & 0xAAAAAAAAu) == 0) {
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(units, units), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
            o += 16;
            continue;
        }
        o = put_bmp8(_mm256_castsi256_si128(units), o);
        o = put_bmp8(_mm256_extracti128_si256(units, 1), o);
    }
    ascii_run_sse2(order, p, end, o);
}

}  // namespace

__attribute__((target("avx2"))) std::size_t decode_avx2(Decoder& decoder, std::string_view raw,
                                                        char* out) {
    return decode_with(decoder, raw, out, bmp_run_avx2);
}
#endif

std::size_t Decoder::finish(char* out) {
    char* o = out;
    if (high != 0) o = put_bmp(o, replacement);
    if (has_odd_byte) o = put_bmp(o, replacement);
    high = 0;
    has_odd_byte = false;
    return static_cast<std::size_t>(o - out);
}

Reader::Reader(ByteOrder order, std::string_view already_read, std::size_t raw_block, Decode decode)
    : decoder_{order},
      decode_(decode),
      raw_storage_(std::max(raw_block, already_read.size()) + cache_line),
      raw_(raw_storage_.data() +
           (cache_line - reinterpret_cast<std::uintptr_t>(raw_storage_.data()) % cache_line) %
               cache_line),
      raw_block_(raw_block) {
    if (!already_read.empty()) std::memcpy(raw_, already_read.data(), already_read.size());
    raw_end_ = already_read.size();
}

std::size_t Reader::take_decoded(char* out, std::size_t room) {
    for (;;) {
        if (spill_begin_ < spill_end_) {
            std::size_t n = std::min(room, spill_end_ - spill_begin_);
            std::memcpy(out, spill_.data() + spill_begin_, n);
            spill_begin_ += n;
            return n;
        }
        const std::size_t left = raw_end_ - raw_begin_;
        if (left == 0) return 0;
        std::size_t fits = std::min(left, max_raw_for(room));
        // Too little room for even one unit's worst case: decode it aside.
        const bool aside = fits == 0;
        if (aside) fits = std::min<std::size_t>(left, 2);
        std::size_t got =
            decode_(decoder_, std::string_view(raw_ + raw_begin_, fits), aside ? spill_.data() : out);
        raw_begin_ += fits;
        if (aside) {
            spill_begin_ = 0;
            spill_end_ = got;
        } else if (got > 0) {
            return got;
        }
    }
}

}  // namespace listitem::utf16
