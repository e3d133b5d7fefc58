#include "extract.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "files.h"
#include "scanner.h"
#include "utf16.h"

#ifdef LIST_ITEM_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace listitem {

namespace {

constexpr auto npos = std::string_view::npos;

using namespace item_line;

}  // namespace

const Kind* kind_for_answer(int answer) {
    for (const Kind& kind : kinds)
        if (kind.menu_number == answer) return &kind;
    return nullptr;
}

std::size_t find_grade_key_portable(std::string_view line) {
    if (line.size() <= key_equals) return npos;
    const char* s = line.data();
    // A key needs its "=" inside the line, so it starts at `last` at most.
    const std::size_t last = line.size() - key_equals - 1;
    for (std::size_t p = 0; p <= last; ++p) {
        const void* hit = std::memchr(s + p, 'c', last - p + 1);
        if (hit == nullptr) return npos;
        p = static_cast<std::size_t>(static_cast<const char*>(hit) - s);
        if (s[p + key_r] == 'r' && s[p + key_t] == 't' && s[p + key_equals] == '=')
            return p;
    }
    return npos;
}

#ifdef LIST_ITEM_HAVE_SSE2
namespace {

// Bytes s[p] to s[p + sse2_reach - 1] must be readable.
constexpr std::size_t sse2_reach = key_equals + 16;

__m128i load16(const char* s, std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
}

// Bit i is set when a grade key could start at p + i: one load per key
// byte, shifted by that byte's offset, so sixteen positions are tested at
// once. Whether the key stays inside its line is for the caller to check.
unsigned key_starts(const char* s, std::size_t p, __m128i at_p) {
    __m128i hits = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(at_p, _mm_set1_epi8('c')),
                      _mm_cmpeq_epi8(load16(s, p + key_r), _mm_set1_epi8('r'))),
        _mm_and_si128(_mm_cmpeq_epi8(load16(s, p + key_t), _mm_set1_epi8('t')),
                      _mm_cmpeq_epi8(load16(s, p + key_equals), _mm_set1_epi8('='))));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

std::size_t lowest_bit(unsigned mask) { return static_cast<std::size_t>(std::countr_zero(mask)); }

}  // namespace

std::size_t find_grade_key_sse2(std::string_view line) {
    const char* s = line.data();
    const std::size_t n = line.size();
    std::size_t p = 0;
    for (; p + sse2_reach <= n; p += 16) {
        unsigned starts = key_starts(s, p, load16(s, p));
        if (starts != 0) return p + lowest_bit(starts);
    }
    // The key looks only forward, so the rest is a search of the tail.
    std::size_t tail = find_grade_key_portable(line.substr(p));
    return tail == npos ? npos : p + tail;
}
#endif

std::size_t find_grade_key(std::string_view line) {
#ifdef LIST_ITEM_HAVE_SSE2
    return find_grade_key_sse2(line);
#else
    return find_grade_key_portable(line);
#endif
}

Classified classify_line_with_key(std::string_view line, std::size_t key,
                                  const Selection& selection, int& current_grade) {
    if (key != npos && key + key_value < line.size()) {
        int grade = grade_for_letter(line[key + key_value]);
        if (grade != 0) current_grade = grade;
    }

    if (line.size() < short_below) return {Outcome::short_line, {}};

    const Kind* kind = selection.kind;
    if (kind == nullptr || line.size() <= kind_column + 1 ||
        line[kind_column] != kind->code[0] || line[kind_column + 1] != kind->code[1])
        return {Outcome::rejected, {}};
    if (selection.grade_filter != all_grades && current_grade != selection.grade_filter)
        return {Outcome::rejected, {}};

    std::size_t close = line.find(']', kind_column);
    std::size_t end = close == npos ? line.size() : close + 1;
    return {Outcome::accepted, line.substr(kind_column, end - kind_column)};
}

Classified classify_line(std::string_view line, const Selection& selection,
                         int& current_grade) {
    // The grade key is looked for on every line, whatever comes after.
    return classify_line_with_key(line, find_grade_key(line), selection, current_grade);
}

namespace {

enum class ReadEnd { all_read, read_failed, stopped };

// A block of the input, with room before it for the bytes the scan looks
// back at and after it for the bytes it may read past the end. Its start
// is aligned to a cache line: the system copies into it much faster so.
struct Block {
    static constexpr std::size_t align = 64;
    static constexpr std::size_t before = align;
    static_assert(before >= scan::reach_before);

    static constexpr std::size_t words = scan::words_for(read_block_size);

