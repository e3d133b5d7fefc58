// The item model: the kinds, the grades, one list to make, and where the
// rules look in an item line. Every rule constant is defined here once.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace listitem {

// One row of the kind menu. The kind code is what an item line of that
// kind holds at kind_column and the column after it.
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

// The row with this menu number, or nullptr for any other answer.
constexpr const Kind* kind_for_answer(int answer) {
    for (const Kind& kind : kinds)
        if (kind.menu_number == answer) return &kind;
    return nullptr;
}

// A grade, numbered as in the grade menu. `all` is "every grade" as a
// filter and "no grade key seen yet" as the current grade. Any other int
// stays a Grade: a dialogue answer outside the menu is kept as read and
// then matches no line.
enum class Grade : int { all = 0, no_grade = 1, d = 2, c = 3, b = 4, a = 5, s = 6 };

// The value letters of a grade key: letter i sets Grade(i + 1).
inline constexpr std::string_view grade_letters = "ndcbas";

// The grade a key's value letter sets, or Grade::all for a letter that
// sets none (the current grade then stays).
constexpr Grade grade_for_letter(char letter) {
    std::size_t at = grade_letters.find(letter);
    return at == std::string_view::npos ? Grade::all : static_cast<Grade>(at + 1);
}

// How the command line, its help and the completion name a kind: its list
// file's name without ".txt" ("weapon").
constexpr std::string_view kind_name(const Kind& kind) {
    std::string_view file = kind.list_file;
    return file.substr(0, file.rfind('.'));
}

// The grades by number, and how the command line names each: "all",
// "none", then the key letters.
inline constexpr std::size_t grade_count = grade_letters.size() + 1;
constexpr std::string_view grade_name(std::size_t grade) {
    if (grade == static_cast<std::size_t>(Grade::all)) return "all";
    if (grade == static_cast<std::size_t>(Grade::no_grade)) return "none";
    return grade_letters.substr(grade - 1, 1);
}

// One list to make: its kind (never null), the grade it keeps, and the
// file it goes to, named as the user names it.
struct ListRequest {
    const Kind* kind;
    Grade grade = Grade::all;  // a kind that asks no grade: always all
    std::string path;
    // Named for the data file's place (list_path_beside), not by the user:
    // written only when the data file is a plain file.
    bool beside_input = false;
    // Named by the user itself with -o (not made from a folder or the data
    // file's place): only such a name may lead to a device or a pipe.
    bool named_by_user = false;
};

// "-" names standard input as the data file and standard output as a list.
inline constexpr std::string_view standard_stream = "-";

// Columns of an item line, counted from 0: the kind code's two bytes start
// at kind_column, and a line of fewer than short_below bytes is short (an
// empty entry in every list).
inline constexpr std::size_t kind_column = 11;
inline constexpr std::size_t short_below = 12;

// A grade key is "c" at p, "r" at p+1, "t" at p+8 and "=" at p+12, with
// its value letter at p+13; the bytes in between may be anything.
inline constexpr char key_c = 'c';
inline constexpr char key_r = 'r';
inline constexpr char key_t = 't';
inline constexpr char key_equals = '=';
inline constexpr std::size_t key_r_at = 1;
inline constexpr std::size_t key_t_at = 8;
inline constexpr std::size_t key_equals_at = 12;
inline constexpr std::size_t key_value_at = 13;
// The same, as the vector kernels see it: they mark the "=" and look back.
inline constexpr std::size_t key_back_c = key_equals_at;
inline constexpr std::size_t key_back_r = key_equals_at - key_r_at;
inline constexpr std::size_t key_back_t = key_equals_at - key_t_at;
inline constexpr std::size_t key_value_after = key_value_at - key_equals_at;

inline constexpr const char* item_data_file = "itemdata.txt";
inline constexpr std::string_view list_line_end = "\r\n";  // ends every list line

// The list file of `kind` beside the data file `input`, named the way the
// user named `input`: "weapon.txt" for "itemdata.txt", "../x/weapon.txt"
// for "../x/a.txt" (on Windows either separator, or a drive, ends the folder).
inline std::string list_path_beside(std::string_view input, const Kind& kind) {
#ifdef _WIN32
    constexpr std::string_view folder_ends = "/\\:";
#else
    constexpr std::string_view folder_ends = "/";
#endif
    std::size_t cut = input.find_last_of(folder_ends);
    std::string path(cut == std::string_view::npos ? std::string_view() : input.substr(0, cut + 1));
    return path += kind.list_file;
}

}  // namespace listitem
