#include "extract.h"

#include <bit>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "files.h"
#include "reader.h"
#include "scanner.h"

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
    // The data file's folder, opened once: lists beside it go to that folder.
    files::Folder folder;
    files::File input;
    Status opened = files::open_folder_of(job.input, folder);
    if (opened.ok()) opened = files::open_for_reading(folder, job.input, input);
    if (!opened.ok()) return failure("read", job.input, opened.why());

    std::vector<std::unique_ptr<PendingList>> lists;
    std::vector<ScanList> scan_lists;
    for (ListTarget& target : job.lists) {
        target.entries = 0;
        auto& list = lists.emplace_back(std::make_unique<PendingList>(target));
        if (Status begun = files::begin_list(target.path, list->file, &folder); !begun.ok())
            return failure("write", target.path, begun.why());
        scan_lists.push_back({target.kind, target.grade_filter, &list->writer});
    }

    LineScanner scanner(std::move(scan_lists), scan::chosen_marker());
    std::string reason;
    reader::ReadEnd end = reader::read_input(input, scanner, reason);
    files::close(input);
    if (end == reader::ReadEnd::read_failed) return failure("read", job.input, reason);
    if (end == reader::ReadEnd::all_read) scanner.finish();

    auto write_failure = [&](const ListWriter& writer) {
        for (auto& list : lists)
            if (&list->writer == &writer) return failure("write", list->target->path, writer.reason);
        return failure("write", job.input, writer.reason);
    };
    if (scanner.failed) return write_failure(*scanner.failed);
    for (auto& list : lists) {
        if (!list->writer.finish()) return write_failure(list->writer);
        if (Status flushed = files::finish_list(list->file); !flushed.ok())
            return failure("write", list->target->path, flushed.why());
        list->target->entries = list->writer.entries;
    }
    std::vector<files::PendingList*> pending;
    pending.reserve(lists.size());
    for (auto& list : lists) pending.push_back(&list->file);
    std::size_t failed = 0;
    if (Status committed = files::commit_lists(pending.data(), pending.size(), failed);
        !committed.ok())
        return failure("write", lists[failed]->target->path, committed.why());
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
