#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "extract.h"
#include "forms.h"
#include "reader.h"
#include "itemgen.h"
#include "kernels.h"
#include "scratch.h"
#include "utf16.h"
#include "utf16_reference.h"

using namespace std::string_literals;
using listitem::utf16::ByteOrder;
using testing_support::decode_in_pieces;
using testing_support::NamedDecoder;
using testing_support::reference_utf16_to_utf8;
using testing_support::ScratchDir;
using testing_support::utf16_bytes;
using testing_support::utf16_file;

namespace {

const listitem::Kind& weapon = listitem::kinds[0];
const listitem::Kind& questitem = listitem::kinds[4];

ByteOrder order_of(bool big_endian) { return big_endian ? ByteOrder::big : ByteOrder::little; }

// Every form this build and this processor have, and the one a run decodes by.
const std::vector<NamedDecoder> forms = [] {
    std::vector<NamedDecoder> all = testing_support::every_decoder();
    all.push_back({"chosen", listitem::chosen_forms().decode});
    return all;
}();

// Every form, in one piece, cut in two at every position, and a byte at a
// time, must give `want`. (decode_in_pieces gives nothing where a form
// writes past its room.)
void expect_every_split(std::string_view raw, bool big_endian, const std::string& want) {
    std::vector<std::size_t> bytewise;
    for (std::size_t i = 1; i < raw.size(); ++i) bytewise.push_back(i);
    for (const NamedDecoder& f : forms) {
        SCOPED_TRACE(testing::Message() << f.name << (big_endian ? ", big" : ", little")
                                        << " endian, input " << testing::PrintToString(raw));
        ASSERT_EQ(decode_in_pieces(f.decode, big_endian, raw, {}), want);
        for (std::size_t cut = 0; cut <= raw.size(); ++cut)
            ASSERT_EQ(decode_in_pieces(f.decode, big_endian, raw, {cut}), want) << "cut at " << cut;
        ASSERT_EQ(decode_in_pieces(f.decode, big_endian, raw, bytewise), want) << "a byte at a time";
    }
}

TEST(Utf16, ByteOrderMark) {
    EXPECT_EQ(listitem::utf16::byte_order_mark("\xFF\xFE"), ByteOrder::little);
    EXPECT_EQ(listitem::utf16::byte_order_mark("\xFF\xFE\0\0"s), ByteOrder::little);
    EXPECT_EQ(listitem::utf16::byte_order_mark("\xFE\xFFxy"), ByteOrder::big);
    for (std::string head : {""s, "\xFF"s, "\xFE"s, "\xFE\xFE"s, "\xEF\xBB\xBF"s, "\0\xFF\xFE"s, "ab"s})
        EXPECT_EQ(listitem::utf16::byte_order_mark(head), std::nullopt)
            << testing::PrintToString(head);
}

// Text without a mark is UTF-16 only where the NULs of its first block
// show it throughout: on one side of at least a quarter of the pairs, and
// on the other side at most a quarter as many; and where they are says the
// order. Any other NUL leaves it 8-bit, and says so.
TEST(Utf16, OrderWithoutAMark) {
    using listitem::utf16::unmarked_order;
    using listitem::utf16::Unmarked;
    const Unmarked eight_bit{}, stray{std::nullopt, true};
    const std::string lines = "item_begin\tweapon\t1\t[sword]\tcrystal_type=b\n"
                              "item_begin\tarmor\t2\t[mail]\tcrystal_type=c\n";
    // `pairs` pairs, `nul_side` of them with a NUL second byte (little
    // endian's ASCII units), `other` of the rest with a NUL first byte.
    auto pairs_of = [](std::size_t pairs, std::size_t nul_side, std::size_t other) {
        std::string bytes;
        for (std::size_t i = 0; i < pairs; ++i)
            bytes += i < nul_side ? "a\0"s : i < nul_side + other ? "\0\x4E"s : "\x2D\x4E"s;
        return bytes;
    };
    const std::string cjk_name = utf16_bytes(u"item_begin\tweapon\t1\t[\x4E00\x4E2D\x5200\x5263]\n", false);
    const struct {
        const char* what;
        std::string head;
        Unmarked read;
    } cases[] = {
        {"little endian", "i\0t\0"s, {ByteOrder::little}},
        {"big endian", "\0i\0t"s, {ByteOrder::big}},
        {"one unit, é", "\xE9\0"s, {ByteOrder::little}},
        {"one unit, é, big endian", "\0\xE9"s, {ByteOrder::big}},
        {"ÿ, no mark", "\xFF\0"s, {ByteOrder::little}},
        {"item lines", utf16_bytes(testing_support::widened(lines), false), {ByteOrder::little}},
        {"item lines, big endian", utf16_bytes(testing_support::widened(lines), true), {ByteOrder::big}},
        // U+4E00 and U+5200 have a NUL low byte: a few NULs on the other side.
        {"localized names", cjk_name, {ByteOrder::little}},
        {"localized names, big endian",
         utf16_bytes(u"item_begin\tweapon\t1\t[\x4E00\x4E2D\x5200\x5263]\n", true), {ByteOrder::big}},
        {"8-bit", "it"s, eight_bit},
        {"one byte", "i"s, eight_bit},
        {"empty", ""s, eight_bit},
        {"a UTF-8 mark", "\xEF\xBB\xBF"s, eight_bit},
        {"U+0000 first", "\0\0"s, stray},  // no item data starts so
        // A damaged first line or a header: the lines after it hold no NUL.
        {"a NUL second, then 8-bit lines", "a\0"s + lines, stray},
        {"a NUL first, then 8-bit lines", "\0a"s + lines, stray},
        {"a NUL further on", lines + "\0"s + lines, stray},
        {"an odd byte at the end is no pair", "it\0"s, stray},
        {"NULs on both sides", std::string(64, '\0') + lines, stray},
        // The bounds: a quarter of the pairs, the other side a quarter of those.
        {"a quarter of the pairs", pairs_of(400, 100, 0), {ByteOrder::little}},
        {"just under a quarter", pairs_of(401, 100, 0), stray},
        {"the other side a quarter", pairs_of(400, 160, 40), {ByteOrder::little}},
        {"the other side more than a quarter", pairs_of(400, 160, 41), stray},
        // Only the first unmarked_sample bytes decide.
        {"UTF-16 after the sample",
         std::string(listitem::utf16::unmarked_sample, 'x') + pairs_of(4000, 4000, 0), eight_bit},
        {"8-bit after the sample",
         pairs_of(listitem::utf16::unmarked_sample / 2, 2048, 0) + lines, {ByteOrder::little}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unmarked_order(c.head), c.read) << c.what << ": " << testing::PrintToString(c.head);
}

TEST(Utf16, DecodesCodeUnits) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::u16string units;
        bool odd_byte;  // one more byte after the units
        std::string utf8;
    } cases[] = {
        {u"", false, ""},
        {u"item_begin\tweapon\r\n", false, "item_begin\tweapon\r\n"},
        {u"\x0000\x007F"s, false, "\0\x7F"s},
        {u"\x0080\x00E9\x07FF", false, "\xC2\x80\xC3\xA9\xDF\xBF"},
        {u"\x0800\x20AC\xFFFF", false, "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        // A mark after the first is an ordinary character.
        {u"\xFEFFx", false, "\xEF\xBB\xBFx"},
        {u"\xD800\xDC00\xD83D\xDE00\xDBFF\xDFFF", false,
         "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        // Each unpaired surrogate is its own U+FFFD.
        {u"\xD800", false, fffd},
        {u"\xDC00", false, fffd},
        {u"\xD800x", false, fffd + "x"},
        {u"\xD800\xD800\xDC00", false, fffd + "\xF0\x90\x80\x80"},
        {u"\xDC00\xD800", false, fffd + fffd},
        {u"a\xDFFF\xDBFF", false, "a" + fffd + fffd},
        {u"\xD83D\xFFFD", false, fffd + fffd},
        // An odd byte at the very end, after a high surrogate: two faults.
        {u"", true, fffd},
        {u"we", true, "we" + fffd},
        {u"\xD83D", true, fffd + fffd},
    };
    for (const Case& c : cases) {
        for (bool big_endian : {false, true}) {
            std::string raw = utf16_bytes(c.units, big_endian);
            if (c.odd_byte) raw += 'A';
            ASSERT_EQ(reference_utf16_to_utf8(raw, big_endian), c.utf8) << "the reference itself";
            expect_every_split(raw, big_endian, c.utf8);
        }
    }
}

// Units the decoder treats differently, one each.
const char16_t special_units[] = {u'\0', u'\n', 0x7F, 0x80, 0xE9, 0x100, 0x7FF, 0x800, 0xFEFF,
                                  0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF};

// One unit that is not plain ASCII at every position of ASCII runs around
// the vector widths (8, 16 and 32 units), and a surrogate pair, so a run
// ends at every offset.
TEST(Utf16, EveryFormAgreesAroundTheVectorWidth) {
    for (std::size_t length = 0; length <= 100; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (std::u16string odd : {std::u16string(1, special_units[length % 14]),
                                       std::u16string(u"\xD83D\xDE00")}) {
                std::u16string units(length, u'x');
                units.insert(at, odd);
                for (bool big_endian : {false, true}) {
                    std::string raw = utf16_bytes(units, big_endian);
                    std::string want = reference_utf16_to_utf8(raw, big_endian);
                    for (const NamedDecoder& f : forms)
                        ASSERT_EQ(decode_in_pieces(f.decode, big_endian, raw, {}), want)
                            << f.name << ", length " << length << ", at " << at;
                }
            }
        }
    }
}

// Text of one mix throughout, long enough for every form's vector loop
// and the plain runs between: each form gives the reference's bytes, in
// one piece and cut at every position.
TEST(Utf16, EveryFormAgreesOnEveryMix) {
    const std::u16string pair = u"\xD83D\xDE00";
    auto repeated = [](std::u16string_view piece, std::size_t units) {
        std::u16string out;
        while (out.size() < units) out += piece;
        out.resize(units);
        return out;
    };
    const struct {
        const char* name;
        std::u16string piece;
    } mixes[] = {
        {"all ASCII", u"item_begin\tweapon\t[a]\n"},
        {"two-byte", u"\u00E9\u0416\u07FF\u0080"},
        {"three-byte", u"\u20AC\uAC80\u0800\uFFFF"},
        {"surrogate pairs", pair},
        {"alternating", u"a\u20ACb\u0416c\uAC80"},
        {"alternating pairs", u"x" + pair},
        {"words", u"name=[\uAC80\uC0C9 \u0416\u0438\u0442\u20AC]\tprice=100\t"},
        {"unpaired high", u"\xD83D" u"ab\xD83D\u20AC"},
        {"unpaired low", u"\xDE00\xDE00" u"a\u20AC"},
        {"pair cut by units", u"\u20AC\xD83D\xD83D\xDE00\xDE00"},
        {"edges of each length", u"\u007F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\u0001"},
        {"long ASCII runs between", std::u16string(70, u'a') + u"\u0416\u20AC"},
    };
    for (const auto& mix : mixes) {
        for (std::size_t units : {std::size_t{1}, std::size_t{15}, std::size_t{17}, std::size_t{33},
                                  std::size_t{64}, std::size_t{65}, std::size_t{200}}) {
            std::u16string text = repeated(mix.piece, units);
            for (bool big_endian : {false, true}) {
                SCOPED_TRACE(testing::Message() << mix.name << ", " << units << " units");
                std::string raw = utf16_bytes(text, big_endian);
                expect_every_split(raw, big_endian, reference_utf16_to_utf8(raw, big_endian));
            }
        }
    }
}

TEST(Utf16, EveryFormAgreesOnRandomUnitsAndSplits) {
    std::mt19937 random(12);
    for (int round = 0; round < 3000; ++round) {
        std::u16string units;
        std::size_t length = random() % 200;
        while (units.size() < length) {
            switch (random() % 8) {
                case 0: units += special_units[random() % std::size(special_units)]; break;
                case 1: units += static_cast<char16_t>(random()); break;
                case 2: units += u"\xD83D\xDE00"; break;
                default: units.append(random() % 40, static_cast<char16_t>('a' + random() % 26));
            }
        }
        for (bool big_endian : {false, true}) {
            std::string raw = utf16_bytes(units, big_endian);
            if (random() % 4 == 0) raw += static_cast<char>(random());
            std::string want = reference_utf16_to_utf8(raw, big_endian);
            std::vector<std::size_t> cuts;
            for (std::size_t i = random() % 5; i > 0; --i) cuts.push_back(random() % (raw.size() + 1));
            std::sort(cuts.begin(), cuts.end());
            for (const NamedDecoder& f : forms)
                ASSERT_EQ(decode_in_pieces(f.decode, big_endian, raw, cuts), want)
                    << f.name << ", round " << round;
        }
    }
}

// The reader gives what a plain read would: between 1 and `room` bytes a
// call, 0 only at the end, whatever sizes the raw reads and the rooms have.
TEST(Utf16, ReaderBehavesLikeAPlainRead) {
    std::u16string units;
    for (int i = 0; i < 3000; ++i) units += i % 7 == 0 ? u"\xD83D\xDE00é\n" : u"abc";
    for (bool big_endian : {false, true}) {
        const std::string raw = utf16_bytes(units, big_endian) + "Z";
        const std::string want = reference_utf16_to_utf8(raw, big_endian);
        for (std::size_t already : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{4000}}) {
            for (std::size_t raw_block : {1, 2, 7, 4096}) {
                for (std::size_t room : {1, 2, 5, 8, 9, 10, 17, 1000}) {
                    listitem::utf16::Reader reader(order_of(big_endian),
                                                   std::string_view(raw).substr(0, already), raw_block,
                                                   listitem::chosen_forms().decode);
                    std::size_t from = already;
                    auto read_raw = [&](char* to, std::size_t most) {
                        std::size_t n = std::min({most, raw.size() - from, std::size_t{3} + from % 5});
                        std::copy_n(raw.data() + from, n, to);
                        from += n;
                        return static_cast<std::ptrdiff_t>(n);
                    };
                    std::string got;
                    std::vector<char> block(room);
                    for (;;) {
                        std::ptrdiff_t n = reader.read(block.data(), room, read_raw);
                        ASSERT_GE(n, 0);
                        ASSERT_LE(static_cast<std::size_t>(n), room);
                        if (n == 0) break;
                        got.append(block.data(), static_cast<std::size_t>(n));
                    }
                    ASSERT_EQ(got, want) << "already " << already << ", raw block " << raw_block
                                         << ", room " << room;
                    EXPECT_EQ(reader.read(block.data(), room, read_raw), 0) << "the end stays";
                }
            }
        }
    }
}