    std::unique_ptr<char[]> memory;
    char* data;
    std::size_t filled = 0;
    bool at_end = false;
    bool failed = false;
    std::string reason;
    // The block's bitmaps, when the thread that read it made them too.
    std::unique_ptr<std::uint64_t[]> bits{new std::uint64_t[4 * words]};
    bool marked = false;

    scan::Marks marks(std::size_t word, bool keys, const scan::Codes* codes) const {
        return {bits.get() + word, bits.get() + words + word,
                keys ? bits.get() + 2 * words + word : nullptr, bits.get() + 3 * words + word, codes};
    }

    Block() : memory(new char[before + read_block_size + scan::reach_after + align]) {
        auto address = reinterpret_cast<std::uintptr_t>(memory.get()) + before;
        data = memory.get() + (before + (align - address % align) % align);
        std::memset(data - before, 0, before);
    }

    // Reads until the block is full or the input ends, so that a line
    // arriving in short reads (a pipe) is still scanned once. `at`: the
    // block's place in a file on a disk, read there whatever the position.
    // `decoded`: UTF-16 input, read through its decoder.
    void fill(files::File& input, std::optional<std::uint64_t> at = std::nullopt,
              utf16::Reader* decoded = nullptr) {
        filled = 0;
        at_end = failed = false;
        auto read_raw = [&](char* to, std::size_t most) {
            return files::read_some(input, to, most, reason);
        };
        while (filled < read_block_size && !at_end && !failed) {
            char* to = data + filled;
            std::size_t room = read_block_size - filled;
            std::ptrdiff_t got = decoded ? decoded->read(to, room, read_raw)
                                 : at    ? files::read_at(input, to, room, *at + filled, reason)
                                         : read_raw(to, room);
            failed = got < 0;
            at_end = got == 0;
            if (got > 0) filled += static_cast<std::size_t>(got);
        }
        // The scan may look this far past the end.
        std::memset(data + filled, 0, scan::reach_after);
    }
};

// What the read-ahead threads mark in each block they read, with the data
// still in their cache: that work is shared out too.
struct MarkPlan {
    scan::Marker marker = nullptr;  // nullptr: nothing
    bool keys = false;
    const scan::Codes* codes = nullptr;  // the kinds to mark (with a marker)
};

// Blocks of the input in order. From a file on a disk longer than a block,
// three threads read ahead, each every third block at its place in the
// file, while the scan works on an earlier one: the system's copying is
// most of the time, and so it is shared out (with two, they were what the
// scan waited for). Anything else (a pipe, a device) is read as it is
// scanned, so nothing is left waiting on another program when the scan
// stops early.
class BlockReader {
public:
    BlockReader(files::File& input, MarkPlan plan) : input_(input), plan_(plan), blocks_(1) {}
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;
    ~BlockReader() { stop(); }

    // The next block; the one before may be reused from now on.
    Block& next() {
        // Decoding goes from one byte to the next, so it stays in one thread.
        if (taken_ == 1 && !blocks_[0].at_end && !blocks_[0].failed && !utf16_ &&
            files::is_regular_file(input_))
            start_reading_ahead();
        if (threads_.empty()) {
            blocks_[0].marked = false;
            blocks_[0].fill(input_, at_place_ ? std::optional(taken_ * read_block_size) : std::nullopt,
                            utf16_ ? &*utf16_ : nullptr);
            ++taken_;
            return blocks_[0];
        }
        std::unique_lock<std::mutex> lock(mutex_);
        released_ = taken_;
        // Wake a reader only when one waits for a slot, and this one only
        // when it has nothing to do: each wake-up costs more than a block.
        if (readers_waiting_ > 0) slot_free_.notify_all();
        const std::size_t slot = taken_ % blocks_.size();
        while (holds_[slot] != taken_) {
            scan_waits_ = true;
            block_read_.wait(lock);
            scan_waits_ = false;
        }
        ++taken_;
        return blocks_[slot];
    }

    // The first block showed a UTF-16 file: it and the rest are read again
    // as decoded text, `already_read` (after the byte-order mark) first.
    Block& decode_utf16(utf16::ByteOrder order, std::string_view already_read) {
        utf16_.emplace(order, already_read, read_block_size);
        taken_ = 0;
        return next();
    }

private:
    static constexpr std::size_t slots = 6;  // two for each reader
    static constexpr std::uint64_t readers = 3;
    static constexpr std::uint64_t none = ~std::uint64_t{0};

