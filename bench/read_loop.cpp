// read-loop FILE: reads FILE to its end with read() into one buffer, the
// floor under any tool that reads its input: the same block size and
// alignment as list-item's reader.
#include <cstdio>
#include <memory>

#include "files.h"
#include "reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read-loop FILE\n");
        return 2;
    }
    listitem::files::File file;
    if (listitem::Status opened = listitem::files::open_for_reading(argv[1], file); !opened.ok()) {
        std::fprintf(stderr, "read-loop: %s\n", opened.why().c_str());
        return 1;
    }
    const std::size_t size = listitem::read_block_size;
    std::unique_ptr<char[]> memory(new char[size + 64]);
    char* buffer = memory.get() + (64 - reinterpret_cast<std::uintptr_t>(memory.get()) % 64) % 64;
    unsigned long long total = 0;
    for (;;) {
        std::size_t got = 0;
        listitem::Status read = listitem::files::read_some(file, buffer, size, got);
        if (!read.ok()) {
            std::fprintf(stderr, "read-loop: %s\n", read.why().c_str());
            return 1;
        }
        if (got == 0) break;
        total += got;
    }
    std::printf("%llu\n", total);
    return 0;
}
