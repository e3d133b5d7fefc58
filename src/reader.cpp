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

#include "forms.h"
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
std::size_t block_size_for(std::uint64_t size_hint) {
    constexpr std::uint64_t page = 4096;
    if (size_hint == 0 || size_hint >= read_block_size) return read_block_size;
    return static_cast<std::size_t>((size_hint / page + 1) * page);
}

struct Filled {
    std::size_t bytes = 0;
    bool at_end = false;  // of the input, or of the part of it read
    Status read;          // why a read failed
};

constexpr std::uint64_t to_the_end = ~std::uint64_t{0};

// The input's bytes as the scan sees them: raw bytes read at the file's
// position or (POSIX) at their place from `at`, up to byte `end` of the
// file, decoded to UTF-8 for a UTF-16 file.
struct Source {
    files::File* input;
    bool placed = false;
    std::uint64_t at = 0;  // the next raw byte's place in the file
    std::uint64_t end = to_the_end;
    utf16::Reader* decoded = nullptr;
    bool file_ended = false;  // the file's end was read, before `end`

    // Reads until the buffer is full or the input ends, so that a line
    // arriving in short reads (a pipe) is still scanned once.
    Filled fill(const Buffer& buffer) {
        Filled got;
        auto read_raw = [&](char* to, std::size_t most) -> std::ptrdiff_t {
            most = static_cast<std::size_t>(std::min<std::uint64_t>(most, end - at));
            if (most == 0) return 0;
            std::size_t count = 0;
            got.read = placed ? read_at(to, most, count) : files::read_some(*input, to, most, count);
            if (!got.read.ok()) return -1;
            file_ended = count == 0;
            at += count;
            return static_cast<std::ptrdiff_t>(count);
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

private:
    Status read_at(char* to, std::size_t most, std::size_t& count) const {
#ifndef _WIN32
        ssize_t n;
        do n = ::pread(input->handle(), to, most, static_cast<off_t>(at));
        while (n < 0 && errno == EINTR);
        if (n < 0) return Status::failure(std::strerror(errno));
        count = static_cast<std::size_t>(n);
        return {};
#else
        (void)to, (void)most, (void)count;
        return Status::failure("no reads at a place here");
#endif
    }
};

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
// The cores this process may run on (the first alone, where the system
// does not say).
cpu_set_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        CPU_ZERO(&set);
        CPU_SET(0, &set);
    }
    return set;
}

// How many parts a file is scanned in (see split_for), and the cores their
// threads may run on, read once for both.
struct Split {
    unsigned count = 1;
    cpu_set_t cores{};
};

// Scans what `source` gives until it ends; `tail` holds the bytes before.
// Stops early when the scanner does (scanner.failed) or `stop` is set.
Status scan_source(Source& source, const Buffer& buffer, LineScanner& scanner, Tail& tail,
                   const std::atomic<bool>* stop = nullptr) {
    for (;;) {
        Filled got = source.fill(buffer);
        if (!got.read.ok()) return got.read;
        if (!scan_block(scanner, buffer.data, got.bytes, tail) || got.at_end) return {};
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return {};
    }
}

// The input from byte `begin` (a line's start) up to `end`, read at its
// place, into a buffer of its own.
struct Reading {
    Buffer buffer{read_block_size};
    std::optional<utf16::Reader> decoded;
    Source source;
    Reading(files::File* input, std::uint64_t begin, std::uint64_t end,
            std::optional<utf16::ByteOrder> order)
        : source{input, true, begin, end} {
        if (order) {
            decoded.emplace(*order, std::string_view(), read_block_size, chosen_forms().decode);
            source.decoded = &*decoded;
        }
    }
};