    void start_reading_ahead() {
        // Reading at a place may move the position too (Windows).
        at_place_ = true;
        try {
            blocks_.resize(slots);
            holds_.assign(slots, none);
            files::QuietThreads quiet;
            for (std::uint64_t first = 1; first <= readers; ++first)
                threads_.emplace_back([this, first] { read_ahead(first); });
        } catch (const std::exception&) {
            // No memory or no thread: read as the scan goes.
            stop();
            blocks_.resize(1);
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        slot_free_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    void read_ahead(std::uint64_t first) {
        for (std::uint64_t k = first;; k += readers) {
            const std::size_t slot = k % blocks_.size();
            {
                std::unique_lock<std::mutex> lock(mutex_);
                while (!stopping_ && k < last_ && k >= released_ + blocks_.size()) {
                    ++readers_waiting_;
                    slot_free_.wait(lock);
                    --readers_waiting_;
                }
                if (stopping_ || k >= last_) return;
            }
            Block& block = blocks_[slot];
            block.fill(input_, k * read_block_size);
            // Keys in the first bytes depend on the block before: the scan
            // makes that word again once it has put those bytes in front.
            block.marked = plan_.marker != nullptr && block.filled > 0;
            if (block.marked) plan_.marker(block.data, block.filled, block.marks(0, plan_.keys, plan_.codes));
            std::lock_guard<std::mutex> lock(mutex_);
            holds_[slot] = k;
            // Nothing after the end, or after a failure, is scanned.
            if (block.at_end || block.failed) {
                last_ = std::min(last_, k + 1);
                slot_free_.notify_all();
            }
            if (scan_waits_) block_read_.notify_one();
        }
    }

    files::File& input_;
    MarkPlan plan_;
    std::vector<Block> blocks_;
    std::vector<std::uint64_t> holds_;  // the block each slot holds, once read
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable slot_free_;   // readers wait here
    std::condition_variable block_read_;  // the scan waits here
    int readers_waiting_ = 0;
    bool scan_waits_ = false;
    std::uint64_t taken_ = 0;     // blocks handed to the scan
    std::uint64_t released_ = 0;  // blocks the scan is done with
    std::uint64_t last_ = none;   // blocks up to the end, once it is seen
    bool stopping_ = false;
    bool at_place_ = false;       // read each block at its place in the file
    std::optional<utf16::Reader> utf16_;
};

// A UTF-8 mark would shift the first line's columns: the bytes it takes.
std::size_t utf8_mark_length(std::string_view head) {
    return head.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// Reads the whole input and gives its bytes to `scan` (which returns false
// to stop) in windows of at most LineScanner::window bytes, each with the
// input bytes before it readable before it, and their marks when `plan`
// had them made.
template <typename Scan>
ReadEnd read_input(files::File& input, MarkPlan plan, Scan&& scan, std::string& reason) {
    BlockReader reader(input, plan);
    // The input's last bytes so far, put before the next block.
    std::array<char, scan::reach_before> tail{};
    for (bool first = true;; first = false) {
        Block* read = &reader.next();
        // Here raw bytes become the bytes the scan sees: a UTF-16 file is
        // decoded to UTF-8 as it is read, from its first block on, and only
        // its own mark is skipped (a U+FEFF after it is a character).
        bool decoded = false;
        if (first && !read->failed) {
            std::string_view head(read->data, read->filled);
            if (auto order = utf16::byte_order_mark(head)) {
                read = &reader.decode_utf16(*order, head.substr(2));
                decoded = true;
            }
        }
        Block& block = *read;
        if (block.failed) {
            reason = block.reason;
            return ReadEnd::read_failed;
        }
        std::string_view bytes(block.data, block.filled);
        const std::size_t skip = first && !decoded ? utf8_mark_length(bytes) : 0;
        bytes.remove_prefix(skip);
        char* const at = block.data + skip;
        std::memcpy(at - tail.size(), tail.data(), tail.size());
        // Marks made by the reader are of the raw bytes, where they lie.
        const bool marked = block.marked && at == block.data;
        if (marked && plan.keys) {
            std::uint64_t feeds = 0;
            std::uint64_t closes = 0;
            plan.marker(at, std::min<std::size_t>(64, bytes.size()),
                        {&feeds, &closes, block.marks(0, true, nullptr).keys, nullptr, nullptr});
        }
        for (std::size_t done = 0; done < bytes.size(); done += LineScanner::window) {
            scan::Marks marks = block.marks(done / 64, plan.keys, plan.codes);
            if (!scan(at + done, std::min(LineScanner::window, bytes.size() - done),
                      marked ? &marks : nullptr))
                return ReadEnd::stopped;
        }
        if (bytes.size() >= tail.size()) {
            std::memcpy(tail.data(), at + bytes.size() - tail.size(), tail.size());
        } else {
            std::memmove(tail.data(), tail.data() + bytes.size(), tail.size() - bytes.size());
            std::memcpy(tail.data() + tail.size() - bytes.size(), at, bytes.size());
        }
        if (block.at_end) return ReadEnd::all_read;
    }
}

std::string failure(const char* verb, const std::string& file, const std::string& reason) {
    return std::string("cannot ") + verb + " " + file + ": " + reason;
}

// UTF-8 names to the file system's own (POSIX: the bytes as they are).
std::filesystem::path fs_path(const std::string& name) {
#ifdef _WIN32
    return {std::u8string(name.begin(), name.end())};
#else
    return {name};
#endif
}

// A list that would take the place of the data file it is made from would
// lose the data: refused, as a file that may not be written.
std::optional<std::string> overwrites_input(const Job& job) {
    for (const ListTarget& list : job.lists) {
        std::error_code error;
        if (std::filesystem::equivalent(fs_path(job.input), fs_path(list.path), error))
            return failure("write", list.path, "it is the item data file being read");
    }
    return std::nullopt;
}

// One list being written: its temporary file, removed unless committed.
struct PendingList {
    ListTarget* target;
    files::PendingList file;
    ListWriter writer{file.file};

    explicit PendingList(ListTarget& list) : target(&list) {}
    PendingList(const PendingList&) = delete;
    PendingList& operator=(const PendingList&) = delete;
};

}  // namespace

std::optional<std::string> run_extraction(Job& job) {
    if (auto refused = overwrites_input(job)) return refused;
    std::string reason;
    // The data file's folder, opened once: lists beside it go to that folder.
    files::Folder folder;
    files::File input;
    if (!files::open_folder_of(job.input, folder, reason) ||
        !files::open_for_reading(folder, job.input, input, reason))
        return failure("read", job.input, reason);

    std::vector<std::unique_ptr<PendingList>> lists;
    std::vector<ScanList> scan_lists;
    for (ListTarget& target : job.lists) {
        target.entries = 0;
        auto& list = lists.emplace_back(std::make_unique<PendingList>(target));
        if (!files::begin_list(target.path, list->file, reason, &folder))
            return failure("write", target.path, reason);
        scan_lists.push_back({target.kind, target.grade_filter, &list->writer});
    }

    LineScanner scanner(std::move(scan_lists), scan::chosen_marker());
    MarkPlan plan;
    if (scanner.wants_marks()) plan = {scan::chosen_marker(), scanner.wants_keys(), &scanner.codes()};
    ReadEnd end = read_input(
        input, plan,
        [&](const char* s, std::size_t n, const scan::Marks* marks) {
            return scanner.scan(s, n, marks);
        },
        reason);
    files::close(input);
    if (end == ReadEnd::read_failed) return failure("read", job.input, reason);
    if (end == ReadEnd::all_read) scanner.finish();

    auto write_failure = [&](const ListWriter& writer) {
        for (auto& list : lists)
            if (&list->writer == &writer) return failure("write", list->target->path, writer.reason);
        return failure("write", job.input, writer.reason);
    };
    if (scanner.failed) return write_failure(*scanner.failed);
    for (auto& list : lists) {
        if (!list->writer.finish() || !files::finish_list(list->file, list->writer.reason))
            return write_failure(list->writer);
        list->target->entries = list->writer.entries;
    }
    std::vector<files::PendingList*> pending;
    pending.reserve(lists.size());
    for (auto& list : lists) pending.push_back(&list->file);
    std::size_t failed = 0;
    if (!files::commit_lists(pending.data(), pending.size(), failed, reason))
        return failure("write", lists[failed]->target->path, reason);
    // Every list is in place, but a file that should have gone is named.
    std::string left;
    for (auto& list : lists) {
        const std::string& note = list->file.left_behind;
        if (!note.empty()) left += (left.empty() ? "" : "\n") + note;
    }
    if (!left.empty()) return left;
    return std::nullopt;
}

std::optional<std::string> run_extraction(const Selection& selection, const std::string& input) {
    Job job;
    job.input = input;
    if (selection.kind)
        job.lists.push_back(
            {selection.kind, selection.grade_filter, list_path_beside(input, *selection.kind)});
    return run_extraction(job);
}

std::string list_path_beside(std::string_view input, const Kind& kind) {
#ifdef _WIN32
    constexpr std::string_view folder_ends = "/\\:";
#else
    constexpr std::string_view folder_ends = "/";
#endif
    std::size_t cut = input.find_last_of(folder_ends);
    std::string path(cut == npos ? std::string_view() : input.substr(0, cut + 1));
    return path += kind.list_file;
}

}  // namespace listitem
