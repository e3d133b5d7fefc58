#include "itemgen.h"

#include <array>
#include <charconv>

#include "items.h"

namespace itemgen {

namespace {

// splitmix64: tiny, fast, and the same everywhere, unlike <random>'s
// distributions.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be 0, as it is the divisor.
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
    bool percent(unsigned p) { return below(100) < p; }
};

void append_number(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
    // error code needs no check.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_word(std::string& out, Random& random, unsigned min, unsigned max) {
    // Both bounds are included: 4 and 12 give 4 plus a draw from 0 to 8.
    unsigned length = min + random.below(max - min + 1);
    for (unsigned i = 0; i < length; ++i)
        out += static_cast<char>('a' + random.below(26));
}

// Field names as item files have them. The "cr..." ones are decoys: they
// begin like the grade key, but "t" and "=" are not both where the key
// needs them.
constexpr std::array<std::string_view, 24> field_names{
    "weight", "price", "material", "body_part", "attack_range", "damage_range",
    "random_damage", "soulshot_count", "spiritshot_count", "physical_damage",
    "magical_damage", "attack_speed", "reuse_delay", "durability", "enchant_enable",
    "icon", "default_action", "initial_count", "is_tradable", "is_dropable",
    "crystal_count", "critical", "crystal_type_bonus", "craft_tier"};

// pick_kind chooses by position, so a new order here would move the shares to other words.
constexpr std::array<std::string_view, 5> kind_words{"weapon", "armor", "etcitem",
                                                     "accessary", "questitem"};

std::string_view pick_kind(Random& random) {
    unsigned roll = random.below(100);  // 25/30/35/5/5
    if (roll < 25) return kind_words[0];
    if (roll < 55) return kind_words[1];
    if (roll < 90) return kind_words[2];
    if (roll < 95) return kind_words[3];
    return kind_words[4];
}

// The caller has already spent `id`, so a short line leaves a gap in the numbers.
void append_line(std::string& out, Random& random, std::uint64_t id) {
    if (random.percent(1)) {  // short: empty, or a few bytes of comment
        if (random.percent(50)) out += "// ";
        out += "\r\n";
        return;
    }
    out += "item_begin\t";  // 11 bytes: the kind word starts at column 11
    out += pick_kind(random);
    out += '\t';
    append_number(out, id);
    out += "\t[";
    append_word(out, random, 4, 12);
    out += '_';
    append_word(out, random, 3, 10);
    out += ']';
    unsigned fields = 20 + random.below(51);
    // The key falls in the middle third: 20 fields give places 6 to 11, 70 give 23 to 45. The
    // other 5% get `fields`, which the loop never reaches, so those lines have no key.
    unsigned grade_at = random.percent(95) ? fields / 3 + random.below(fields / 3) : fields;
    for (unsigned field = 0; field < fields; ++field) {
        out += '\t';
        if (field == grade_at) {
            static constexpr std::array<std::string_view, 7> values{
                "none", "d", "c", "b", "a", "s", "unknown"};
            out += "crystal_type=";
            out += values[random.below(7)];
            continue;
        }
        out += field_names[random.below(field_names.size())];
        out += '=';
        if (random.percent(70)) {
            append_number(out, random.next() % 100000);
        } else {
            out += '[';
            append_word(out, random, 2, 16);
            out += ']';
        }
    }
    out += "\titem_end\r\n";
}

}  // namespace

void generate(std::uint64_t seed, std::uint64_t size,
              const std::function<void(std::string_view)>& sink) {
    constexpr std::size_t piece = 1 << 20;
    Random random{seed};
    std::string out;
    // The last line may run past `piece`. Its fields take at most 70 times 38 bytes, 2660, so the
    // spare room saves a reallocation.
    out.reserve(piece + 8192);
    std::uint64_t id = 1;
    while (size > 0) {
        while (out.size() < piece) append_line(out, random, id++);
        // Compared in 64 bits before the cast, so a size too big for size_t is not cut short.
        std::size_t give = size < out.size() ? static_cast<std::size_t>(size) : out.size();
        // The view ends with this call, since the buffer is cleared and refilled; a sink must copy
        // what it keeps.
        sink(std::string_view(out).substr(0, give));
        size -= give;
        out.clear();
    }
}

std::string generate(std::uint64_t seed, std::uint64_t size) {
    std::string all;
    all.reserve(static_cast<std::size_t>(size));
    generate(seed, size, [&](std::string_view piece) { all += piece; });
    return all;
}

}  // namespace itemgen