// A part of a large file, from a line's start up to the next part's, or to
// the end for the last, scanned by a thread of its own into files of its
// own, from its first line that does not depend on the grade before it.
// The calling thread scans the lines before that one itself once the parts
// before are done, and then appends the part's lists to its own. Nothing
// is looked at before a line's start, so a part needs none of the bytes
// before it.
struct Part {
    std::uint64_t begin = 0;
    std::uint64_t end = to_the_end;
    std::optional<utf16::ByteOrder> order;  // a UTF-16 file's
    // Each list's part: a scratch file and the writer that fills it.
    struct List {
        files::File file;
        ListWriter writer{file};
    };
    std::vector<std::unique_ptr<List>> lists;
    std::optional<LineScanner> scanner;
    files::File* input = nullptr;
    const std::atomic<bool>* stop = nullptr;
    cpu_set_t cores{};  // the process's
    pthread_t thread{};
    bool running = false;
    // Set by the thread, read after it is joined.
    bool independent = false;  // it found where to scan from...
    std::string first_lines;   // ... after these, as the scan sees them
    Status read;
    bool file_ended = false;  // before `end`

    // A new thread is started on any core but the calling thread's: there it
    // would wait until the system moved it (measured: up to 2 ms, the time of
    // a part of 8 MiB). Once it runs, it may run anywhere.
    // Where it cannot start, `running` stays false: the calling thread's.
    void start() {
        cpu_set_t away = cores;
        const int here = ::sched_getcpu();
        if (here >= 0 && CPU_COUNT(&away) > 1) CPU_CLR(here, &away);
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0) return;
        (void)::pthread_attr_setaffinity_np(&attributes, sizeof away, &away);
        running = ::pthread_create(&thread, &attributes, &Part::run, this) == 0;
        ::pthread_attr_destroy(&attributes);
    }
    void join() {
        if (running) ::pthread_join(thread, nullptr);
        running = false;
    }
    // Its scratch files closed, which frees their room.
    void close_lists() {
        scanner.reset();
        lists.clear();
    }

    static void* run(void* self) {
        auto& part = *static_cast<Part*>(self);
        (void)::sched_setaffinity(0, sizeof part.cores, &part.cores);
        try {
            part.scan();
        } catch (const std::bad_alloc&) {
            // No buffer: the calling thread scans the part. (Nothing after
            // the buffers allocates but the bytes before, kept first.)
            if (part.independent) part.read = Status::failure(std::strerror(ENOMEM));
        }
        return nullptr;
    }

    void scan() {
        Reading reading(input, begin, end, order);
        const Buffer& buffer = reading.buffer;
        Filled got = reading.source.fill(buffer);
        if (!got.read.ok()) {
            read = got.read;
            return;
        }
        const std::optional<std::size_t> own = scanner->independent_from(
            buffer.data, std::min(got.bytes, split_plan().independent_within));
        if (!own) return;  // the calling thread scans it all
        first_lines.assign(buffer.data, *own);
        independent = true;
        Tail tail;
        std::memcpy(tail.data(), buffer.data + *own - scan::reach_before, tail.size());
        if (!scan_block(*scanner, buffer.data + *own, got.bytes - *own, tail)) return;
        if (!got.at_end) {
            read = scan_source(reading.source, buffer, *scanner, tail, stop);
            if (!read.ok() || scanner->failed != nullptr) return;
        }
        file_ended = reading.source.file_ended;
        // A part ends at a line's start, but for the input's last.
        if (!scanner->end_input()) return;
        for (auto& list : lists) {
            if (Status flushed = list->writer.flush(); !flushed.ok()) {
                scanner->note_failure(list->writer, flushed);
                return;
            }
        }
    }
};

