#include "reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "utf16.h"

namespace listitem::reader {

namespace {

// The one buffer every block is read into, with room before it for the
// bytes the scan looks back at and after it for the bytes it may read past
// the end. Its start is on a cache line: the system copies into it much
// faster so.
struct Buffer {
    static constexpr std::size_t align = 64;
    static constexpr std::size_t before = align;
    static_assert(before >= scan::reach_before);

    std::size_t size;
    std::unique_ptr<char[]> memory;
    char* data;

    explicit Buffer(std::size_t bytes)
        : size(bytes), memory(new char[before + bytes + scan::reach_after + align]) {
        auto address = reinterpret_cast<std::uintptr_t>(memory.get()) + before;
        data = memory.get() + (before + (align - address % align) % align);
        // Before the first block, the scan sees bytes that start no key.
        std::memset(data - before, 0, before);
    }
};

// As much of a small file's size as a block needs: a page more than the
// file, so that its end is seen by the same read.
std::size_t block_for(std::uint64_t size_hint) {
    constexpr std::uint64_t page = 4096;
    if (size_hint == 0 || size_hint >= read_block_size) return read_block_size;
    return static_cast<std::size_t>((size_hint / page + 1) * page);
}

struct Filled {
    std::size_t bytes = 0;
    bool at_end = false;
    bool failed = false;
};

// Reads until the buffer is full or the input ends, so that a line
// arriving in short reads (a pipe) is still scanned once. `decoded`:
// UTF-16 input, read through its decoder.
Filled fill(files::File& input, const Buffer& buffer, utf16::Reader* decoded, std::string& reason) {
    Filled got;
    auto read_raw = [&](char* to, std::size_t most) {
        return files::read_some(input, to, most, reason);
    };
    while (got.bytes < buffer.size && !got.at_end && !got.failed) {
        char* to = buffer.data + got.bytes;
        std::size_t room = buffer.size - got.bytes;
        std::ptrdiff_t n = decoded ? decoded->read(to, room, read_raw) : read_raw(to, room);
        got.failed = n < 0;
        got.at_end = n == 0;
        if (n > 0) got.bytes += static_cast<std::size_t>(n);
    }
    // The scan may look this far past the end.
    std::memset(buffer.data + got.bytes, 0, scan::reach_after);
    return got;
}

// A UTF-8 mark would shift the first line's columns: the bytes it takes.
std::size_t utf8_mark_length(std::string_view head) {
    return head.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

}  // namespace

ReadEnd read_input(files::File& input, LineScanner& scanner, std::string& reason) {
    Buffer buffer(block_for(files::size_hint(input)));
    std::optional<utf16::Reader> utf16;
    for (bool first = true;; first = false) {
        Filled got = fill(input, buffer, utf16 ? &*utf16 : nullptr, reason);
        std::string_view bytes(buffer.data, got.bytes);
        if (first && !got.failed) {
            // Here raw bytes become the bytes the scan sees: a UTF-16 file
            // is decoded to UTF-8 as it is read, from its first block on,
            // and only its own mark is skipped (a U+FEFF after it is a
            // character).
            if (auto order = utf16::byte_order_mark(bytes)) {
                utf16.emplace(*order, bytes.substr(2), buffer.size);
                got = fill(input, buffer, &*utf16, reason);
                bytes = std::string_view(buffer.data, got.bytes);
            } else {
                bytes.remove_prefix(utf8_mark_length(bytes));
            }
        }
        if (got.failed) return ReadEnd::read_failed;
        char* const at = buffer.data + (bytes.data() - buffer.data);
        // The seam between blocks: the reach_before bytes in front of `at`
        // are the input's bytes before it (none at the start), so the scan
        // marks a key cut by the edge whole, once, here.
        if (first) std::memset(at - scan::reach_before, 0, scan::reach_before);
        for (std::size_t done = 0; done < bytes.size(); done += LineScanner::window)
            if (!scanner.take_window(at + done, std::min(LineScanner::window, bytes.size() - done)))
                return ReadEnd::stopped;
        if (got.at_end) return ReadEnd::all_read;
        // ... and for the next block they are the last of these, or of
        // these and the ones before them when this block is shorter.
        std::memmove(buffer.data - scan::reach_before, at + bytes.size() - scan::reach_before,
                     scan::reach_before);
    }
}

}  // namespace listitem::reader
