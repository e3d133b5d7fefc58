#include "reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>
#endif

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
    Status read;  // why a read failed
};

// Reads until the buffer is full or the input ends, so that a line
// arriving in short reads (a pipe) is still scanned once. `decoded`:
// UTF-16 input, read through its decoder.
Filled fill(files::File& input, const Buffer& buffer, utf16::Reader* decoded) {
    Filled got;
    auto read_raw = [&](char* to, std::size_t most) -> std::ptrdiff_t {
        std::size_t count = 0;
        got.read = files::read_some(input, to, most, count);
        return got.read.ok() ? static_cast<std::ptrdiff_t>(count) : -1;
    };
    while (got.bytes < buffer.size && !got.at_end && got.read.ok()) {
        char* to = buffer.data + got.bytes;
        std::size_t room = buffer.size - got.bytes;
        std::ptrdiff_t n = decoded ? decoded->read(to, room, read_raw) : read_raw(to, room);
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

// The seam between blocks: the reach_before bytes in front of a block are
// the input's bytes before it, so the scan marks a key cut by the edge
// whole, once. `tail` holds them between one block and the next.
using Tail = std::array<char, scan::reach_before>;

bool scan_block(LineScanner& scanner, char* at, std::size_t size, Tail& tail) {
    std::memcpy(at - scan::reach_before, tail.data(), tail.size());
    for (std::size_t done = 0; done < size; done += LineScanner::window)
        if (!scanner.take_window(at + done, std::min(LineScanner::window, size - done))) return false;
    // The last bytes of this block, or of it and the ones before it when
    // it is shorter: those in front of it are theirs.
    std::memcpy(tail.data(), at + size - scan::reach_before, tail.size());
    return true;
}

#ifndef _WIN32
// The cores this process may run on.
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// Reads from byte `at` of the file until `most` bytes are in the buffer
// or the file ends.
Filled fill_at(const files::File& input, const Buffer& buffer, std::uint64_t at, std::size_t most) {
    Filled got;
    while (got.bytes < most && !got.at_end && got.read.ok()) {
        ssize_t n = ::pread(input.handle, buffer.data + got.bytes, most - got.bytes,
                            static_cast<off_t>(at + got.bytes));
        if (n < 0 && errno == EINTR) continue;
        got.at_end = n == 0;
        if (n > 0) got.bytes += static_cast<std::size_t>(n);
        else if (n < 0) got.read = Status::failure(std::strerror(errno));
    }
    std::memset(buffer.data + got.bytes, 0, scan::reach_after);
    return got;
}

// The file's bytes just before `at` (at least reach_before into it).
Status bytes_before(const files::File& input, std::uint64_t at, Tail& tail) {
    for (std::size_t got = 0; got < tail.size();) {
        ssize_t n = ::pread(input.handle, tail.data() + got, tail.size() - got,
                            static_cast<off_t>(at - tail.size() + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::failure(std::strerror(errno));
        if (n == 0) return Status::failure("the file changed while it was read");
        got += static_cast<std::size_t>(n);
    }
    return {};
}

constexpr std::uint64_t to_the_end = ~std::uint64_t{0};

struct Scanned {
    Status read;
    bool file_ended = false;  // before `to`
};

// Scans the file's bytes from `from` up to `to` (or to_the_end), read at
// their place; `tail` holds the bytes before `from`. Stops early when the
// scanner does (scanner.failed) or `stop` is set.
Scanned scan_range(const files::File& input, std::uint64_t from, std::uint64_t to,
                   const Buffer& buffer, LineScanner& scanner, Tail& tail,
                   const std::atomic<bool>* stop = nullptr) {
    Scanned done;
    for (std::uint64_t at = from; at < to;) {
        const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size, to - at));
        Filled got = fill_at(input, buffer, at, most);
        if (!got.read.ok()) return {got.read, false};
        if (!scan_block(scanner, buffer.data, got.bytes, tail)) return done;
        at += got.bytes;
        if (got.at_end) {
            done.file_ended = true;
            return done;
        }
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return done;
    }
    return done;
}

// A part of a large file, from a line's start up to the next part's, or to
// the end for the last, scanned by a thread of its own into files of its
// own, from its first line that does not depend on the grade before it.
// The calling thread scans the lines before that one itself once the parts
// before are done, and then appends the part's lists to its own.
struct Part {
    std::uint64_t begin = 0;
    std::uint64_t end = to_the_end;
    std::vector<std::unique_ptr<files::File>> files;
    std::vector<std::unique_ptr<ListWriter>> writers;
    std::optional<LineScanner> scanner;
    const files::File* input = nullptr;
    const std::atomic<bool>* stop = nullptr;
    cpu_set_t cores{};  // the process's
    pthread_t thread{};
    bool running = false;
    // Set by the thread, read after it is joined.
    bool independent = false;         // it found where to scan from...
    std::uint64_t independent_at = 0; // ... this byte
    Status read;
    bool file_ended = false;          // before `end`

    // A new thread is started on any core but the calling thread's: there it
    // would wait until the system moved it (measured: up to 2 ms, the time of
    // a part of 8 MiB). Once it runs, it may run anywhere.
    bool start() {
        cpu_set_t away = cores;
        const int here = ::sched_getcpu();
        if (here >= 0 && CPU_COUNT(&away) > 1) CPU_CLR(here, &away);
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0) return false;
        (void)::pthread_attr_setaffinity_np(&attributes, sizeof away, &away);
        running = ::pthread_create(&thread, &attributes, &Part::run, this) == 0;
        ::pthread_attr_destroy(&attributes);
        return running;
    }
    void join() {
        if (running) ::pthread_join(thread, nullptr);
        running = false;
    }

    static void* run(void* self) {
        auto& part = *static_cast<Part*>(self);
        (void)::sched_setaffinity(0, sizeof part.cores, &part.cores);
        try {
            part.scan(*part.input, *part.stop);
        } catch (const std::bad_alloc&) {
            // No buffer: the calling thread scans the part. (Nothing after
            // the buffer allocates.)
            if (part.independent) part.read = Status::failure(std::strerror(ENOMEM));
        }
        return nullptr;
    }

    void scan(const files::File& input, const std::atomic<bool>& stop) {
        Buffer buffer(read_block_size);
        Tail tail{};
        if (Status before = bytes_before(input, begin, tail); !before.ok()) {
            read = before;
            return;
        }
        std::memcpy(buffer.data - scan::reach_before, tail.data(), tail.size());
        const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size, end - begin));
        Filled got = fill_at(input, buffer, begin, most);
        if (!got.read.ok()) {
            read = got.read;
            return;
        }
        const std::optional<std::size_t> own = scanner->independent_from(
            buffer.data, std::min(got.bytes, split_plan().independent_within));
        if (!own) return;  // the calling thread scans it all
        const std::size_t from = *own;
        independent = true;
        independent_at = begin + from;
        std::memcpy(tail.data(), buffer.data + from - scan::reach_before, tail.size());
        if (!scan_block(*scanner, buffer.data + from, got.bytes - from, tail)) return;
        if (got.at_end) {
            file_ended = true;
        } else {
            Scanned rest = scan_range(input, begin + got.bytes, end, buffer, *scanner, tail, &stop);
            read = rest.read;
            file_ended = rest.file_ended;
            if (!read.ok() || scanner->failed != nullptr) return;
        }
        // A part ends at a line's start, but for the input's last.
        if (!scanner->end_input()) return;
        for (auto& writer : writers) {
            if (Status flushed = writer->flush(); !flushed.ok()) {
                scanner->failed = writer.get();
                scanner->failure = flushed;
                return;
            }
        }
    }
};