TEST(Utf16, ReaderPassesOnAReadError) {
    listitem::utf16::Reader reader(ByteOrder::little, "a\0b"s, 16, listitem::chosen_forms().decode);
    char block[64];
    int calls = 0;
    auto read_raw = [&](char* to, std::size_t) -> std::ptrdiff_t {
        if (++calls > 1) return -1;
        to[0] = '\0';
        return 1;
    };
    std::string got;
    std::ptrdiff_t n;
    while ((n = reader.read(block, sizeof block, read_raw)) > 0) got.append(block, static_cast<std::size_t>(n));
    EXPECT_EQ(n, -1);
    EXPECT_EQ(got, "ab");
}

// Runs the extraction of `file` in `dir`; returns the list written, or the failure.
std::string list_from(const ScratchDir& dir, const std::string& file, const listitem::Kind& kind,
                      int grade) {
    dir.write("itemdata.txt", file);
    listitem::Status status = testing_support::extract_in(dir, &kind, grade);
    if (!status.ok()) return "failed: " + status.why();
    return dir.read(kind.list_file);
}

TEST(Utf16Extraction, ListsFromSmallFiles) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::u16string units;
        std::string tail;  // raw bytes after the units
        int grade;
        std::string list;
        bool marked_only = false;  // without the mark its first bytes say other
    } cases[] = {
        {"an entry", u"0123456789\twe]\r\n", "", 0, "we]\r\n"},
        {"the mark alone", u"", "", 0, ""},
        {"an empty line after the mark", u"\r\n", "", 0, "\r\n"},
        {"lone carriage return", u"0123456789\twe\rx\n0123456789\twe\r", "", 0, "we\rx\r\nwe\r\r\n"},
        {"a surrogate pair in an entry", u"0123456789\twe\xD83D\xDE00]x", "", 0,
         "we\xF0\x9F\x98\x80]\r\n"},
        {"unpaired surrogates in an entry", u"0123456789\twe\xDE00\xD83D]", "", 0,
         "we" + fffd + fffd + "]\r\n"},
        {"an odd final byte", u"0123456789\twe", "A", 0, "we" + fffd + "\r\n"},
        {"a high surrogate and an odd final byte", u"0123456789\twe\xD83D", "A", 0,
         "we" + fffd + fffd + "\r\n"},
        {"an odd final byte alone: a short line", u"", "A", 0, "\r\n"},
        // The columns count decoded bytes: "é" is two.
        {"non-ASCII before column 11", u"é23456789\twe]\né123456789\twe]\n", "", 0, "we]\r\n"},
        // FF FE 00 00 is little endian with U+0000 first.
        {"U+0000 first", u"\x0000" u"123456789\twe]"s, "", 0, "we]\r\n", true},
        // A second mark is data, so the first line keeps its three bytes.
        {"a mark after the mark", u"\xFEFF" u"3456789\twe]\n\xFEFF" u"456789\twe]", "", 0,
         "we]\r\n", true},
        {"grade keys", u"0123456789\tweapon\t[a]\tcrystal_type=b\n0123456789\tweapon\t[b]\n"
                       u"0123456789\tweapon\t[c]\tcrystal_type=\xE9\n0123456789\tweapon\t[d]\tcrystal_type=d\n",
         "", 4, "weapon\t[a]\r\nweapon\t[b]\r\nweapon\t[c]\r\n"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        for (bool big_endian : {false, true}) {
            std::string file = utf16_file(c.units, big_endian) + c.tail;
            EXPECT_EQ(list_from(dir, file, weapon, c.grade), c.list)
                << c.what << (big_endian ? ", big endian" : ", little endian");
            if (c.marked_only) continue;
            EXPECT_EQ(list_from(dir, file.substr(2), weapon, c.grade), c.list)
                << c.what << (big_endian ? ", big endian" : ", little endian") << " without a mark";
        }
    }
}

