// The tool's command line: its options, what their words ask for or what
// is wrong with them, in the tool's own words, and the help and version.
#include "cli.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "option_words.h"
#include "shown_name.h"

#ifndef LIST_ITEM_VERSION
#error "LIST_ITEM_VERSION must be the project's version"
#endif

namespace listitem::cli {

namespace {

// "a, b or c": the words a value may be, for a message.
template <typename Names>
std::string choices(std::size_t count, Names name, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += std::string(name(i)) + ", ";
    return text + std::string(last);
}
std::string kind_choices() {
    return choices(kinds.size(), [](std::size_t i) { return kind_name(kinds[i]); },
                   "1-" + std::to_string(kinds.size()) + " or all");
}
std::string grade_choices() {
    return choices(grade_count - 1, grade_name,
                   std::string(grade_name(grade_count - 1)) + " or 0-" + std::to_string(grade_count - 1));
}

// Kinds and grades may be written in any case (ASCII only, as they are).
bool same_ignoring_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The kinds a -k value means: a kind's name, its menu number, "accessory"
// (the list file keeps the menu's spelling), or all five for "all". None
// for any other word.
std::vector<const Kind*> kinds_named(std::string_view word) {
    std::vector<const Kind*> found;
    for (const Kind& kind : kinds) {
        if (same_ignoring_case(word, "all") || same_ignoring_case(word, kind_name(kind)) ||
            word == std::to_string(kind.menu_number) ||
            (kind_name(kind) == "accessary" && same_ignoring_case(word, "accessory")))
            found.push_back(&kind);
    }
    return found;
}

// A -g value is a grade's name or its number in the grade menu.
std::optional<Grade> grade_named(std::string_view word) {
    for (std::size_t grade = 0; grade < grade_count; ++grade)
        if (same_ignoring_case(word, grade_name(grade)) || word == std::to_string(grade))
            return static_cast<Grade>(grade);
    return std::nullopt;
}

// The options, in the order in which the checks below name them. A new one
// is its name in Which and its row here (std::nullopt for the letter where
// it has no short form: messages then name it "--name" alone), its use in
// command_for, and its line in help_text; the tests then ask for it in the
// documents and the completion, which they hold to this table.
enum Which : std::size_t { kind, grade, output, verbose, help, version, option_count };
constexpr std::array<Option, option_count> options{{
    {'k', "kind", true},
    {'g', "grade", true},
    {'o', "output", true},
    {'v', "verbose", false},
    {'h', "help", false},
    {'V', "version", false},
}};

// "-k/--kind": how an option is named in messages, whichever form was used.
std::string names(std::size_t which) { return option_names(options[which]); }

// -o names a folder when it ends in a separator or is one now (a link to
// one too, as for cp): the lists go in it under their own names.
bool names_folder(const std::string& out, bool (*is_folder)(const std::string&)) {
    if (out == standard_stream) return false;
#ifdef _WIN32
    constexpr std::string_view separators = "/\\:";
#else
    constexpr std::string_view separators = "/";
#endif
    return separators.find(out.back()) != std::string_view::npos || is_folder(out);
}

std::string in_folder(const std::string& folder, const Kind& kind) {
#ifdef _WIN32
    constexpr std::string_view separators = "/\\:";
    const char separator = folder.find('/') != std::string::npos ? '/' : '\\';
#else
    constexpr std::string_view separators = "/";
    const char separator = '/';
#endif
    std::string path = folder;
    if (separators.find(path.back()) == std::string_view::npos) path += separator;
    return path += kind.list_file;
}

std::string in_quotes(std::string_view word) {
    std::string text(1, '\'');
    return text.append(shown_name(word)) += '\'';
}

Command usage_error(std::string message) {
    Command command;
    command.mode = Mode::usage_error;
    command.message = std::move(message);
    return command;
}

// The first error in the words themselves, in this order: a flag's letter
// given a value ("-v=1"), a value option as the last word, an unknown
// option, a flag given a value, an option given twice, an empty value.
std::optional<std::string> error_in_words(const Words& words) {
    if (words.flag_letter_valued) return names(*words.flag_letter_valued) + " takes no value";
    if (words.missing_value) return names(*words.missing_value) + " needs a value";
    if (words.unknown) return "unknown option " + in_quotes(*words.unknown);
    for (std::size_t which = 0; which < option_count; ++which)
        if (words.flag_valued[which]) return names(which) + " takes no value";
    for (std::size_t which = 0; which < option_count; ++which)
        if (words.given[which] > 1) return names(which) + " is given more than once";
    for (std::size_t which = 0; which < option_count; ++which)
        if (options[which].takes_value && words.given[which] > 0 && words.value[which].empty())
            return names(which) + " needs a value";
    return std::nullopt;
}

// What is wrong with the data files named, if anything.
std::optional<std::string> error_in_data_files(const Words& words) {
    const std::vector<std::string>& paths = words.paths;
    if (paths.size() > 1)
        return "one data file only: " + in_quotes(paths[0]) + " and " + in_quotes(paths[1]);
    if (paths.empty()) return std::nullopt;
    if (paths[0].empty()) return "the data file name is empty";
    if (paths[0] == standard_stream && words.given[kind] == 0)
        return "the dialogue reads its answers from standard input, so it cannot be the data file: "
               "name a file, or give " + names(kind);
    return std::nullopt;
}

// -k: the lists that its value, -g and -o ask for from `input`, or what is
// wrong with them, in this order: the values of -k, -g and -o, and
// standard input's lists.
Command script_for(const Words& words, std::optional<std::string> input,
                   bool (*is_folder)(const std::string&)) {
    const std::string& kind_word = words.value[kind];
    const std::vector<const Kind*> named = kinds_named(kind_word);
    if (named.empty())
        return usage_error("unknown kind " + in_quotes(kind_word) + ": " + kind_choices());
    Grade filter = Grade::all;
    if (words.given[grade] > 0) {
        std::optional<Grade> found = grade_named(words.value[grade]);
        if (!found)
            return usage_error("unknown grade " + in_quotes(words.value[grade]) + ": " +
                               grade_choices());
        filter = *found;
    }
    if (named.size() == 1 && !named[0]->asks_grade && filter != Grade::all)
        return usage_error(std::string(kind_name(*named[0])) + " takes every grade: leave out " +
                           names(grade));
    const bool output_given = words.given[output] > 0;
    const std::string& out = words.value[output];
    const bool into_folder = output_given && names_folder(out, is_folder);
    if (output_given && !into_folder && named.size() > 1)
        return usage_error(names(output) + " names one list, or a folder for them all: " +
                           in_quotes(out) + " is no folder");
    const std::string data_file = input.value_or(item_data_file);
    if (!output_given && data_file == standard_stream)
        return usage_error("no list is written beside standard input: name the list with " +
                           names(output));
    Command command;
    command.mode = Mode::script;
    command.input = std::move(input);
    for (const Kind* each : named)
        command.lists.push_back({each, each->asks_grade ? filter : Grade::all,
                                 into_folder    ? in_folder(out, *each)
                                 : output_given ? out
                                                : list_path_beside(data_file, *each),
                                 !output_given, output_given && !into_folder});
    command.verbose = words.given[verbose] > 0;
    return command;
}

// What the command line asks for, or what is wrong with it in the tool's
// words. Of several things wrong the first in this order is said: an error
// in the words (error_in_words); then -h and -V are answered; then the data
// file, an option that needs -k, and the lists (script_for).
Command command_for(const Words& words, bool (*is_folder)(const std::string&)) {
    if (std::optional<std::string> error = error_in_words(words)) return usage_error(std::move(*error));
    Command command;
    if (words.given[help] > 0 || words.given[version] > 0) {
        command.mode = words.given[help] > 0 ? Mode::help : Mode::version;
        return command;
    }
    if (std::optional<std::string> error = error_in_data_files(words))
        return usage_error(std::move(*error));
    if (!words.paths.empty()) command.input = words.paths[0];
    const bool kind_given = words.given[kind] > 0;
    for (std::size_t which : {grade, output, verbose})
        if (words.given[which] > 0 && !kind_given)
            return usage_error(names(which) + " needs " + names(kind));
    if (!kind_given) return command;
    return script_for(words, std::move(command.input), is_folder);
}

}  // namespace

Command parse(const std::vector<std::string>& args, bool (*is_folder)(const std::string&)) {
    return command_for(read_words(options, help, args), is_folder);
}

std::string_view help_text() {
    return "Usage: list-item\n"
           "       list-item PATH\n"
           "       list-item -k KIND [-g GRADE] [-o OUT] [-v] [--] [PATH]\n"
           "\n"
           "Lists the items of one kind from an item data file (itemdata.txt, or PATH)\n"
           "in that kind's list file (weapon.txt, armor.txt, etcitem.txt, accessary.txt,\n"
           "questitem.txt) beside the data file.\n"
           "\n"
           "Without -k it asks for the kind and grade, then waits for Enter.\n"
           "With -k it asks nothing, writes the list and exits; PATH - is then standard\n"
#ifdef _WIN32
           "input, and a data file that is not a plain file needs -o.\n"
#else
           "input, and a data file that is neither a plain file nor a named pipe (a\n"
           "device, /dev/stdin, <(command)) needs -o.\n"
#endif
           "\n"
           "  -k, --kind KIND     weapon, armor, etcitem, accessary (or accessory),\n"
           "                      questitem, 1-5, or all: the five lists from one read\n"
           "                      of the data file\n"
           "  -g, --grade GRADE   all, none, d, c, b, a, s, or 0-6 (default all);\n"
           "                      questitem always takes every grade\n"
           "  -o, --output OUT    write the list to OUT instead, or to standard output\n"
           "                      for -; a folder OUT takes each list under its own\n"
           "                      name, and all five for -k all\n"
           "  -v, --verbose       name each list written on standard error, with its\n"
           "                      entries: the items and the empty lines that lines\n"
           "                      shorter than 12 bytes give\n"
           "  -h, --help, -?      show this text and exit\n"
           "  -V, --version       show the version and exit\n"
           "  --                  end the options: PATH may then start with -\n"
           "\n"
           "Kinds and grades may be written in any case. Exit status: 0 done, 1 a file\n"
           "could not be read or written, or memory ran out (the message names the file\n"
           "and what was left, a line each), 2 a wrong command line (nothing is read or\n"
           "written).\n";
}

std::string_view version_text() { return "list-item " LIST_ITEM_VERSION "\n"; }

}  // namespace listitem::cli