// The parts of a file after its first `done` bytes, cut where lines start;
// each of the threads stops at its next block once `stop` is set.
class Parts {
public:
    Parts(const files::File& input, std::uint64_t done, std::uint64_t size, unsigned count,
          const Buffer& buffer, LineScanner& first, const ScratchFiles& scratch)
        : input_(input) {
        std::vector<std::uint64_t> starts{done};
        for (unsigned k = 1; k < count; ++k) {
            const std::uint64_t nominal = done + (size - done) / count * k;
            if (nominal <= starts.back()) continue;
            std::optional<std::uint64_t> line = line_start_from(nominal, buffer);
            if (!line || *line >= size) break;
            if (*line > starts.back()) starts.push_back(*line);
        }
        try {
            for (std::size_t k = 1; k < starts.size(); ++k) {
                auto& part = parts_.emplace_back(std::make_unique<Part>());
                part->begin = starts[k];
                part->end = k + 1 < starts.size() ? starts[k + 1] : to_the_end;
            }
        } catch (const std::bad_alloc&) {
            parts_.clear();  // the calling thread scans it all
            return;
        }
        first_end_ = starts.size() > 1 ? starts[1] : to_the_end;
        cpu_set_t cores;
        CPU_ZERO(&cores);
        if (::sched_getaffinity(0, sizeof cores, &cores) != 0) CPU_SET(0, &cores);
        files::QuietThreads quiet;  // interrupts go to the calling thread alone
        for (auto& part : parts_) {
            // A part without its files or its thread is the calling thread's.
            try {
                if (!open_lists(*part, first, scratch)) continue;
            } catch (const std::bad_alloc&) {
                continue;
            }
            part->input = &input_;
            part->stop = &stop_;
            part->cores = cores;
            (void)part->start();
        }
    }
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() {
        stop_.store(true);
        for (auto& part : parts_) part->join();
    }

