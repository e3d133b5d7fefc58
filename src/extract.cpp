#include "extract.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "files.h"
#include "utf16.h"

#ifdef LISTITEM_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace listitem {

namespace {

constexpr auto npos = std::string_view::npos;

// Where things sit in an item line.
constexpr std::size_t kind_column = 11;
constexpr std::size_t short_below = 12;

// A grade key is "c" at p, "r" at p+1, "t" at p+8 and "=" at p+12, with its
// value letter at p+13; the bytes in between may be anything.
constexpr std::size_t key_r = 1;
constexpr std::size_t key_t = 8;
constexpr std::size_t key_equals = 12;
constexpr std::size_t key_value = 13;

int grade_for_letter(char letter) {
    switch (letter) {
        case 'n': return 1;
        case 'd': return 2;
        case 'c': return 3;
        case 'b': return 4;
        case 'a': return 5;
        case 's': return 6;
        default: return 0;  // unknown: the current grade stays
    }
}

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

#ifdef LISTITEM_HAVE_SSE2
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
#ifdef LISTITEM_HAVE_SSE2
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

std::size_t find_feed(const char* s, std::size_t from, std::size_t to) {
    const void* hit = std::memchr(s + from, '\n', to - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : npos;
}

// The line from `start` to the line feed at `feed`, less a carriage return
// right before the feed.
ScannedLine line_between(const char* s, std::size_t start, std::size_t feed, std::size_t key) {
    std::size_t end = feed > start && s[feed - 1] == '\r' ? feed - 1 : feed;
    return {std::string_view(s + start, end - start), key == npos ? npos : key - start};
}

}  // namespace

Scanned scan_lines_portable(std::string_view block, bool want_keys,
                            std::span<ScannedLine> out) {
    const char* s = block.data();
    std::size_t start = 0;
    std::size_t count = 0;
    for (std::size_t feed; count < out.size() && (feed = find_feed(s, start, block.size())) != npos;
         start = feed + 1) {
        ScannedLine line = line_between(s, start, feed, npos);
        if (want_keys) line.key = find_grade_key_portable(line.line);
        out[count++] = line;
    }
    return {start, count};
}

#ifdef LISTITEM_HAVE_SSE2
// One sweep per line finds both its line feed and its first grade key; past
// the key only the line feed is left to find.
Scanned scan_lines_sse2(std::string_view block, bool want_keys, std::span<ScannedLine> out) {
    if (!want_keys) return scan_lines_portable(block, false, out);
    const char* s = block.data();
    const std::size_t n = block.size();
    const __m128i feeds = _mm_set1_epi8('\n');
    std::size_t start = 0;
    std::size_t count = 0;
    while (count < out.size()) {
        std::size_t key = npos;
        std::size_t feed = npos;
        std::size_t p = start;
        for (; p + sse2_reach <= n; p += 16) {
            __m128i bytes = load16(s, p);
            auto feed_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feeds)));
            unsigned starts = key_starts(s, p, bytes);
            if ((feed_bits | starts) == 0) continue;
            // Only starts before this line's feed belong to it, and only
            // those whose 13 bytes hold no feed stay inside it.
            if (feed_bits != 0) starts &= (feed_bits & (0u - feed_bits)) - 1;
            for (; starts != 0 && key == npos; starts &= starts - 1) {
                std::size_t at = p + lowest_bit(starts);
                if (find_feed(s, at + 1, at + key_equals) == npos) key = at;
            }
            if (key != npos || feed_bits != 0) {
                if (key == npos) feed = p + lowest_bit(feed_bits);
                break;
            }
        }
        if (key == npos && feed == npos) {
            // Fewer than sse2_reach bytes left: finish the line one byte at a time.
            feed = find_feed(s, p, n);
            std::size_t tail = find_grade_key_portable(
                std::string_view(s + p, (feed == npos ? n : feed) - p));
            if (tail != npos) key = p + tail;
        }
        if (key != npos && feed == npos) feed = find_feed(s, key + key_equals, n);
        if (feed == npos) break;
        out[count++] = line_between(s, start, feed, key);
        start = feed + 1;
    }
    return {start, count};
}
#endif

Scanned scan_lines(std::string_view block, bool want_keys, std::span<ScannedLine> out) {
#ifdef LISTITEM_HAVE_SSE2
    return scan_lines_sse2(block, want_keys, out);
#else
    return scan_lines_portable(block, want_keys, out);
#endif
}

