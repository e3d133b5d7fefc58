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

// The line loop's steps are written once for both ways of finding line
// feeds and must be inlined into each: as calls, their locals lived in
// memory, which made short lines a third slower.
#ifdef __GNUC__
#define INLINED __attribute__((always_inline))
#else
#define INLINED
#endif

// The list among the first `count` that takes lines of the kind `code`, or
// `count` for none. Kind codes are distinct, so a line goes to one list at
// most.
INLINED inline std::size_t list_of(const std::array<std::uint16_t, kinds.size()>& codes, std::size_t count,
                                   std::uint16_t code) {
    std::size_t i = 0;
    while (i < count && codes[i] != code) ++i;
    return i;
}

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
        if (!taken.ok()) return note_failure(writer, taken);
    }
    grade_ = part.grade_;
    return true;
}

bool LineScanner::start_over() {
    failed = nullptr;
    failure = {};
    for (const List& list : lists_) {
        if (Status cut = list.writer->start_over(); !cut.ok()) return note_failure(*list.writer, cut);
    }
    grade_ = Grade::all;
    carried_ = CarriedLine{};
    long_lines_ = false;
    return true;
}

bool LineScanner::note_failure(ListWriter& writer, Status why) {
    failed = &writer;
    failure = std::move(why);
    return false;
}

void LineScanner::set_grade_from(char letter) {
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

// Where each list's next byte goes while the whole lines of a window are
// taken, and what they gave: locals, which stores into the lists cannot
// change, so nothing is reloaded after each one.
struct Cursor {
    std::array<char*, kinds.size()> out{};
    std::array<std::uint64_t, kinds.size()> entries{};
    std::uint64_t blanks = 0;  // short lines: an empty entry in every list
};

}  // namespace

// One window's whole lines as take_window hands them over, each by line(),
// and the grade before them. Every step is INLINED (see there) into the two
// loops that call line(). The cursor is a local of its own: with its arrays
// among these fields, the compiler kept all of them in memory too.
struct LineScanner::Window {
    LineScanner& scanner;
    Cursor& cursor;
    const char* const s;
    const std::uint64_t* const feeds;  // the line feeds' bitmap; nullptr: found by a search
    const std::size_t count;           // of the lists
    // `grade` is the current grade before the whole lines from `unsearched`
    // on, which are searched for keys only when a grade filter needs the
    // grade after them (see grade_after).
    Grade grade;
    std::size_t unsearched = 0;
    bool keys_unsearched = false;  // a line from `unsearched` on is long enough for a key
    std::size_t start = 0;         // of the next line
    std::size_t lines = 0;

    Window(LineScanner& scanner, Cursor& cursor, const char* s, const std::uint64_t* feeds)
        : scanner(scanner), cursor(cursor), s(s), feeds(feeds), count(scanner.lists_.size()),
          grade(scanner.grade_) {
        load();
    }

    // Each line feed by a search, for long lines.
    INLINED void take_searched(std::size_t n) {
        for (const void* hit; (hit = std::memchr(s + start, '\n', n - start)) != nullptr;)
            line(static_cast<std::size_t>(static_cast<const char*>(hit) - s));
    }