    // Where the calling thread's own part ends.
    std::uint64_t first_end() const { return first_end_; }
    std::size_t count() const { return parts_.size(); }
    // Part k (from 0, the one after the calling thread's), once done.
    Part& done(std::size_t k) {
        Part& part = *parts_[k];
        part.join();
        return part;
    }

private:
    // The start of the first line from byte `nominal` on, looked for in
    // the buffer's size from there: a page first, as lines are mostly short.
    std::optional<std::uint64_t> line_start_from(std::uint64_t nominal, const Buffer& buffer) const {
        std::uint64_t at = nominal - 1;
        for (std::size_t seen = 0, most = 4096; seen < buffer.size; most = buffer.size - seen) {
            Filled got = fill_at(input_, buffer, at, most);
            if (!got.read.ok()) return std::nullopt;
            if (const void* feed = std::memchr(buffer.data, '\n', got.bytes))
                return at + static_cast<std::uint64_t>(static_cast<const char*>(feed) - buffer.data) + 1;
            if (got.at_end) return std::nullopt;
            at += got.bytes;
            seen += got.bytes;
        }
        return std::nullopt;
    }

    static bool open_lists(Part& part, const LineScanner& first, const ScratchFiles& scratch) {
        std::vector<ListWriter*> writers;
        for (std::size_t i = 0; i < first.list_count(); ++i) {
            auto& file = part.files.emplace_back(std::make_unique<files::File>());
            if (!scratch(i, *file).ok()) return false;
            writers.push_back(part.writers.emplace_back(std::make_unique<ListWriter>(*file)).get());
        }
        part.scanner.emplace(first, std::move(writers));
        return true;
    }

    const files::File& input_;
    std::vector<std::unique_ptr<Part>> parts_;
    std::uint64_t first_end_ = to_the_end;
    std::atomic<bool> stop_{false};
};

constexpr unsigned most_parts = 4;

// How many parts a file of `size` bytes is scanned in: one where more
// would not pay (a thread takes a millisecond or two to get going on a
// core of its own, and parts of less than about 8 MiB gained nothing).
unsigned parts_for(std::uint64_t size) {
    const SplitPlan& plan = split_plan();
    if (size == 0 || size < plan.from_size) return 1;
    if (plan.parts != 0) return plan.parts;
    const auto by_size = static_cast<unsigned>(
        std::clamp<std::uint64_t>(size / plan.part_size, 2, most_parts));
    return std::min(usable_cores(), by_size);
}

// The file from byte `done` on, in parts (see Part): the calling thread
// scans the first, then each part's first lines and appends its lists.
Status scan_in_parts(const files::File& input, std::uint64_t done, std::uint64_t size,
                     unsigned count, const Buffer& buffer, LineScanner& scanner, Tail& tail,
                     const ScratchFiles& scratch) {
    Parts parts(input, done, size, count, buffer, scanner, scratch);
    Scanned first = scan_range(input, done, parts.first_end(), buffer, scanner, tail);
    if (!first.read.ok() || first.file_ended || scanner.failed != nullptr) return first.read;
    for (std::size_t k = 0; k < parts.count(); ++k) {
        Part& part = parts.done(k);
        if (!part.read.ok()) return part.read;
        const std::uint64_t own_from = part.independent ? part.independent_at : part.end;
        if (Status before = bytes_before(input, part.begin, tail); !before.ok()) return before;
        Scanned lines = scan_range(input, part.begin, own_from, buffer, scanner, tail);
        if (!lines.read.ok() || lines.file_ended || scanner.failed != nullptr) return lines.read;
        if (!part.independent) continue;
        if (!scanner.take_part(*part.scanner) || part.file_ended) return {};
    }
    return {};
}
#endif

}  // namespace

SplitPlan& split_plan() {
    static SplitPlan plan;
    return plan;
}

Status read_input(files::File& input, LineScanner& scanner, const ScratchFiles* scratch) {
    const std::uint64_t size = files::size_hint(input);
    Buffer buffer(block_for(size));
    std::optional<utf16::Reader> utf16;
    Tail tail{};  // before the first block, bytes that start no key
    for (bool first = true;; first = false) {
        Filled got = fill(input, buffer, utf16 ? &*utf16 : nullptr);
        std::string_view bytes(buffer.data, got.bytes);
        if (first && got.read.ok()) {
            // Here raw bytes become the bytes the scan sees: a UTF-16 file
            // is decoded to UTF-8 as it is read, from its first block on,
            // and only its own mark is skipped (a U+FEFF after it is a
            // character).
            if (auto order = utf16::byte_order_mark(bytes)) {
                utf16.emplace(*order, bytes.substr(2), buffer.size);
                got = fill(input, buffer, &*utf16);
                bytes = std::string_view(buffer.data, got.bytes);
            } else {
                bytes.remove_prefix(utf8_mark_length(bytes));
            }
        }
        if (!got.read.ok()) return got.read;
        char* const at = buffer.data + (bytes.data() - buffer.data);
        if (!scan_block(scanner, at, bytes.size(), tail) || got.at_end) return {};
#ifndef _WIN32
        // Decoding goes from one byte to the next, so it stays in order.
        if (first && !utf16 && scratch != nullptr && got.bytes == buffer.size && size > got.bytes) {
            if (unsigned count = parts_for(size); count > 1)
                return scan_in_parts(input, got.bytes, size, count, buffer, scanner, tail, *scratch);
        }
#else
        (void)scratch;
#endif
    }
}

}  // namespace listitem::reader