namespace {

enum class LinesEnd { all_read, read_failed, stopped };

// A UTF-8 mark would shift the first line's columns: the bytes it takes.
std::size_t utf8_mark_length(std::string_view head) {
    return head.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// Calls `on_line` (which returns false to stop) for every line of `input`,
// with its first grade key when `want_keys`. A line is the bytes up to a
// line feed, less a carriage return right before it; a last line without a
// line feed counts too. Lines are handled where they lie in the block; the
// unfinished line at the end of a block moves to the front for the next
// read, and a line longer than the block makes it grow.
template <typename OnLine>
LinesEnd for_each_line(files::File& input, bool want_keys, OnLine&& on_line,
                       std::string& reason) {
    std::vector<char> buffer(read_block_size);
    std::array<ScannedLine, 1024> lines;
    std::size_t filled = 0;
    bool at_start = true;
    std::optional<utf16::Reader> utf16_input;  // set once the file shows it is UTF-16
    auto read_raw = [&](char* to, std::size_t most) {
        return files::read_some(input, to, most, reason);
    };
    for (;;) {
        if (filled == buffer.size()) {
            try {
                buffer.resize(buffer.size() * 2);
            } catch (const std::bad_alloc&) {
                reason = "a line is too long to hold in memory";
                return LinesEnd::read_failed;
            }
        }
        // Blocks are scanned only when full (or at the end), so a long
        // unfinished line is not scanned again after every short read.
        bool at_end = false;
        while (filled < buffer.size() && !at_end) {
            char* to = buffer.data() + filled;
            std::size_t room = buffer.size() - filled;
            std::ptrdiff_t got =
                utf16_input ? utf16_input->read(to, room, read_raw) : read_raw(to, room);
            if (got < 0) return LinesEnd::read_failed;
            filled += static_cast<std::size_t>(got);
            at_end = got == 0;
        }
        if (at_start) {
            at_start = false;
            std::string_view head(buffer.data(), filled);
            if (auto order = utf16::byte_order_mark(head)) {
                // The bytes after the mark, and all the rest, are decoded into
                // the block as they are read; the block is filled again.
                utf16_input.emplace(*order, head.substr(2), read_block_size);
                filled = 0;
                continue;
            }
            std::size_t skip = utf8_mark_length(head);
            std::memmove(buffer.data(), buffer.data() + skip, filled - skip);
            filled -= skip;
        }

        std::size_t used = 0;
        for (;;) {
            Scanned found = scan_lines(std::string_view(buffer.data() + used, filled - used),
                                       want_keys, lines);
            for (std::size_t i = 0; i < found.count; ++i)
                if (!on_line(lines[i])) return LinesEnd::stopped;
            used += found.consumed;
            if (found.count < lines.size()) break;
        }
        std::memmove(buffer.data(), buffer.data() + used, filled - used);
        filled -= used;
        if (at_end) break;
    }
    if (filled > 0) {
        // No line feed follows, so a carriage return at the very end stays.
        std::string_view last(buffer.data(), filled);
        if (!on_line(ScannedLine{last, want_keys ? find_grade_key(last) : npos}))
            return LinesEnd::stopped;
    }
    return LinesEnd::all_read;
}

std::string failure(const char* verb, const std::string& file, const std::string& reason) {
    return std::string("cannot ") + verb + " " + file + ": " + reason;
}

constexpr std::size_t write_block_size = std::size_t{256} * 1024;

// One list being written: its entries go out through a buffer of fixed
// size as they are found, into the list's temporary file.
struct PendingList {
    ListTarget* target;
    files::PendingList file;  // removed unless committed
    std::string out;
    std::string reason;

    explicit PendingList(ListTarget& list) : target(&list) { out.reserve(write_block_size); }
    PendingList(const PendingList&) = delete;
    PendingList& operator=(const PendingList&) = delete;

    bool flush() {
        bool ok = files::write_all(file.file, out, reason);
        out.clear();
        return ok;
    }
    bool put(std::string_view text) {
        ++target->entries;
        if (out.size() + text.size() + list_line_end.size() > write_block_size && !flush())
            return false;
        if (text.size() + list_line_end.size() > write_block_size)
            return files::write_all(file.file, text, reason) &&
                   files::write_all(file.file, list_line_end, reason);
        out.append(text).append(list_line_end);
        return true;
    }
};

}  // namespace

std::optional<std::string> run_extraction(Job& job) {
    std::string reason;
    files::File input;
    if (!files::open_for_reading(job.input, input, reason))
        return failure("read", job.input, reason);

    std::vector<std::unique_ptr<PendingList>> lists;
    for (ListTarget& target : job.lists) {
        target.entries = 0;
        auto& list = lists.emplace_back(std::make_unique<PendingList>(target));
        if (!files::begin_list(target.path, list->file, reason))
            return failure("write", target.path, reason);
    }

    // The current grade matters only to a grade filter, so without one the
    // lines need no key search.
    bool want_keys = false;
    for (const ListTarget& target : job.lists) want_keys |= target.grade_filter != all_grades;
    int current_grade = 0;
    PendingList* write_failed = nullptr;
    auto on_line = [&](const ScannedLine& scanned) {
        // The line's own grade key gives the same grade for every list.
        for (auto& list : lists) {
            Selection selection{list->target->kind, list->target->grade_filter};
            Classified result =
                classify_line_with_key(scanned.line, scanned.key, selection, current_grade);
            if (result.outcome != Outcome::rejected && !list->put(result.text)) {
                write_failed = list.get();
                return false;
            }
        }
        return true;
    };
    LinesEnd end = for_each_line(input, want_keys, on_line, reason);
    files::close(input);

    if (end == LinesEnd::read_failed) return failure("read", job.input, reason);
    if (write_failed) return failure("write", write_failed->target->path, write_failed->reason);
    for (auto& list : lists)
        if (!list->flush() || !files::finish_list(list->file, list->reason))
            return failure("write", list->target->path, list->reason);
    for (auto& list : lists)
        if (!files::commit_list(list->file, list->reason))
            return failure("write", list->target->path, list->reason);
    return std::nullopt;
}

std::optional<std::string> run_extraction(const Selection& selection) {
    Job job;
    if (selection.kind)
        job.lists.push_back({selection.kind, selection.grade_filter, selection.kind->list_file});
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
