// read-loop [--lines [CODE]] FILE: the floor under a one-thread scan of
// FILE. It reads FILE to its end with read() into one buffer, the same
// block size and alignment as list-item's reader; with --lines it also
// finds each line feed with memchr, as the scan does on long lines; with a
// kind code (such as "we") it also looks for the first grade key of each
// line of that kind with the scan's own key search. It lists nothing and
// ignores lines cut by a block's edge: what is left is the least work
// that a selection by grade needs.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "files.h"
#include "forms.h"
#include "items.h"
#include "reader.h"
#include "scan.h"

int main(int argc, char** argv) {
    bool lines = false;
    std::string_view code;
    int at = 1;
    if (at < argc && std::string_view(argv[at]) == "--lines") {
        lines = true;
        ++at;
        if (at + 1 < argc) code = argv[at++];
    }
    if (at + 1 != argc || (!code.empty() && code.size() != 2)) {
        std::fprintf(stderr, "usage: read-loop [--lines [CODE]] FILE\n");
        return 2;
    }
    listitem::files::File file;
    if (listitem::Status opened = listitem::files::open_for_reading(argv[at], file); !opened.ok()) {
        std::fprintf(stderr, "read-loop: %s\n", opened.why().c_str());
        return 1;
    }
    const std::size_t size = listitem::read_block_size;
    constexpr std::size_t before = 64;  // the key search looks back this far at most
    static_assert(before >= listitem::scan::reach_before);
    std::unique_ptr<char[]> memory(new char[before + size + listitem::scan::reach_after + 64]());
    char* buffer = memory.get() + before;
    buffer += (64 - reinterpret_cast<std::uintptr_t>(buffer) % 64) % 64;
    const listitem::scan::KeyFinder find_key = listitem::scan::chosen_key_finder();
    unsigned long long total = 0, feeds = 0, keys = 0;
    for (;;) {
        std::size_t got = 0;
        listitem::Status read = listitem::files::read_some(file, buffer, size, got);
        if (!read.ok()) {
            std::fprintf(stderr, "read-loop: %s\n", read.why().c_str());
            return 1;
        }
        if (got == 0) break;
        total += got;
        if (!lines) continue;
        std::memset(buffer + got, 0, listitem::scan::reach_after);
        std::size_t begin = 0;
        for (const void* hit; (hit = std::memchr(buffer + begin, '\n', got - begin)) != nullptr;) {
            const auto feed = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer);
            ++feeds;
            if (!code.empty() && feed - begin > listitem::key_equals_at &&
                std::string_view(buffer + begin + listitem::kind_column, 2) == code &&
                find_key(buffer, begin + listitem::key_equals_at, feed) != feed)
                ++keys;
            begin = feed + 1;
        }
    }
    if (lines)
        std::printf("%llu %llu %llu\n", total, feeds, keys);
    else
        std::printf("%llu\n", total);
    return 0;
}
