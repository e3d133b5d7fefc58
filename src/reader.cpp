#include "reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#ifndef _WIN32
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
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

// A block read at its place in the file by a read-ahead thread.
struct Slot {
    Buffer buffer{read_block_size};
    std::size_t bytes = 0;
    bool at_end = false;
    Status read;  // why a read failed

    // Reads until the block is full or the file ends, from byte `at`.
    void fill_at(const files::File& input, std::uint64_t at) {
        bytes = 0;
        at_end = false;
        read = {};
        while (bytes < buffer.size && !at_end && read.ok()) {
            ssize_t n = ::pread(input.handle, buffer.data + bytes, buffer.size - bytes,
                                static_cast<off_t>(at + bytes));
            if (n < 0 && errno == EINTR) continue;
            at_end = n == 0;
            if (n > 0) bytes += static_cast<std::size_t>(n);
            else if (n < 0) read = Status::failure(std::strerror(errno));
        }
        std::memset(buffer.data + bytes, 0, scan::reach_after);
    }
};

constexpr unsigned most_readers = 3;

// Waits until `ready()`: first a short spin of `spins` (the scan's: a
// block takes a fraction of a millisecond to read, and waking a sleeping
// thread about as long), then asleep on `wake` (whoever makes it ready
// calls notify() after).
struct Waiter {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<int> sleeping{0};

    // Returns whether it had to sleep.
    template <typename Ready>
    bool wait(int spins, Ready ready) {
        for (int spin = 0; spin < spins; ++spin) {
            if (ready()) return false;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        std::unique_lock<std::mutex> lock(mutex);
        ++sleeping;
        while (!ready()) wake.wait(lock);
        --sleeping;
        return true;
    }
    // After what wait() looks at has changed (by a store in full order:
    // seen either by ready() or by this look at `sleeping`).
    void notify() {
        if (sleeping.load() == 0) return;
        std::lock_guard<std::mutex> lock(mutex);
        wake.notify_all();
    }
};

// The blocks of a file from byte `base` on, in order: thread i of N reads
// blocks i, i + N, ... into its slots while the scan works on an earlier
// one. Nothing after the first block that ends the file or fails is read.
class ReadAheadBlocks {
public:
    ReadAheadBlocks(const files::File& input, std::uint64_t base, unsigned readers)
        : input_(input), base_(base), readers_(readers) {
        for (auto& held : holds_) held.store(none);
        try {
            for (unsigned i = 0; i < slots_per_reader * readers; ++i)
                slots_.push_back(std::make_unique<Slot>());
            // Interrupts go to the thread that handles them, never to a reader.
            files::QuietThreads quiet;
            try {
                for (unsigned i = 0; i < readers; ++i) threads_.emplace_back([this, i] { read(i); });
            } catch (const std::system_error&) {
                stop();
            }
        } catch (const std::bad_alloc&) {
            // No memory for the slots: read as the scan goes.
        }
    }
    ReadAheadBlocks(const ReadAheadBlocks&) = delete;
    ReadAheadBlocks& operator=(const ReadAheadBlocks&) = delete;
    ~ReadAheadBlocks() { stop(); }

    // Blocks handed to the scan so far.
    std::uint64_t taken() const { return taken_; }
    // The readers keep the scan waiting: the machine has no cores to spare
    // for them after all (on a busy machine they made a run up to twice as
    // slow as reading in the scan's thread).
    bool lagging() const {
        return (stop_after_ != 0 && taken_ >= stop_after_) || (taken_ >= 64 && slept_ * 32 > taken_);
    }

    bool started() const { return !threads_.empty(); }

    // The next block; the one before may be reused from now on.
    Slot& next() {
        released_.store(taken_);
        readers_wait_.notify();
        auto& holds = holds_[taken_ % slots_.size()];
        const bool slept = scan_waits_.wait(4000, [&] { return holds.load() == taken_; });
        // Until the slots are full for the first time, the readers have just started.
        if (taken_ >= slots_.size()) slept_ += slept ? 1 : 0;
        return *slots_[taken_++ % slots_.size()];
    }


private:
    static constexpr std::uint64_t none = ~std::uint64_t{0};
    static constexpr unsigned slots_per_reader = 4;