// The parts of a file after what `first` has read, cut where lines start;
// each of the threads stops at its next block once `stop` is set.
class Parts {
public:
    Parts(const Source& first, std::optional<utf16::ByteOrder> order, std::uint64_t size,
          const Split& split, const Buffer& buffer, LineScanner& scanner,
          const ScratchFiles& scratch)
        : input_(first.input), order_(order) {
        const unsigned count = split.count;
        const std::uint64_t done = first.at;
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
                part->order = order;
                part->input = input_;
            }
        } catch (const std::bad_alloc&) {
            parts_.clear();  // the calling thread scans it all
            return;
        }
        first_end_ = starts.size() > 1 ? starts[1] : to_the_end;
        files::QuietThreads quiet;  // interrupts go to the calling thread alone
        for (auto& part : parts_) {
            // A part without its files or its thread is the calling thread's.
            try {
                if (!open_lists(*part, scanner, scratch)) continue;
            } catch (const std::bad_alloc&) {
                continue;
            }
            part->stop = &stop_;
            part->cores = split.cores;
            part->start();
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
    // Part k (from 0, the one after the calling thread's), once its thread is done.
    Part& wait_for(std::size_t k) {
        Part& part = *parts_[k];
        part.join();
        return part;
    }
private:
    // The start of the first line from byte `nominal` on, looked for in
    // the buffer's size from there: a page first, as lines are mostly short.
    // In UTF-16 the line feed is a unit of its own, at an even place.
    std::optional<std::uint64_t> line_start_from(std::uint64_t nominal, const Buffer& buffer) const {
        const std::uint64_t unit = order_ ? 2 : 1;
        std::uint64_t at = (nominal - unit) / unit * unit;
        // The line feed's byte within its unit, and the other byte's place.
        const std::size_t feed_byte = order_ == utf16::ByteOrder::big ? 1 : 0;
        for (std::size_t seen = 0, most = 4096; seen < buffer.size; most = buffer.size - seen) {
            Source source{input_, true, at, at + most};
            Filled got = source.fill(buffer);
            if (!got.read.ok()) return std::nullopt;
            got.bytes = got.bytes / unit * unit;
            for (std::size_t i = feed_byte; i < got.bytes;) {
                const void* hit = std::memchr(buffer.data + i, '\n', got.bytes - i);
                if (hit == nullptr) break;
                const auto feed = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data);
                if (unit == 1) return at + feed + 1;
                if (feed % 2 == feed_byte && buffer.data[feed ^ 1] == '\0') return at + (feed | 1) + 1;
                i = feed + 1;
            }
            if (source.file_ended || got.bytes == 0) return std::nullopt;
            at += got.bytes;
            seen += got.bytes;
        }
        return std::nullopt;
    }

    static bool open_lists(Part& part, const LineScanner& first, const ScratchFiles& scratch) {
        std::vector<LineScanner::List> lists;
        for (const LineScanner::List& list : first.lists()) {
            Part::List& own = *part.lists.emplace_back(std::make_unique<Part::List>());
            if (!scratch(*list.writer, own.file).ok()) return false;
            lists.push_back({list.request, &own.writer});
        }
        part.scanner.emplace(first, std::move(lists));
        return true;
    }

    files::File* input_;
    std::optional<utf16::ByteOrder> order_;
    std::vector<std::unique_ptr<Part>> parts_;
    std::uint64_t first_end_ = to_the_end;
    std::atomic<bool> stop_{false};
};

constexpr unsigned most_parts = 4;

// How many parts a file of `size` bytes is scanned in: one where more
// would not pay. A thread takes a while to get going on a core of its own
// (about 0.1 ms here, more on a busy machine), and so do its scratch files:
// 4 MiB in two parts took longer than in one (1.95 against 1.79 ms), 6 MiB
// the same, 8 MiB less (2.96 against 3.40); 16 MiB in four parts took
// longer than in two.
Split split_for(std::uint64_t size) {
    const SplitPlan& plan = split_plan();
    Split split;
    if (size == 0 || size < plan.from_size) return split;
    split.cores = usable_cores();
    if (plan.parts != 0) {
        split.count = plan.parts;
        return split;
    }
    const auto by_size = static_cast<unsigned>(
        std::clamp<std::uint64_t>(size / plan.part_size, 2, most_parts));
    split.count = std::min(static_cast<unsigned>(CPU_COUNT(&split.cores)), by_size);
    return split;
}