    // Each line feed from the bitmap. Most words of realistic data have no
    // line feed: a loop of its own passes over them, four at a time, up to
    // a word that is never zero after the last.
    INLINED void take_marked(std::size_t n) {
        const std::size_t words = scan::words_for(n);
        scanner.feeds_[words] = 1;
        for (std::size_t w = 0;; ++w) {
            while ((feeds[w] | feeds[w + 1] | feeds[w + 2] | feeds[w + 3]) == 0) w += skip_step;
            while (feeds[w] == 0) ++w;
            if (w == words) break;
            for (std::uint64_t bits = feeds[w]; bits != 0; bits &= bits - 1)
                line(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        }
    }

    // Where each list's next byte goes, from the lists, and back to them
    // with the entries counted.
    INLINED void load() {
        for (std::size_t i = 0; i < count; ++i) cursor.out[i] = scanner.lists_[i].writer->free_space();
    }
    INLINED void store() {
        for (std::size_t i = 0; i < count; ++i) {
            ListWriter& writer = *scanner.lists_[i].writer;
            writer.used = static_cast<std::size_t>(cursor.out[i] - writer.buffer.get());
            writer.entries += cursor.entries[i] + cursor.blanks;
            cursor.entries[i] = 0;
        }
        cursor.blanks = 0;
    }

    // The line that ends with the line feed at `feed`.
    INLINED void line(std::size_t feed) {
        ++lines;
        const std::size_t line_start = start;
        start = feed + 1;
        if (scanner.carried_.length != 0) {
            take_carried_line_end(line_start, feed);
            return;
        }
        // A whole line: decided here, nothing to carry.
        const std::size_t raw = feed - line_start;
        if (raw <= key_equals_at) {
            short_line(raw, feed);
            return;
        }
        // Its kind code is in the line, which is longer than key_equals_at.
        static_assert(kind_column + 1 <= key_equals_at);
        const std::size_t i = list_of(scanner.codes_, count, code_at(s + line_start + kind_column));
        if (i == count || scanner.filters_[i] == Grade::all) keys_unsearched = true;
        if (i == count) return;
        if (scanner.filters_[i] != Grade::all && !grade_kept_by(i, line_start, feed)) return;
        put_entry(i, line_start, feed);
    }

    // The line began in an earlier window (the first of this one).
    INLINED void take_carried_line_end(std::size_t line_start, std::size_t feed) {
        store();
        scanner.grade_ = grade;
        scanner.take_carried_piece(s, line_start, feed, true);
        grade = scanner.grade_;
        unsearched = start;
        keys_unsearched = false;
        load();
    }

    // A carriage return before the feed is no part of the line (the byte
    // before an empty line is readable too).
    INLINED bool cr_before(std::size_t feed) const { return s[static_cast<std::ptrdiff_t>(feed) - 1] == '\r'; }

    // A line too short for a grade key or a kind: an empty entry in every
    // list, where it is short. A test without a branch is faster on lines
    // like these.
    INLINED void short_line(std::size_t raw, std::size_t feed) {
        const bool ends_cr = cr_before(feed);
        if (raw - static_cast<std::size_t>(raw != 0 && ends_cr) < short_below) {
            for (std::size_t i = 0; i < count; ++i) cursor.out[i] = put_line_end(cursor.out[i]);
            ++cursor.blanks;
        }
    }

    // Whether list i keeps the line from `line_start` by its grade: its own
    // first key's, and where that sets none, the lines' before it.
    INLINED bool grade_kept_by(std::size_t i, std::size_t line_start, std::size_t feed) {
        const std::size_t key = scanner.find_key_(s, line_start + key_equals_at, feed);
        const Grade own = key != feed ? grade_of(s + key + key_value_after) : Grade::all;
        if (own != Grade::all)
            grade = own;
        else if (keys_unsearched)
            grade = scanner.grade_after(s, feeds, unsearched, line_start, grade);
        unsearched = start;
        keys_unsearched = false;
        return grade == scanner.filters_[i];
    }

    // The entry of the line from `line_start` into list i: from its kind
    // code to its "]", or to its end. The "]" is never the carriage return,
    // so that is looked at only for an entry without one.
    INLINED void put_entry(std::size_t i, std::size_t line_start, std::size_t feed) {
        const std::size_t close = find_close(s, line_start + kind_column, feed);
        const std::size_t end = close != feed ? close + 1 : feed - static_cast<std::size_t>(cr_before(feed));
        const std::size_t size = end - line_start - kind_column;
        std::memcpy(cursor.out[i], s + line_start + kind_column, size <= small_copy ? small_copy : size);
        put_line_end(cursor.out[i] + size);
        cursor.out[i] += size + list_line_end.size();
        ++cursor.entries[i];
    }
};

bool LineScanner::make_room(std::size_t bytes) {
    for (const List& list : lists_) {
        if (Status room = list.writer->make_room(bytes); !room.ok()) return note_failure(*list.writer, room);
    }
    return true;
}

// On a cache line of its own: where its hot loops fall on the processor's
// lines of code then depends on this function alone. Placed where the code
// before it happened to put it, files of short lines took 6% longer after a
// change elsewhere (paired runs, pinned to one core).
#ifdef __GNUC__
__attribute__((aligned(64)))
#endif
bool LineScanner::take_window(const char* s, std::size_t n) {
    if (lists_.empty() || n == 0) return true;
    if (!make_room(room_for(n))) return false;
    // On long lines a search for each line feed (memchr) beats marking them
    // all and passing over the words without one; on short ones it does
    // not. The window before tells which this one likely has.
    const bool search = feeds_by_ == FeedsBy::search ||
                        (feeds_by_ == FeedsBy::density && long_lines_);
    // Only the line feeds are marked: the rest of a line is looked at only
    // where its kind, read from its bytes, is wanted. The bytes are in this
    // thread's cache, just read, so that costs less than marking them all.
    if (!search) marker_(s, n, feeds_.get());
    Cursor cursor;
    Window window(*this, cursor, s, search ? nullptr : feeds_.get());
    if (search)
        window.take_searched(n);
    else
        window.take_marked(n);
    window.store();
    grade_ = want_keys_ && window.keys_unsearched
                 ? grade_after(s, window.feeds, window.unsearched, window.start, window.grade)
                 : window.grade;
    if (window.start < n) take_carried_piece(s, window.start, n, false);
    long_lines_ = window.lines * long_line <= n;
    return failed == nullptr;
}

bool LineScanner::end_input() {
    if (!make_room(room_for(0))) return false;
    if (carried_.length != 0) end_carried_line(false);
    return failed == nullptr;
}

// Bytes `from` to `to` of a line that started in an earlier window or
// goes on into the next; `ends` when a line feed is at `to`.
void LineScanner::take_carried_piece(const char* s, std::size_t from, std::size_t to, bool ends) {
    CarriedLine& line = carried_;
    const std::size_t size = to - from;
    if (line.value_next && size != 0) {
        set_grade_from(s[from]);
        line.value_next = false;
    }
    take_kind_code(s, from, to);
    if (want_keys_ && !line.key_seen) look_for_key(s, from, to, ends);
    if (line.list >= 0 && line.awaits_grade && line.key_seen && !line.value_next) {
        if (grade_ == filters_[static_cast<std::size_t>(line.list)])
            line.awaits_grade = false;
        else
            drop_entry();
    }
    if (line.list >= 0 && !line.closed) put_entry_piece(s, from, to, ends);
    if (size != 0) line.last_cr = s[to - 1] == '\r';
    line.length += size;
    if (ends) end_carried_line(true);
}

// The kind code's bytes where the piece holds them; with the second, the
// line's entry begins in its list, if it has one.
void LineScanner::take_kind_code(const char* s, std::size_t from, std::size_t to) {
    CarriedLine& line = carried_;
    const std::uint64_t length = line.length;
    // Position of column `column` in this piece, if it holds it.
    auto at_column = [&](std::uint64_t column, std::size_t& at) {
        if (length > column || length + (to - from) <= column) return false;
        at = from + static_cast<std::size_t>(column - length);
        return true;
    };
    std::size_t at;
    if (at_column(kind_column, at)) line.code[0] = s[at];
    if (!at_column(kind_column + 1, at)) return;
    line.code[1] = s[at];
    const std::size_t list = list_of(codes_, lists_.size(), code_at(line.code));
    line.list = list < lists_.size() ? static_cast<int>(list) : -1;
    if (line.list < 0) return;
    ListWriter& writer = *lists_[static_cast<std::size_t>(line.list)].writer;
    line.entry_at = writer.position();
    line.awaits_grade = filters_[static_cast<std::size_t>(line.list)] != Grade::all;
    std::memcpy(writer.free_space(), line.code, 2);
    writer.used += 2;
}

// The line's first grade key in the piece, and the grade its value letter
// sets, or that the letter comes in the next piece.
void LineScanner::look_for_key(const char* s, std::size_t from, std::size_t to, bool ends) {
    CarriedLine& line = carried_;
    const std::uint64_t length = line.length;
    // A key's "=" is key_equals_at bytes into the line at least.
    std::size_t first = length >= key_equals_at ? from : from + static_cast<std::size_t>(key_equals_at - length);
    std::size_t key = first < to ? find_key_(s, first, to) : to;
    if (key >= to) return;
    line.key_seen = true;
    if (key + key_value_after < to)
        set_grade_from(s[key + key_value_after]);
    else if (!ends)
        line.value_next = true;
}

// The piece's bytes of the line's entry, up to its "]", into its list.
void LineScanner::put_entry_piece(const char* s, std::size_t from, std::size_t to, bool ends) {
    CarriedLine& line = carried_;
    const std::uint64_t length = line.length;
    ListWriter& writer = *lists_[static_cast<std::size_t>(line.list)].writer;
    // The code bytes are written already.
    std::size_t begin = length > kind_column + 1 ? from : from + static_cast<std::size_t>(kind_column + 2 - length);
    if (line.held_cr && to != from) {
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

void LineScanner::end_carried_line(bool by_feed) {
    CarriedLine& line = carried_;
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
        if (line.awaits_grade && grade_ != filters_[static_cast<std::size_t>(line.list)]) drop_entry();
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
    line = CarriedLine{};
}

void LineScanner::drop_entry() {
    ListWriter& writer = *lists_[static_cast<std::size_t>(carried_.list)].writer;
    if (Status taken = writer.take_back(carried_.entry_at); !taken.ok() && failed == nullptr)
        note_failure(writer, taken);
    carried_.list = -1;
}

}  // namespace listitem