    void stop() {
        stopping_.store(true);
        readers_wait_.notify();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    void read(unsigned first) {
        for (std::uint64_t k = first;; k += readers_) {
            readers_wait_.wait(0, [&] {
                return stopping_.load() || k >= last_.load() || k < released_.load() + slots_.size();
            });
            if (stopping_.load() || k >= last_.load()) return;
            const std::size_t at = k % slots_.size();
            Slot& slot = *slots_[at];
            slot.fill_at(input_, base_ + k * read_block_size);
            if (slot.at_end || !slot.read.ok()) {
                // Nothing after it is read.
                std::uint64_t last = last_.load();
                while (k + 1 < last && !last_.compare_exchange_weak(last, k + 1)) {}
                readers_wait_.notify();
            }
            // In full order with the look at who sleeps in notify(), so
            // that no wake-up is lost.
            holds_[at].store(k);
            scan_waits_.notify();
        }
    }

    const files::File& input_;
    const std::uint64_t base_;
    const unsigned readers_;
    const std::uint64_t stop_after_ = read_ahead().stop_after;
    std::vector<std::unique_ptr<Slot>> slots_;
    // The block each slot holds, once read.
    std::array<std::atomic<std::uint64_t>, std::size_t{slots_per_reader} * most_readers> holds_;
    std::vector<std::thread> threads_;
    Waiter readers_wait_;  // for a free slot
    Waiter scan_waits_;    // for the next block
    std::uint64_t taken_ = 0;               // blocks handed to the scan
    std::uint64_t slept_ = 0;               // ... for which it had to sleep
    std::atomic<std::uint64_t> released_{0};  // blocks the scan is done with
    std::atomic<std::uint64_t> last_{none};   // blocks up to the end, once it is seen
    std::atomic<bool> stopping_{false};
};

// How many threads read ahead in a file of `size` bytes: none where they
// would not pay.
unsigned readers_for(std::uint64_t size) {
    const ReadAhead& plan = read_ahead();
    if (size == 0 || size < plan.from_size) return 0;
    if (plan.readers != 0) return std::min(plan.readers, most_readers);
    // With fewer than three readers the scan waited for them more than
    // they saved (measured: one reader on two cores 1.45 times as slow as
    // none, two on three no faster).
    return usable_cores() > most_readers ? most_readers : 0;
}

// Whether a block's lines are long enough for the readers to pay: on
// short ones the scan, not the reading, takes the time, and it is slower
// on blocks another core read (256 MiB of lines under 12 bytes: 890 ms
// with readers, 560 without).
bool long_lines(std::string_view block) {
    return static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n')) *
               read_ahead().shortest_lines <=
           block.size();
}
#endif

}  // namespace

ReadAhead& read_ahead() {
    static ReadAhead plan;
    return plan;
}

Status read_input(files::File& input, LineScanner& scanner) {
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
        // Decoding goes from one byte to the next, so it stays here.
        if (first && !utf16 && got.bytes == read_block_size && long_lines(bytes)) {
            if (unsigned readers = readers_for(size)) {
                std::uint64_t resume_at = got.bytes;
                {
                    ReadAheadBlocks blocks(input, got.bytes, readers);
                    while (blocks.started() && !blocks.lagging()) {
                        Slot& slot = blocks.next();
                        if (!slot.read.ok()) return slot.read;
                        if (!scan_block(scanner, slot.buffer.data, slot.bytes, tail) || slot.at_end)
                            return {};
                    }
                    resume_at += blocks.taken() * read_block_size;
                }
                // No thread could start, or they could not keep up: on in
                // this thread after the last block scanned (a read at a
                // place leaves the position where it was).
                if (::lseek(input.handle, static_cast<off_t>(resume_at), SEEK_SET) < 0)
                    return Status::failure(std::strerror(errno));
            }
        }
#endif
    }
}

}  // namespace listitem::reader
