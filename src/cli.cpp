// The command line read word by word, and what it asks for or what is
// wrong with it, in the tool's own words.
#include "cli.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The options, in the order in which the checks below name them.
enum Which : std::size_t { kind, grade, output, verbose, help, version, option_count };
struct Option {
    char letter;
    std::string_view name;
    bool takes_value;  // the first three do
};
constexpr std::array<Option, option_count> options{{
    {'k', "kind", true},
    {'g', "grade", true},
    {'o', "output", true},
    {'v', "verbose", false},
    {'h', "help", false},
    {'V', "version", false},
}};

// "-k/--kind": how an option is named in messages, whichever form was used.
std::string names(std::size_t which) {
    return std::string("-") + options[which].letter + "/--" + std::string(options[which].name);
}

// -o names a folder when it ends in a separator or is one now (a link to
// one too, as for cp): the lists go in it under their own names.
bool names_folder(const std::string& out) {
    if (out == standard_stream) return false;
#ifdef _WIN32
    constexpr std::string_view separators = "/\\:";
    const std::filesystem::path path(std::u8string(out.begin(), out.end()));
#else
    constexpr std::string_view separators = "/";
    const std::filesystem::path path(out);
#endif
    std::error_code error;
    return separators.find(out.back()) != std::string_view::npos ||
           std::filesystem::is_directory(path, error);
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

// What the words say, before any of it is judged.
struct Words {
    std::array<int, option_count> given{};
    std::array<std::string, output + 1> value;  // each value option's last value
    std::vector<std::string> paths;             // data files, in order
    std::optional<std::size_t> flag_letter_valued;  // "-v=1": the first such flag
    std::array<bool, option_count> flag_valued{};   // "--verbose=yes"
    std::optional<std::size_t> missing_value;       // the last word wanted a value
    std::optional<std::string> unknown;             // the first unknown option, as named
};

std::optional<std::size_t> by_letter(char letter) {
    for (std::size_t i = 0; i < option_count; ++i)
        if (options[i].letter == letter) return i;
    return std::nullopt;
}
std::optional<std::size_t> by_name(std::string_view name) {
    for (std::size_t i = 0; i < option_count; ++i)
        if (options[i].name == name) return i;
    return std::nullopt;
}

// A value option takes the rest of its word ("-kweapon", "--kind=weapon"),
// or else the next word whatever it is, as usual.
Words read_words(const std::vector<std::string>& args) {
    Words words;
    auto take_value = [&](std::size_t which, std::size_t& i, std::optional<std::string_view> joined) {
        ++words.given[which];
        if (joined)
            words.value[which] = *joined;
        else if (i + 1 < args.size())
            words.value[which] = args[++i];
        else
            words.missing_value = which;
    };
    auto unknown = [&](std::string_view name) {
        if (!words.unknown) words.unknown = std::string(name.substr(0, name.find('=')));
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") {
            words.paths.insert(words.paths.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                               args.end());
            break;
        }
        // Windows programs show their help for /? (and many for -? too).
        if (word == "-?"
#ifdef _WIN32
            || word == "/?"
#endif
        ) {
            ++words.given[help];
            continue;
        }
        if (word.size() < 2 || word[0] != '-') {
            words.paths.push_back(word);
        } else if (word[1] == '-') {
            const std::size_t equals = word.find('=');
            const std::string_view name = std::string_view(word).substr(2, equals - 2);
            const std::optional<std::size_t> which = by_name(name);
            std::optional<std::string_view> joined;
            if (equals != std::string::npos) joined = std::string_view(word).substr(equals + 1);
            if (!which) {
                unknown(word);
            } else if (options[*which].takes_value) {
                take_value(*which, i, joined);
            } else {
                ++words.given[*which];
                if (joined) words.flag_valued[*which] = true;
            }
        } else {
            // "-vk": flags' letters, then perhaps a value option's.
            for (std::size_t at = 1; at < word.size(); ++at) {
                const std::optional<std::size_t> which = by_letter(word[at]);
                if (!which) {
                    unknown(std::string(1, '-').append(word, at));
                    break;
                }
                if (options[*which].takes_value) {
                    std::optional<std::string_view> joined;
                    if (at + 1 < word.size()) joined = std::string_view(word).substr(at + 1);
                    take_value(*which, i, joined);
                    break;
                }
                if (at + 1 < word.size() && word[at + 1] == '=') {
                    if (!words.flag_letter_valued) words.flag_letter_valued = *which;
                    break;
                }
                ++words.given[*which];
            }
        }
    }
    return words;
}

Command usage_error(std::string message) {
    Command command;
    command.mode = Mode::usage_error;
    command.message = std::move(message);
    return command;
}

// What the command line asks for, or what is wrong with it in the tool's
// words. Of several things wrong the first in this order is said: a flag's
// letter given a value ("-v=1"), a value option as the last word, an
// unknown option, a flag given a value, an option given twice, an empty
// value; then -h and -V are answered; then the data file, an option that
// needs -k, the values of -k, -g and -o, and standard input's lists.
Command decide(const Words& words) {
    if (words.flag_letter_valued) return usage_error(names(*words.flag_letter_valued) + " takes no value");
    if (words.missing_value) return usage_error(names(*words.missing_value) + " needs a value");
    if (words.unknown) return usage_error("unknown option " + in_quotes(*words.unknown));
    for (std::size_t which = verbose; which < option_count; ++which)
        if (words.flag_valued[which]) return usage_error(names(which) + " takes no value");
    for (std::size_t which = 0; which < option_count; ++which)
        if (words.given[which] > 1) return usage_error(names(which) + " is given more than once");
    for (std::size_t which = 0; which <= output; ++which)
        if (words.given[which] > 0 && words.value[which].empty())
            return usage_error(names(which) + " needs a value");

    Command command;
    if (words.given[help] > 0 || words.given[version] > 0) {
        command.mode = words.given[help] > 0 ? Mode::help : Mode::version;
        return command;
    }
    const std::vector<std::string>& paths = words.paths;
    if (paths.size() > 1)
        return usage_error("one data file only: " + in_quotes(paths[0]) + " and " +
                           in_quotes(paths[1]));
    const bool kind_given = words.given[kind] > 0;
    if (!paths.empty()) {
        if (paths[0].empty()) return usage_error("the data file name is empty");
        if (paths[0] == standard_stream && !kind_given)
            return usage_error("the dialogue reads its answers from standard input, so it cannot "
                               "be the data file: name a file, or give " + names(kind));
        command.input = paths[0];
    }
    for (std::size_t which : {grade, output, verbose})
        if (words.given[which] > 0 && !kind_given)
            return usage_error(names(which) + " needs " + names(kind));
    if (!kind_given) return command;

    command.mode = Mode::script;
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
    const bool into_folder = output_given && names_folder(out);
    if (output_given && !into_folder && named.size() > 1)
        return usage_error(names(output) + " names one list, or a folder for them all: " +
                           in_quotes(out) + " is no folder");
    const std::string input = command.input.value_or(item_data_file);
    if (!output_given && input == standard_stream)
        return usage_error("no list is written beside standard input: name the list with " +
                           names(output));
    for (const Kind* each : named)
        command.lists.push_back({each, each->asks_grade ? filter : Grade::all,
                                 into_folder    ? in_folder(out, *each)
                                 : output_given ? out
                                                : list_path_beside(input, *each),
                                 !output_given, output_given && !into_folder});
    command.verbose = words.given[verbose] > 0;
    return command;
}

}  // namespace

Command parse(const std::vector<std::string>& args) { return decide(read_words(args)); }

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
