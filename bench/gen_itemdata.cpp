// gen-itemdata SIZE [SEED]: writes SIZE bytes of generated item data to
// standard output. SIZE may end in K, M or G (powers of 1024).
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

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 0;
    std::uint64_t seed = 1;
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
