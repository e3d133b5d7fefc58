// gen-itemdata SIZE [SEED]: writes SIZE bytes of generated item data to
// standard output. SIZE may end in K, M or G (powers of 1024).
// gen-itemdata SHAPE SIZE: item data of one extreme shape, for the benchmarks:
//   short   lines of 0 to 11 bytes (blank entries only)
//   weapon  44-byte weapon lines of grade b, each one an entry
//   oneline a single line without a line feed: an item line whose fields
//           go on and on, with decoys of the grade key and the key last
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "itemgen.h"

namespace {

bool parse_size(const char* text, std::uint64_t& size) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text) return false;
    std::string unit(end);
    int shift = unit.empty() ? 0 : unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
    if (shift < 0 || value > (UINT64_MAX >> shift)) return false;
    size = value << shift;
    return true;
}

// The extreme shapes: cheap pseudo-random numbers are plenty here.
std::uint64_t state = 0x9E3779B97F4A7C15ull;
unsigned below(unsigned n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<unsigned>(state % n);
}

// One piece of each shape; `pieces` counts those written before it.
void short_piece(std::string& out, std::uint64_t&) {
    unsigned length = below(12);
    for (unsigned i = 0; i < length; ++i) out += static_cast<char>('a' + below(26));
    out += below(2) ? "\r\n" : "\n";
}

void weapon_piece(std::string& out, std::uint64_t& pieces) {
    char line[64];
    std::snprintf(line, sizeof line, "item_begin\tweapon\t%05u\t[%c]\tcrystal_type=b\r\n",
                  static_cast<unsigned>(pieces++ % 100000), 'a' + static_cast<int>(below(26)));
    out += line;
}

void oneline_piece(std::string& out, std::uint64_t& pieces) {
    if (pieces++ == 0) out += "item_begin\tweapon\t1\t[one_long_line]";
    static const char* const fields[] = {"\tweight=120", "\tcrystal_count=7", "\tcritical=8",
                                         "\tcraft_tier=2", "\tmaterial=[steel]",
                                         "\tcrystal_type_bonus=3"};
    out += fields[below(6)];
}

struct Shape {
    std::string_view name;
    void (*piece)(std::string& out, std::uint64_t& pieces);
    std::string_view last;  // what the output ends in
};

constexpr Shape shapes[] = {
    {"short", short_piece, ""},
    {"weapon", weapon_piece, ""},
    {"oneline", oneline_piece, "\tcrystal_type=b\titem_end"},
};

// Writes SIZE bytes of `shape`; false if the output fails.
bool write_shape(const Shape& shape, std::uint64_t size) {
    std::string out;
    std::uint64_t pieces = 0;
    for (std::uint64_t left = size; left > 0;) {
        out.clear();
        while (out.size() < (1u << 20)) shape.piece(out, pieces);
        std::size_t give = left < out.size() ? static_cast<std::size_t>(left) : out.size();
        if (left <= out.size() && !shape.last.empty() && give >= shape.last.size())
            out.replace(give - shape.last.size(), shape.last.size(), shape.last);
        if (std::fwrite(out.data(), 1, give, stdout) != give) return false;
        left -= give;
    }
    return true;
}

int cannot_write() {
    std::fprintf(stderr, "gen-itemdata: cannot write: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 0;
    std::uint64_t seed = 1;
    if (argc == 3) {
        for (const Shape& shape : shapes) {
            if (shape.name != argv[1]) continue;
            if (!parse_size(argv[2], size)) {
                std::fprintf(stderr, "usage: gen-itemdata short|weapon|oneline SIZE[K|M|G] > itemdata.txt\n");
                return 2;
            }
            return write_shape(shape, size) && std::fflush(stdout) == 0 ? 0 : cannot_write();
        }
    }
    if (argc < 2 || argc > 3 || !parse_size(argv[1], size) ||
        (argc == 3 && !parse_size(argv[2], seed))) {
        std::fprintf(stderr, "usage: gen-itemdata SIZE[K|M|G] [SEED] > itemdata.txt\n");
        return 2;
    }
    bool ok = true;
    itemgen::generate(seed, size, [&](std::string_view piece) {
        if (ok && std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) ok = false;
    });
    return ok && std::fflush(stdout) == 0 ? 0 : cannot_write();
}
