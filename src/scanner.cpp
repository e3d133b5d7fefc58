#include "scanner.h"

#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "forms.h"

namespace listitem {

namespace {

// grade_for_letter as a table of bytes, for the hot loop.
constexpr std::array<std::uint8_t, 256> grades = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(grade_for_letter(static_cast<char>(c)));
    return table;
}();

// The grade the value letter at `letter` sets, or Grade::all.
Grade grade_of(const char* letter) { return static_cast<Grade>(grades[static_cast<unsigned char>(*letter)]); }

// Where the line ending with the line feed at `feed` starts: after the last
// line feed before it, or at `from` when there is none from there on; by
// the window's bitmap of them, or with none (nullptr) by a search.
std::size_t line_begin(const char* s, const std::uint64_t* feeds, std::size_t from, std::size_t feed) {
    if (feed <= from) return from;
    if (feeds == nullptr) {
#ifdef __GLIBC__
        const void* hit = ::memrchr(s + from, '\n', feed - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) + 1 : from;
#else
        std::size_t at = feed;
        while (at > from && s[at - 1] != '\n') --at;
        return at;
#endif
    }
    std::size_t w = (feed - 1) / 64;
    std::uint64_t word = feeds[w] & (~std::uint64_t{0} >> (63 - (feed - 1) % 64));
    for (;;) {
        if (word != 0) {
            std::size_t at = w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(word));
            return at >= from ? at + 1 : from;
        }
        if (w * 64 <= from) return from;
        word = feeds[--w];
    }
}

// The first "]" from `from` up to `to`, or `to`.
std::size_t find_close(const char* s, std::size_t from, std::size_t to) {
    if (from >= to) return to;
    const void* hit = std::memchr(s + from, ']', to - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : to;
}

// A kind code as a number, for one comparison.
std::uint16_t code_at(const char* s) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[0]) |
                                      static_cast<unsigned char>(s[1]) << 8);
}

// The line loop's body is written once for both ways of finding line feeds
// and must be inlined into each: as a call, its locals lived in memory,
// which made short lines a third slower.
#ifdef __GNUC__
#define INLINED __attribute__((always_inline))
#else
#define INLINED
#endif

// Words of the line feeds' bitmap the loop over them passes over at a time.
constexpr std::size_t skip_step = 4;

// The average length from which lines are found by a search (see take_window).
constexpr std::size_t long_line = 256;

// Room a window of n bytes may need in each list: a blank entry for every
// byte at most, and a few bytes carried over from the window before.
constexpr std::size_t room_for(std::size_t n) { return list_line_end.size() * n + 128; }

// Short entries are copied in one fixed-size piece; the room above covers
// the bytes past them, and the input has as many readable after its window.
constexpr std::size_t small_copy = 32;
static_assert(small_copy <= scan::reach_after);

// Puts the end of a list line at `out`; returns where the next byte goes.
char* put_line_end(char* out) {
    std::memcpy(out, list_line_end.data(), list_line_end.size());
    return out + list_line_end.size();
}

}  // namespace

LineScanner::LineScanner(std::vector<List> lists, scan::Marker marker, FeedsBy feeds_by)
    : lists_(std::move(lists)),
      marker_(marker),
      feeds_by_(feeds_by),
      find_key_(scan::chosen_key_finder()),
      // Words past the last a window needs: the stop of the loop over them,
      // which reads four at a time.
      feeds_(std::make_unique<std::uint64_t[]>(scan::words_for(window) + skip_step)) {
    if (lists_.size() > kinds.size()) throw std::length_error("more lists than kinds");
    for (std::size_t i = 0; i < lists_.size(); ++i) {
        codes_[i] = code_at(lists_[i].request->kind->code.data());
        filters_[i] = lists_[i].request->grade;
        // The current grade matters only to a grade filter, so without one
        // the lines need no key search.
        want_keys_ |= filters_[i] != Grade::all;
    }
}

LineScanner::LineScanner(const LineScanner& first, std::vector<List> lists)
    : LineScanner(std::move(lists), first.marker_, first.feeds_by_) {
    // take_part pairs the lists by their place.
    bool same = lists_.size() == first.lists_.size();
    for (std::size_t i = 0; same && i < lists_.size(); ++i)
        same = lists_[i].request == first.lists_[i].request;
    if (!same) throw std::invalid_argument("a part's lists are the first's");
}

