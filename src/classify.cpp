/*
 * Each call first updates the caller's grade from the line, then tests length, kind and grade in
 * turn, so even a rejected line can change what later lines give.
 */
#include "classify.h"

namespace listitem {

namespace {

constexpr auto npos = std::string_view::npos;

// Position of the line's first grade key, or npos.
std::size_t find_grade_key(std::string_view line) {
    // Adding to p, not subtracting from the unsigned size, keeps lines shorter than a key from
    // wrapping the bound.
    for (std::size_t p = 0; p + key_equals_at < line.size(); ++p)
        if (line[p] == key_c && line[p + key_r_at] == key_r && line[p + key_t_at] == key_t &&
            line[p + key_equals_at] == key_equals)
            return p;
    return npos;
}

}  // namespace

Classified classify_line(std::string_view line, const Kind* kind, Grade filter,
                         Grade& current_grade) {
    // The grade key is looked for on every line, whatever comes after.
    std::size_t key = find_grade_key(line);
    if (key != npos && key + key_value_at < line.size()) {
        Grade grade = grade_for_letter(line[key + key_value_at]);
        if (grade != Grade::all) current_grade = grade;
    }

    if (line.size() < short_below) return {Outcome::short_line, {}};

    if (kind == nullptr || line.size() <= kind_column + 1 ||
        line[kind_column] != kind->code[0] || line[kind_column + 1] != kind->code[1])
        return {Outcome::rejected, {}};
    // Until a grade is found the current one is still Grade::all, so any set filter rejects those
    // lines.
    if (filter != Grade::all && current_grade != filter) return {Outcome::rejected, {}};

    std::size_t close = line.find(']', kind_column);
    // The bracket is kept: found at 20, end is 21.
    std::size_t end = close == npos ? line.size() : close + 1;
    return {Outcome::accepted, line.substr(kind_column, end - kind_column)};
}

}  // namespace listitem