// Lines of ASCII up to `length` units, the last one cut to fit.
std::u16string filler(std::size_t length) {
    std::u16string out;
    const std::u16string line = u"item_begin\tarmor\t1\t[plate]\tcrystal_type=d\r\n";
    while (out.size() + line.size() < length) out += line;
    if (out.size() < length) out += std::u16string(length - out.size() - 1, u'y') + u'\n';
    return out;
}

// A line holding everything that a read can cut, planted across the end of
// the first raw read (half a block of decoded ASCII, as the first read is
// a block of raw bytes) and across the end of the first decoded block, so
// that every byte of it is cut there once. The list must be the one from
// the same text as UTF-8.
TEST(Utf16Extraction, AnythingCutByTheEndOfARead) {
    const std::u16string planted =
        u"0123456789\twe\xD83D\xDE00é\xD800]\tcrystal_type=b\r\n0123456789\tqu\r\n";
    const std::size_t block = listitem::read_block_size;
    const std::size_t raw_edge = block / 2 - 1;  // in units after the mark
    ScratchDir dir;
    for (std::size_t before = 0; before <= planted.size() + 1; ++before) {
        std::u16string units = filler(raw_edge + 1 - before) + planted;
        // The decoded block ends at `block` bytes: count those of the text so far.
        std::size_t decoded = reference_utf16_to_utf8(utf16_bytes(units, false), false).size();
        units += filler(block + 1 - before - decoded) + planted + filler(3000);

        const std::string utf8 = reference_utf16_to_utf8(utf16_bytes(units, false), false);
        // With a grade filter the scan looks for keys; without one, only for line ends.
        const std::string files[] = {utf16_file(units, false), utf16_file(units, true)};
        for (auto [kind, grade] : {std::pair{&weapon, 4}, std::pair{&questitem, 0}}) {
            const std::string want = list_from(dir, utf8, *kind, grade);
            for (bool big_endian : {false, true})
                ASSERT_EQ(list_from(dir, files[big_endian], *kind, grade), want)
                    << before << " units before the end" << (big_endian ? ", big endian" : "")
                    << ", grade " << grade;
        }
    }
}

// Generated item data made UTF-16 gives the list of the 8-bit original,
// with its mark or without.
TEST(Utf16Extraction, GeneratedItemDataOfEveryKindAndGrade) {
    const std::string original = itemgen::generate(5, 1 << 20);
    const std::u16string units = testing_support::widened(original);
    ScratchDir dir;
    const std::string files[] = {utf16_file(units, false), utf16_file(units, true),
                                 utf16_file(units, false).substr(2),
                                 utf16_file(units, true).substr(2)};
    for (const listitem::Kind& kind : listitem::kinds) {
        for (int grade = kind.asks_grade ? -1 : 0; grade <= (kind.asks_grade ? 7 : 0); ++grade) {
            std::string want = list_from(dir, original, kind, grade);
            for (std::size_t i = 0; i < std::size(files); ++i)
                ASSERT_EQ(list_from(dir, files[i], kind, grade), want)
                    << kind.list_file << ", grade " << grade << (i % 2 ? ", big endian" : "")
                    << (i >= 2 ? ", no mark" : "");
        }
    }
}

}  // namespace
