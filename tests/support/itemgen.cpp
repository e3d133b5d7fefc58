/*
 * Writes made-up item lines from a seed, then hands them on in pieces. One Random passes by
 * reference through the helpers, and each draw moves its state on, so adding, dropping or
 * reordering a draw changes the bytes that follow. The streaming generate fills a buffer with
 * whole lines, cuts it if needed and gives it to the sink; the string form collects those pieces.
 */
#include "itemgen.h"

#include <array>
#include <charconv>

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