// The input from where `first` is on, in parts (see Part): the calling
// thread scans the first, then each part's first lines and appends its lists.
Status scan_in_parts(Source& first, std::optional<utf16::ByteOrder> order, std::uint64_t size,
                     const Split& split, const Buffer& buffer, LineScanner& scanner, Tail& tail,
                     const ScratchFiles& scratch) {
    Parts parts(first, order, size, split, buffer, scanner, scratch);
    first.end = parts.first_end();
    if (Status read = scan_source(first, buffer, scanner, tail); !read.ok()) return read;
    if (scanner.failed != nullptr || first.file_ended) return {};
    for (std::size_t k = 0; k < parts.count(); ++k) {
        Part& part = parts.wait_for(k);
        if (!part.read.ok()) return part.read;
        Tail none{};
        if (part.independent) {
            std::memcpy(buffer.data, part.first_lines.data(), part.first_lines.size());
            std::memset(buffer.data + part.first_lines.size(), 0, scan::reach_after);
            if (!scan_block(scanner, buffer.data, part.first_lines.size(), none) ||
                !scanner.take_part(*part.scanner))
                return {};
            part.close_lists();  // its room given back at once
            if (part.file_ended) return {};
            continue;
        }
        Reading reading(first.input, part.begin, part.end, order);
        if (Status read = scan_source(reading.source, reading.buffer, scanner, none); !read.ok())
            return read;
        if (scanner.failed != nullptr || reading.source.file_ended) return {};
    }
    return {};
}
#endif

}  // namespace

SplitPlan& split_plan() {
    static SplitPlan plan;
    return plan;
}

namespace {

// The input in order from its start, in parts where it is large (and
// `scratch` given; then `in_parts` is set); `again`: read once already, so
// read at each byte's place; `unmarked`: how text without a mark is read.
Status read_from_start(files::File& input, LineScanner& scanner, const ScratchFiles* scratch,
                       bool again, bool& in_parts, utf16::Unmarked& unmarked) {
    const std::uint64_t size = files::size_hint(input);
    Buffer buffer(block_size_for(size));
    std::optional<utf16::Reader> utf16;
    std::optional<utf16::ByteOrder> order;
    Source source{&input, again};
    Tail tail{};  // before the first block, bytes that start no key
    for (bool first = true;; first = false) {
        Filled got = source.fill(buffer);
        std::string_view bytes(buffer.data, got.bytes);
        if (first && got.read.ok()) {
            // Here raw bytes become the bytes the scan sees: a UTF-16 file
            // is decoded to UTF-8 as it is read, from its first block on,
            // and only its own mark is skipped (a U+FEFF after it is a
            // character).
            const std::optional<utf16::ByteOrder> marked = utf16::byte_order_mark(bytes);
            if (!marked) unmarked = utf16::unmarked_order(bytes);
            if ((order = marked ? marked : unmarked.order)) {
                utf16.emplace(*order, bytes.substr(marked ? 2 : 0), buffer.size, chosen_forms().decode);
                source.decoded = &*utf16;
                got = source.fill(buffer);
                bytes = std::string_view(buffer.data, got.bytes);
            } else {
                bytes.remove_prefix(utf8_mark_length(bytes));
            }
        }
        if (!got.read.ok()) return got.read;
        char* const at = buffer.data + (bytes.data() - buffer.data);
        if (!scan_block(scanner, at, bytes.size(), tail) || got.at_end) return {};
#ifndef _WIN32
        if (first && scratch != nullptr && got.bytes == buffer.size && size > source.at) {
            if (const Split split = split_for(size); split.count > 1) {
                in_parts = true;
                return scan_in_parts(source, order, size, split, buffer, scanner, tail, *scratch);
            }
        }
#else
        (void)scratch, (void)in_parts;
#endif
    }
}

}  // namespace

Status read_input(files::File& input, LineScanner& scanner, const ScratchFiles* scratch,
                  utf16::Unmarked* unmarked) {
    bool in_parts = false;
    utf16::Unmarked seen;
    if (unmarked == nullptr) unmarked = &seen;
    Status read = read_from_start(input, scanner, scratch, false, in_parts, *unmarked);
    if (!read.ok() || scanner.failed == nullptr || !in_parts) return read;
    // A list could not be written while the parts were scanned: on a disk
    // nearly full, their scratch files and the entries each thread holds
    // until its line's grade is known may have taken the room the lists
    // need. Once more from the start, by one thread alone, which needs no
    // more room than one thread does.
    if (!scanner.start_over()) return {};
    return read_from_start(input, scanner, nullptr, true, in_parts, *unmarked);
}

}  // namespace listitem::reader