namespace itemgen {

namespace {

// One byte of filler: mostly plain, sometimes one the rules or a kernel
// could mistake for something.
char filler(Random& random) {
    // The rules' bytes and their other case, bytes one bit from a line
    // feed, the ends of the byte range.
    static constexpr char bytes[] = "crt=]\r\t\x0b\x08\x0e\x02\x1a\x2a\x4a\x8a\x80\xff\x00\x09" "CRT";
    static constexpr std::string_view tricky(bytes, sizeof bytes - 1);
    if (random.percent(80)) return static_cast<char>('d' + random.below(16));
    return tricky[random.below(static_cast<unsigned>(tricky.size()))];
}

void append_filler(std::string& out, Random& random, unsigned most) {
    for (unsigned n = random.below(most + 1); n > 0; --n) out += filler(random);
}

// What follows a key's "=": every grade letter in both cases, and others.
void append_value(std::string& out, Random& random) {
    static constexpr std::string_view others = "0123456789.,;:-_[]=/\t xyzXYZ\x80\xe9\xff";
    const unsigned pick = random.below(100);
    if (pick < 45) {
        out += listitem::grade_letters[random.below(static_cast<unsigned>(listitem::grade_letters.size()))];
    } else if (pick < 60) {
        out += static_cast<char>(
            listitem::grade_letters[random.below(static_cast<unsigned>(listitem::grade_letters.size()))] - 'a' + 'A');
    } else if (pick < 90) {
        out += others[random.below(static_cast<unsigned>(others.size()))];
    }  // else nothing: the line may end right after the "="
}

// A grade key, or one byte or one distance off it, with a value.
void append_key(std::string& out, Random& random) {
    std::string key(listitem::key_equals_at + 1, 'k');
    for (char& c : key) c = filler(random);
    key[0] = listitem::key_c;
    key[listitem::key_r_at] = listitem::key_r;
    key[listitem::key_t_at] = listitem::key_t;
    key[listitem::key_equals_at] = listitem::key_equals;
    const unsigned pick = random.below(100);
    if (pick < 15) {
        // One of its four bytes wrong (upper case, or the next byte).
        constexpr std::size_t at[] = {0, listitem::key_r_at, listitem::key_t_at, listitem::key_equals_at};
        char& c = key[at[random.below(4)]];
        c = random.percent(50) ? static_cast<char>(c ^ 0x20) : static_cast<char>(c + 1);
    } else if (pick < 30) {
        // Its "t" or "=" one place early or late.
        const std::size_t from = random.percent(50) ? listitem::key_t_at : listitem::key_equals_at;
        const std::size_t to = random.percent(50) ? from - 1 : from + 1;
        if (to == key.size()) key += filler(random);
        std::swap(key[from], key[to]);
    }
    out += key;
    append_value(out, random);
}

// The two bytes at the kind column: a kind's code, or a near miss.
void append_code(std::string& out, Random& random) {
    const std::string_view code = listitem::kinds[random.below(listitem::kinds.size())].code;
    const unsigned pick = random.below(100);
    if (pick < 60) {
        out += code;
    } else if (pick < 70) {
        out += code[0];
        out += static_cast<char>(code[1] ^ 0x20);  // the other case
    } else if (pick < 80) {
        out += static_cast<char>(code[0] + 1);
        out += code[1];
    } else if (pick < 88) {
        out += code[1];
        out += code[0];
    } else {
        out += filler(random);
        out += filler(random);
    }
}

void append_line_end(std::string& out, Random& random) {
    const unsigned pick = random.below(100);
    if (pick < 45) out += '\n';
    else if (pick < 90) out += "\r\n";
    else if (pick < 95) out += "\r\r\n";
    else out += "\r\n\n";
}

void append_rule_line(std::string& out, Random& random) {
    const unsigned shape = random.below(100);
    if (shape < 15) {
        // Short, or about as long as a short line: around short_below.
        for (unsigned n = random.below(static_cast<unsigned>(listitem::short_below) + 3); n > 0; --n)
            out += random.percent(10) ? '\r' : filler(random);
        append_line_end(out, random);
        return;
    }
    // The head before the kind column, now and then a byte short or long,
    // or holding a key or a "]" of its own.
    std::string head(listitem::kind_column, 'h');
    for (char& c : head) c = filler(random);
    if (random.percent(10)) head.pop_back();
    else if (random.percent(10)) head += filler(random);
    if (random.percent(5)) head[random.below(static_cast<unsigned>(head.size()))] = ']';
    if (random.percent(10)) {
        // A key that starts before the kind column, often right at the
        // line's start, and runs over it.
        head.clear();
        if (random.percent(50)) append_filler(head, random, 10);
        append_key(head, random);
    }
    out += head;
    if (shape < 20) {
        // Cut inside or right after the code.
        append_code(out, random);
        if (random.percent(50)) out.pop_back();
        append_line_end(out, random);
        return;
    }
    append_code(out, random);
    // The rest: filler, keys (most lines have one, some two), "]"s and lone CRs.
    bool closed = random.percent(15);
    if (closed) out += ']';
    for (unsigned pieces = random.below(7); pieces > 0; --pieces) {
        const unsigned pick = random.below(100);
        if (pick < 35) {
            append_filler(out, random, 70);
        } else if (pick < 65) {
            append_key(out, random);
        } else if (pick < 85) {
            out += ']';
        } else if (pick < 92) {
            out += '\r';
        } else {
            for (unsigned n = random.below(4) + 1; n > 0; --n) out += static_cast<char>(0x80 + random.below(128));
        }
    }
    append_line_end(out, random);
}

}  // namespace

std::string rule_pieces(std::uint64_t seed, std::size_t size) {
    Random random{seed};
    std::string out;
    while (out.size() < size) append_rule_line(out, random);
    // Now and then no line end at all after the last line, or a lone CR.
    const unsigned pick = random.below(100);
    if (pick < 20) {
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    } else if (pick < 30) {
        while (!out.empty() && out.back() == '\n') out.pop_back();
    }
    return out;
}

}  // namespace itemgen
