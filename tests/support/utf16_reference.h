// UTF-16 for the tests: making files of it, and decoding it the slow,
// obvious way, one code unit after another, to check the tool's decoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

inline void append_utf8(std::string& out, unsigned c) {
    auto put = [&](unsigned byte) { out += static_cast<char>(byte); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | c >> 6);
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | c >> 12);
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | c >> 18);
        put(0x80 | (c >> 12 & 0x3F));
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

// UTF-16 bytes (the mark already taken off) as UTF-8: a high surrogate
// followed by a low one is one character, any other surrogate is U+FFFD,
// and so is an odd byte at the end.
inline std::string reference_utf16_to_utf8(std::string_view raw, bool big_endian) {
    auto unit = [&](std::size_t i) {
        unsigned first = static_cast<unsigned char>(raw[2 * i]);
        unsigned second = static_cast<unsigned char>(raw[2 * i + 1]);
        return big_endian ? first << 8 | second : second << 8 | first;
    };
    auto is_high = [](unsigned u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto is_low = [](unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; };
    std::string out;
    const std::size_t units = raw.size() / 2;
    out.reserve(units * 3 + 3);
    for (std::size_t i = 0; i < units; ++i) {
        unsigned u = unit(i);
        if (is_high(u) && i + 1 < units && is_low(unit(i + 1))) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else {
            append_utf8(out, is_high(u) || is_low(u) ? 0xFFFD : u);
        }
    }
    if (raw.size() % 2 != 0) append_utf8(out, 0xFFFD);
    return out;
}

// How text without a mark is read, by the rule as the documents word it:
// UTF-16 where at least one in four of the byte pairs of its first 4 KiB
// (or of all of it, if shorter) has a NUL on one side and the other side
// holds at most one NUL for every four of those; the second byte's side
// little endian (1), the first's big endian (2); else 8-bit (0).
inline int reference_unmarked(std::string_view data) {
    const std::string_view head = data.substr(0, 4096);
    const std::size_t pairs = head.size() / 2;
    std::size_t nuls[2] = {0, 0};  // on the first side, on the second
    for (std::size_t pair = 0; pair < pairs; ++pair)
        for (std::size_t side = 0; side < 2; ++side)
            if (head[2 * pair + side] == '\0') ++nuls[side];
    for (std::size_t side : {1, 0}) {
        const double quarter = static_cast<double>(pairs) / 4;
        const double fourth = static_cast<double>(nuls[side]) / 4;
        if (nuls[side] > 0 && static_cast<double>(nuls[side]) >= quarter &&
            static_cast<double>(nuls[1 - side]) <= fourth)
            return side == 1 ? 1 : 2;
    }
    return 0;
}

// Code units as bytes in the given order, without a mark.
inline std::string utf16_bytes(std::u16string_view units, bool big_endian) {
    std::string out(2 * units.size(), '\0');
    char* o = out.data();  // test files are large: no checked appends per byte
    for (char16_t u : units) {
        char high = static_cast<char>(u >> 8);
        char low = static_cast<char>(u & 0xFF);
        *o++ = big_endian ? high : low;
        *o++ = big_endian ? low : high;
    }
    return out;
}

// A UTF-16 file: its mark, then the units.
inline std::string utf16_file(std::u16string_view units, bool big_endian) {
    return (big_endian ? "\xFE\xFF" : "\xFF\xFE") + utf16_bytes(units, big_endian);
}

// Each byte as the code unit of the same value (8-bit text read as Latin-1).
inline std::u16string widened(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char c : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

}  // namespace testing_support