std::optional<std::size_t> LineScanner::independent_from(const char* s, std::size_t n) const {
    if (n == 0) return std::nullopt;
    if (!want_keys_) return 0;
    for (std::size_t begin = 0; begin < n;) {
        const void* hit = std::memchr(s + begin, '\n', n - begin);
        if (hit == nullptr) break;
        const auto feed = static_cast<std::size_t>(static_cast<const char*>(hit) - s);
        if (feed - begin > key_equals_at) {
            std::size_t key = find_key_(s, begin + key_equals_at, feed);
            if (key != feed && grade_of(s + key + key_value_after) != Grade::all) return begin;
        }
        begin = feed + 1;
    }
    return std::nullopt;
}

bool LineScanner::take_part(LineScanner& part) {
    for (std::size_t i = 0; i < lists_.size(); ++i) {
        ListWriter& writer = *lists_[i].writer;
        ListWriter& from = *part.lists_[i].writer;
        Status taken = part.failed == &from ? part.failure : writer.take_part(from);
        if (!taken.ok()) {
            failed = &writer;
            failure = taken;
            return false;
        }
    }
    grade_ = part.grade_;
    return true;
}

bool LineScanner::start_over() {
    failed = nullptr;
    failure = {};
    for (const List& list : lists_) {
        if (Status cut = list.writer->start_over(); !cut.ok()) {
            failed = list.writer;
            failure = cut;
            return false;
        }
    }
    grade_ = Grade::all;
    line_ = Line{};
    long_lines_ = false;
    return true;
}

int LineScanner::list_for(const char* code) const {
    // Kind codes are distinct, so a line goes to one list at most.
    for (std::size_t i = 0; i < lists_.size(); ++i)
        if (codes_[i] == code_at(code)) return static_cast<int>(i);
    return -1;
}

void LineScanner::set_grade(char letter) {
    Grade grade = grade_of(&letter);
    if (grade != Grade::all) grade_ = grade;
}

// The current grade after the whole lines from `from` up to `to` (a line's
// start), `grade` before them: the first key of the last of them whose
// first key sets one, found from the back, so mostly only the last line
// is searched.
Grade LineScanner::grade_after(const char* s, const std::uint64_t* feeds, std::size_t from,
                               std::size_t to, Grade grade) const {
    for (std::size_t end = to; end > from;) {
        const std::size_t feed = end - 1;
        const std::size_t begin = line_begin(s, feeds, from, feed);
        if (feed - begin > key_equals_at) {
            std::size_t key = find_key_(s, begin + key_equals_at, feed);
            if (key != feed) {
                Grade value = grade_of(s + key + key_value_after);
                if (value != Grade::all) return value;
            }
        }
        end = begin;
    }
    return grade;
}

namespace {

// Where each list's next byte goes while the complete lines of a window
// are handled, and what they gave: locals, which stores into the lists
// cannot change, so nothing is reloaded after each one.
struct Cursor {
    std::array<char*, kinds.size()> out{};
    std::array<std::uint64_t, kinds.size()> entries{};
    std::uint64_t blanks = 0;  // short lines: an empty entry in every list
};

}  // namespace

