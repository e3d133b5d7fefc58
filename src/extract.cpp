#include "extract.h"

#include <bit>
#include <cstring>
#include <memory>

#include "files.h"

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
// Tests sixteen starting positions at once: one load per key byte, shifted
// by that byte's offset, and the first position where all four match wins.
std::size_t find_grade_key_sse2(std::string_view line) {
    const char* s = line.data();
    const std::size_t n = line.size();
    const __m128i c = _mm_set1_epi8('c');
    const __m128i r = _mm_set1_epi8('r');
    const __m128i t = _mm_set1_epi8('t');
    const __m128i equals = _mm_set1_epi8('=');
    auto load = [s](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    };
    std::size_t p = 0;
    for (; p + key_equals + 16 <= n; p += 16) {
        __m128i hits = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(load(p), c), _mm_cmpeq_epi8(load(p + key_r), r)),
            _mm_and_si128(_mm_cmpeq_epi8(load(p + key_t), t),
                          _mm_cmpeq_epi8(load(p + key_equals), equals)));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return p + static_cast<std::size_t>(std::countr_zero(mask));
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

Classified classify_line(std::string_view line, const Selection& selection,
                         int& current_grade) {
    // The grade key is looked for on every line, whatever comes after.
    std::size_t key = find_grade_key(line);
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

namespace {

constexpr std::size_t chunk_size = 64 * 1024;

enum class LinesEnd { all_read, read_failed, stopped };

// Calls `on_line` (which returns false to stop) for every line of `input`.
// A line is the bytes up to a line feed, less a carriage return right
// before it; a last line without a line feed counts too. Only the current
// line is held: a line that crosses a chunk boundary is gathered in `carry`.
template <typename OnLine>
LinesEnd for_each_line(files::File& input, OnLine&& on_line, std::string& reason) {
    auto chunk = std::make_unique<char[]>(chunk_size);
    std::string carry;
    auto deliver = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return on_line(line);
    };
    for (;;) {
        std::ptrdiff_t got = files::read_some(input, chunk.get(), chunk_size, reason);
        if (got < 0) return LinesEnd::read_failed;
        if (got == 0) break;
        std::string_view rest(chunk.get(), static_cast<std::size_t>(got));
        for (std::size_t feed; (feed = rest.find('\n')) != npos;
             rest.remove_prefix(feed + 1)) {
            bool go_on;
            if (carry.empty()) {
                go_on = deliver(rest.substr(0, feed));
            } else {
                carry.append(rest.data(), feed);
                go_on = deliver(carry);
                carry.clear();
            }
            if (!go_on) return LinesEnd::stopped;
        }
        carry.append(rest);
    }
    // A carriage return at the very end is not before a line feed: it stays.
    if (!carry.empty() && !on_line(carry)) return LinesEnd::stopped;
    return LinesEnd::all_read;
}

std::string failure(const char* verb, const char* file, const std::string& reason) {
    return std::string("cannot ") + verb + " " + file + ": " + reason;
}

// The new list file, removed unless it took the old one's place.
struct PendingFile {
    std::string name;
    bool committed = false;
    ~PendingFile() {
        if (!name.empty() && !committed) files::remove_quietly(name);
    }
};

}  // namespace

std::optional<std::string> run_extraction(const Selection& selection) {
    std::string reason;
    files::File input;
    if (!files::open_for_reading(item_data_file, input, reason))
        return failure("read", item_data_file, reason);

    const char* list_file = selection.kind ? selection.kind->list_file : nullptr;
    PendingFile pending;  // declared before `output`, so removed after it is closed
    files::File output;
    if (list_file && !files::create_beside(list_file, output, pending.name, reason))
        return failure("write", list_file, reason);

    // Entries go out as they are found, so memory does not grow with them.
    std::string out;
    out.reserve(chunk_size + 1024);
    bool write_failed = false;
    auto flush_out = [&] {
        write_failed = !files::write_all(output, out, reason);
        out.clear();
        return !write_failed;
    };

    int current_grade = 0;
    auto on_line = [&](std::string_view line) {
        Classified result = classify_line(line, selection, current_grade);
        if (result.outcome == Outcome::rejected || !output.is_open) return true;
        out.append(result.text);
        out.append("\r\n");
        return out.size() < chunk_size || flush_out();
    };
    LinesEnd end = for_each_line(input, on_line, reason);
    files::close(input);

    if (end == LinesEnd::read_failed) return failure("read", item_data_file, reason);
    if (!list_file) return std::nullopt;
    if (write_failed || !flush_out() || !files::flush_and_close(output, reason) ||
        !files::replace(pending.name, list_file, reason))
        return failure("write", list_file, reason);
    pending.committed = true;
    return std::nullopt;
}

}  // namespace listitem
