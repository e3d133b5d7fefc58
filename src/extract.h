// Item extraction: deciding what each line of itemdata.txt gives, and
// streaming the result into the list file of the chosen kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "item_line.h"
#include "simd.h"

namespace listitem {

// One row of the kind menu. The kind code is what an item line of that
// kind holds at columns 11 and 12.
struct Kind {
    int menu_number;
    std::string_view menu_line;
    std::string_view code;
    const char* list_file;
    bool asks_grade;
};

inline constexpr std::array<Kind, 5> kinds{{
    {1, "Weapon: 1", "we", "weapon.txt", true},
    {2, "Armor: 2", "ar", "armor.txt", true},
    {3, "Etcitem: 3", "et", "etcitem.txt", true},
    {4, "Accessary: 4", "ac", "accessary.txt", true},
    {5, "Questitem: 5", "qu", "questitem.txt", false},
}};

inline constexpr const char* item_data_file = "itemdata.txt";
inline constexpr std::string_view list_line_end = "\r\n";  // ends every list line

// The row with this menu number, or nullptr for any other answer.
const Kind* kind_for_answer(int answer);

// Grade codes. 0 is "every grade" as a filter and "no grade key seen yet"
// as the current grade.
inline constexpr int all_grades = 0;

struct Selection {
    const Kind* kind = nullptr;  // nullptr: no kind selected
    int grade_filter = all_grades;
};

enum class Outcome {
    short_line,  // fewer than 12 bytes: an empty entry
    accepted,    // an entry holding `text`
    rejected,    // nothing
};

struct Classified {
    Outcome outcome;
    std::string_view text;  // points into the line; set only when accepted
};

// Classifies one line (without its line end). `current_grade` carries the
// grade of the last grade key from line to line; start it at 0 for a run.
Classified classify_line(std::string_view line, const Selection& selection,
                         int& current_grade);

// The same, for a line whose first grade key is already known: `key` is
// its position in the line, or npos for none.
Classified classify_line_with_key(std::string_view line, std::size_t key,
                                  const Selection& selection, int& current_grade);

// Position of the line's first grade key ("c", "r" one on, "t" at +8 and
// "=" at +12), or npos. The SIMD form is compiled only where the target
// has it; find_grade_key picks the best one at build time.
std::size_t find_grade_key(std::string_view line);
std::size_t find_grade_key_portable(std::string_view line);
#ifdef LIST_ITEM_HAVE_SSE2
std::size_t find_grade_key_sse2(std::string_view line);
#endif

// The item data file is read in blocks of this size, whatever its lines.
inline constexpr std::size_t read_block_size = std::size_t{128} * 1024;

// One list file to write in a run.
struct ListTarget {
    const Kind* kind;               // never null
    int grade_filter = all_grades;  // questitem: always all_grades
    std::string path;               // as the user names it
    std::uint64_t entries = 0;      // set by run_extraction: lines written
};

struct Job {
    std::string input = item_data_file;  // the item data file, as the user named it
    std::vector<ListTarget> lists;       // at most one per kind; empty: only read
};

// Reads job.input once and writes every list in job.lists from that one
// read. The current grade is one per read, shared by all lists; a short
// line gives an empty entry to every list. A UTF-8 byte-order mark at the
// start is skipped; a UTF-16 file (FF FE or FE FF first) is decoded to
// UTF-8 as it is read, its mark skipped. Returns nothing on success, or
// the one-line message for the user: "cannot read <input>: <reason>" or
// "cannot write <path>: <reason>", files named as given. Every
// list is written to a temporary file first, and only when all are
// complete are they moved into place; on failure they are left as they were.
std::optional<std::string> run_extraction(Job& job);

// The dialogue's run: the data file `input` and, when a kind is selected,
// that kind's list file beside it.
std::optional<std::string> run_extraction(const Selection& selection,
                                          const std::string& input = item_data_file);

// The list file of `kind` beside the data file `input`, named the way the
// user named `input`: "weapon.txt" for "itemdata.txt", "../x/weapon.txt"
// for "../x/a.txt" (on Windows either separator, or a drive, ends the folder).
std::string list_path_beside(std::string_view input, const Kind& kind);

}  // namespace listitem