// On a cache line of its own: where its hot loops fall on the processor's
// lines of code then depends on this function alone. Placed where the code
// before it happened to put it, files of short lines took 6% longer after a
// change elsewhere (paired runs, pinned to one core).
#ifdef __GNUC__
__attribute__((aligned(64)))
#endif
bool LineScanner::take_window(const char* s, std::size_t n) {
    if (lists_.empty() || n == 0) return true;
    for (const List& list : lists_) {
        if (Status room = list.writer->make_room(room_for(n)); !room.ok()) {
            failed = list.writer;
            failure = room;
            return false;
        }
    }
    // On long lines a search for each line feed (memchr) beats marking them
    // all and passing over the words without one; on short ones it does
    // not. The window before tells which this one likely has.
    const bool search = feeds_by_ == FeedsBy::search ||
                        (feeds_by_ == FeedsBy::density && long_lines_);
    // Only the line feeds are marked: the rest of a line is looked at only
    // where its kind, read from its bytes, is wanted. The bytes are in this
    // thread's cache, just read, so that costs less than marking them all.
    const std::uint64_t* const feeds = search ? nullptr : feeds_.get();
    if (!search) marker_(s, n, feeds_.get());

    const std::size_t count = lists_.size();
    Cursor cursor;
    auto load = [&] {
        for (std::size_t i = 0; i < count; ++i) cursor.out[i] = lists_[i].writer->free_space();
    };
    auto store = [&] {
        for (std::size_t i = 0; i < count; ++i) {
            ListWriter& writer = *lists_[i].writer;
            writer.used = static_cast<std::size_t>(cursor.out[i] - writer.buffer.get());
            writer.entries += cursor.entries[i] + cursor.blanks;
            cursor.entries[i] = 0;
        }
        cursor.blanks = 0;
    };
    load();
    // `grade` is the current grade before the whole lines from `unsettled`
    // on, which are searched for keys only when a grade filter needs the
    // grade after them (see grade_after).
    Grade grade = grade_;
    std::size_t unsettled = 0;
    bool keys_unsettled = false;  // a line from `unsettled` on is long enough for a key

    std::size_t start = 0;
    std::size_t lines = 0;
    // The line that ends with the line feed at `feed`.
    auto line = [&](std::size_t feed) INLINED {
        ++lines;
        const std::size_t line_start = start;
        start = feed + 1;
        if (line_.length != 0) {
            // The line began in an earlier window (the first of this one).
            store();
            grade_ = grade;
            segment(s, line_start, feed, true);
            grade = grade_;
            unsettled = start;
            keys_unsettled = false;
            load();
            return;
        }
        // A whole line: decided here, nothing to carry.
        const std::size_t raw = feed - line_start;
        // A carriage return before the feed is no part of the line (the
        // byte before an empty line is readable too).
        auto cr = [&] { return s[static_cast<std::ptrdiff_t>(feed) - 1] == '\r'; };
        if (raw <= key_equals_at) {
            // Too short for a grade key or a kind, and a test without a
            // branch is faster on lines like these.
            const bool ends_cr = cr();
            if (raw - static_cast<std::size_t>(raw != 0 && ends_cr) < short_below) {
                for (std::size_t i = 0; i < count; ++i) cursor.out[i] = put_line_end(cursor.out[i]);
                ++cursor.blanks;
            }
            return;
        }
        // Its kind code is in the line, which is longer than key_equals_at.
        static_assert(kind_column + 1 <= key_equals_at);
        const std::uint16_t code = code_at(s + line_start + kind_column);
        std::size_t i = 0;
        while (i < count && codes_[i] != code) ++i;
        if (i == count || filters_[i] == Grade::all) keys_unsettled = true;
        if (i == count) return;
        if (filters_[i] != Grade::all) {
            // The line's own first key, and where it sets no grade, the
            // lines before it.
            std::size_t key = find_key_(s, line_start + key_equals_at, feed);
            Grade own = key != feed ? grade_of(s + key + key_value_after) : Grade::all;
            if (own != Grade::all)
                grade = own;
            else if (keys_unsettled)
                grade = grade_after(s, feeds, unsettled, line_start, grade);
            unsettled = start;
            keys_unsettled = false;
            if (grade != filters_[i]) return;
        }

        // The "]" is never the carriage return, so that is looked at
        // only for an entry without one.
        const std::size_t close = find_close(s, line_start + kind_column, feed);
        const std::size_t end = close != feed ? close + 1 : feed - static_cast<std::size_t>(cr());
        const std::size_t size = end - line_start - kind_column;
        std::memcpy(cursor.out[i], s + line_start + kind_column,
                    size <= small_copy ? small_copy : size);
        put_line_end(cursor.out[i] + size);
        cursor.out[i] += size + list_line_end.size();
        ++cursor.entries[i];
    };

    if (search) {
        for (const void* hit; (hit = std::memchr(s + start, '\n', n - start)) != nullptr;)
            line(static_cast<std::size_t>(static_cast<const char*>(hit) - s));
    } else {
        const std::size_t words = scan::words_for(n);
        // Most words of realistic data have no line feed: a loop of its own
        // passes over them, four at a time, up to a word that is never zero
        // after the last.
        feeds_[words] = 1;
        for (std::size_t w = 0;; ++w) {
            while ((feeds[w] | feeds[w + 1] | feeds[w + 2] | feeds[w + 3]) == 0) w += skip_step;
            while (feeds[w] == 0) ++w;
            if (w == words) break;
            for (std::uint64_t bits = feeds[w]; bits != 0; bits &= bits - 1)
                line(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        }
    }
    store();
    if (want_keys_ && keys_unsettled) grade = grade_after(s, feeds, unsettled, start, grade);
    grade_ = grade;
    if (start < n) segment(s, start, n, false);
    long_lines_ = lines * long_line <= n;
    return failed == nullptr;
}

bool LineScanner::end_input() {
    for (const List& list : lists_) {
        if (Status room = list.writer->make_room(room_for(0)); !room.ok()) {
            failed = list.writer;
            failure = room;
            return false;
        }
    }
    if (line_.length != 0) end_line(false);
    return failed == nullptr;
}

// Bytes `from` to `to` of a line that started in an earlier window or
// goes on into the next; `ends` when a line feed is at `to`.
void LineScanner::segment(const char* s, std::size_t from, std::size_t to, bool ends) {
    Line& line = line_;
    const std::size_t size = to - from;
    const std::uint64_t length = line.length;
    if (line.value_next && size != 0) {
        set_grade(s[from]);
        line.value_next = false;
    }
    // Position of column `column` in this piece, if it holds it.
    auto at_column = [&](std::uint64_t column, std::size_t& at) {
        if (length > column || length + size <= column) return false;
        at = from + static_cast<std::size_t>(column - length);
        return true;
    };
    std::size_t at;
    if (at_column(kind_column, at)) line.code[0] = s[at];
    if (at_column(kind_column + 1, at)) {
        line.code[1] = s[at];
        line.list = list_for(line.code);
        if (line.list >= 0) {
            ListWriter& writer = *lists_[static_cast<std::size_t>(line.list)].writer;
            line.mark = writer.position();
            line.tentative = filters_[static_cast<std::size_t>(line.list)] != Grade::all;
            std::memcpy(writer.free_space(), line.code, 2);
            writer.used += 2;
        }
    }
    if (want_keys_ && !line.key_seen) {
        // A key's "=" is key_equals_at bytes into the line at least.
        std::size_t first = length >= key_equals_at ? from : from + static_cast<std::size_t>(key_equals_at - length);
        std::size_t key = first < to ? find_key_(s, first, to) : to;
        if (key < to) {
            line.key_seen = true;
            if (key + key_value_after < to)
                set_grade(s[key + key_value_after]);
            else if (!ends)
                line.value_next = true;
        }
    }
    if (line.list >= 0 && line.tentative && line.key_seen && !line.value_next) {
        if (grade_ == filters_[static_cast<std::size_t>(line.list)])
            line.tentative = false;
        else
            reject();
    }
    if (line.list >= 0 && !line.closed) {
        ListWriter& writer = *lists_[static_cast<std::size_t>(line.list)].writer;
        // The code bytes are written already.
        std::size_t begin = length > kind_column + 1 ? from : from + static_cast<std::size_t>(kind_column + 2 - length);
        if (line.held_cr && size != 0) {
            *writer.free_space() = '\r';
            ++writer.used;
        }
        line.held_cr = false;
        std::size_t end = find_close(s, begin, to);
        if (end != to) {
            line.closed = true;
            ++end;
        } else if (end > begin && s[end - 1] == '\r') {
            // Before a line feed it is no part of the line; otherwise the
            // next byte tells.
            --end;
            line.held_cr = !ends;
        }
        std::memcpy(writer.free_space(), s + begin, end - begin);
        writer.used += end - begin;
        if (line.closed) {
            put_line_end(writer.free_space());
            writer.used += list_line_end.size();
        }
    }
    if (size != 0) line.last_cr = s[to - 1] == '\r';
    line.length += size;
    if (ends) end_line(true);
}

void LineScanner::end_line(bool by_feed) {
    Line& line = line_;
    const std::uint64_t length = line.length - (by_feed && line.last_cr ? 1 : 0);
    if (length < short_below) {
        for (const List& list : lists_) {
            ListWriter& writer = *list.writer;
            put_line_end(writer.free_space());
            writer.used += list_line_end.size();
            ++writer.entries;
        }
    } else if (line.list >= 0) {
        ListWriter& writer = *lists_[static_cast<std::size_t>(line.list)].writer;
        // No key, or its value past the end: the grade is what it was.
        if (line.tentative && grade_ != filters_[static_cast<std::size_t>(line.list)]) reject();
        if (line.list >= 0) {
            char* out = writer.free_space();
            std::size_t size = 0;
            if (!line.closed) {
                // At the very end of the input a carriage return stays.
                if (line.held_cr) out[size++] = '\r';
                size = static_cast<std::size_t>(put_line_end(out + size) - out);
            }
            writer.used += size;
            ++writer.entries;
        }
    }
    line = Line{};
}

void LineScanner::reject() {
    ListWriter& writer = *lists_[static_cast<std::size_t>(line_.list)].writer;
    if (Status taken = writer.take_back(line_.mark); !taken.ok() && failed == nullptr) {
        failed = &writer;
        failure = taken;
    }
    line_.list = -1;
}

}  // namespace listitem
