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

void append_piece(const std::string& shape, std::string& out, std::uint64_t& id) {
    if (shape == "short") {
        unsigned length = below(12);
        for (unsigned i = 0; i < length; ++i) out += static_cast<char>('a' + below(26));
        out += below(2) ? "\r\n" : "\n";
    } else if (shape == "weapon") {
        char line[64];
        std::snprintf(line, sizeof line, "item_begin\tweapon\t%05u\t[%c]\tcrystal_type=b\r\n",
                      static_cast<unsigned>(id++ % 100000), 'a' + static_cast<int>(below(26)));
        out += line;
    } else {
        if (id++ == 0) out += "item_begin\tweapon\t1\t[one_long_line]";
        static const char* const fields[] = {"\tweight=120", "\tcrystal_count=7", "\tcritical=8",
                                             "\tcraft_tier=2", "\tmaterial=[steel]",
                                             "\tcrystal_type_bonus=3"};
        out += fields[below(6)];
    }
}


// Writes SIZE bytes of SHAPE; false if the output fails.
bool write_shape(const std::string& shape, std::uint64_t size) {
    const std::string last = shape == "oneline" ? "\tcrystal_type=b\titem_end" : "";
    std::string out;
    std::uint64_t id = 0;
    for (std::uint64_t left = size; left > 0;) {
        out.clear();
        while (out.size() < (1u << 20)) append_piece(shape, out, id);
        std::size_t give = left < out.size() ? static_cast<std::size_t>(left) : out.size();
        if (left <= out.size() && !last.empty() && give >= last.size())
            out.replace(give - last.size(), last.size(), last);
        if (std::fwrite(out.data(), 1, give, stdout) != give) return false;
        left -= give;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 0;
    std::uint64_t seed = 1;
    const std::string shape = argc == 3 ? argv[1] : "";
    if (shape == "short" || shape == "weapon" || shape == "oneline") {
        if (!parse_size(argv[2], size)) {
            std::fprintf(stderr, "usage: gen-itemdata short|weapon|oneline SIZE[K|M|G] > itemdata.txt\n");
            return 2;
        }
        if (!write_shape(shape, size) || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "gen-itemdata: cannot write: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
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
    if (!ok || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "gen-itemdata: cannot write: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
