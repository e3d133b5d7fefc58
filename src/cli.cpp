#include "cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstddef>
#include <string>

#ifndef LIST_ITEM_VERSION
#error "LIST_ITEM_VERSION must be the project's version"
#endif

namespace listitem::cli {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

// "weapon" for the kind whose list file is weapon.txt.
std::string_view kind_name(const Kind& kind) {
    std::string_view file = kind.list_file;
    return file.substr(0, file.rfind('.'));
}

// Grade names by grade number: "all", "none", then the key letters.
constexpr std::size_t grade_count = grade_letters.size() + 1;
std::string grade_name(std::size_t grade) {
    if (grade == static_cast<std::size_t>(Grade::all)) return "all";
    if (grade == static_cast<std::size_t>(Grade::no_grade)) return "none";
    return std::string(1, grade_letters[grade - 1]);
}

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
                   grade_name(grade_count - 1) + " or 0-" + std::to_string(grade_count - 1));
}

// Other spellings a -k value may take: the list file keeps the menu's name.
struct OtherSpelling {
    std::string_view word;
    int menu_number;
};
constexpr OtherSpelling other_spellings[] = {{"accessory", 4}};

bool names_kind(std::string_view word, const Kind& kind) {
    if (same_ignoring_case(word, kind_name(kind)) || word == std::to_string(kind.menu_number))
        return true;
    return std::any_of(std::begin(other_spellings), std::end(other_spellings),
                       [&](const OtherSpelling& other) {
                           return other.menu_number == kind.menu_number &&
                                  same_ignoring_case(word, other.word);
                       });
}

// The kinds a -k value names (all five for "all"), or none for a bad value.
std::vector<const Kind*> kinds_named(std::string_view word) {
    std::vector<const Kind*> found;
    for (const Kind& kind : kinds) {
        if (same_ignoring_case(word, "all") || names_kind(word, kind)) found.push_back(&kind);
    }
    return found;
}

std::optional<Grade> grade_named(std::string_view word) {
    for (std::size_t grade = 0; grade < grade_count; ++grade) {
        if (same_ignoring_case(word, grade_name(grade)) || word == std::to_string(grade))
            return static_cast<Grade>(grade);
    }
    return std::nullopt;
}

Command usage_error(std::string message) {
    Command command;
    command.mode = Mode::usage_error;
    command.message = std::move(message);
    return command;
}

std::string in_quotes(std::string_view word) { return "'" + std::string(word) + "'"; }

// "-k/--kind": how an option is named in messages, whichever form was used.
std::string option_names(const CLI::Option& option) {
    std::string names;
    for (const std::string& name : option.get_snames()) names += "-" + name + "/";
    for (const std::string& name : option.get_lnames()) names += "--" + name + "/";
    names.pop_back();
    return names;
}

constexpr std::string_view value_letters = "kgo";  // short options that take a value
constexpr std::string_view flag_letters = "vhV";

// Where each word that is an option (not a value, not after "--") starts.
std::vector<std::size_t> option_words(const std::vector<std::string>& args) {
    std::vector<std::size_t> found;
    bool value_next = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (value_next) {
            value_next = false;
            continue;
        }
        if (word == "--") break;
        if (word.size() < 2 || (word[0] != '-' && word != "/?")) continue;
        found.push_back(i);
        if (word.starts_with("--")) {
            value_next = word == "--kind" || word == "--grade" || word == "--output";
        } else {
            // "-vk": the value is the rest of the word, or the next word.
            std::size_t letter = word.find_first_not_of(flag_letters, 1);
            value_next = letter == word.size() - 1 &&
                         value_letters.find(word[letter]) != std::string_view::npos;
        }
    }
    return found;
}

// "-v=1": a flag's letter followed by "=" in a word of short options, which
// the library would take for more letters, naming none of them.
std::optional<char> flag_given_a_value(const std::vector<std::string>& args) {
    for (std::size_t i : option_words(args)) {
        const std::string& word = args[i];
        if (word.starts_with("--")) continue;
        for (std::size_t at = 1;
             at + 1 < word.size() && flag_letters.find(word[at]) != std::string_view::npos; ++at)
            if (word[at + 1] == '=') return word[at];
    }
    return std::nullopt;
}

}  // namespace

Command parse(const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
#ifdef _WIN32
    // Windows programs show their help for /?.
    for (std::size_t i : option_words(args))
        if (args[i] == "/?") args[i] = "--help";
#endif
    CLI::App app{"list-item"};
    // Help, unknown words and every message are handled below, in the tool's own words.
    app.set_help_flag();
    app.allow_extras();
    // Every value option takes the next word whatever it is, as usual; one
    // given twice is reported here rather than one of them being dropped.
    auto valued = [&app](const char* names) {
        return app.add_option(names)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    CLI::Option* kind = valued("-k,--kind");
    CLI::Option* grade = valued("-g,--grade");
    CLI::Option* output = valued("-o,--output");
    CLI::Option* verbose = app.add_flag("-v,--verbose");
    CLI::Option* help = app.add_flag("-h,--help");
    CLI::Option* version = app.add_flag("-V,--version");
    std::vector<std::string> paths;
    app.add_option("PATH", paths);

    if (std::optional<char> letter = flag_given_a_value(args))
        return usage_error(option_names(*app.get_option(std::string{'-', *letter})) +
                           " takes no value");
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // the library's order
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& error) {
        // A value option was the last word. The library names the option
        // first in its message ("--kind: 1 required TEXT missing").
        std::string text = error.what();
        const CLI::Option* option = app.get_option_no_throw(text.substr(0, text.find(':')));
        return usage_error(option ? option_names(*option) + " needs a value" : text);
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }

    for (const std::string& word : app.remaining()) {
        if (word == "--") continue;  // the library keeps the end-of-options mark
        return usage_error("unknown option " + in_quotes(word.substr(0, word.find('='))));
    }
    for (const CLI::Option* flag : {verbose, help, version}) {
        for (const std::string& result : flag->results())
            if (result != "true") return usage_error(option_names(*flag) + " takes no value");
    }
    for (const CLI::Option* option : {kind, grade, output, verbose, help, version}) {
        if (option->count() > 1) return usage_error(option_names(*option) + " is given more than once");
    }
    for (const CLI::Option* option : {kind, grade, output}) {
        if (option->count() == 1 && (option->results().empty() || option->results()[0].empty()))
            return usage_error(option_names(*option) + " needs a value");
    }

    Command command;
    if (help->count() > 0 || version->count() > 0) {
        command.mode = help->count() > 0 ? Mode::help : Mode::version;
        return command;
    }
    if (paths.size() > 1)
        return usage_error("one data file only: " + in_quotes(paths[0]) + " and " + in_quotes(paths[1]));
    if (!paths.empty()) {
        if (paths[0].empty()) return usage_error("the data file name is empty");
        if (paths[0] == standard_output)
            return usage_error("the data file cannot be standard input: name a file");
        command.input = paths[0];
    }
    if (kind->count() == 0) {
        for (const CLI::Option* option : {grade, output, verbose})
            if (option->count() > 0) return usage_error(option_names(*option) + " needs -k/--kind");
        return command;
    }

    command.mode = Mode::script;
    const std::string& kind_word = kind->results()[0];
    const std::vector<const Kind*> named = kinds_named(kind_word);
    if (named.empty())
        return usage_error("unknown kind " + in_quotes(kind_word) + ": " + kind_choices());
    Grade filter = Grade::all;
    if (grade->count() > 0) {
        const std::string& grade_word = grade->results()[0];
        std::optional<Grade> found = grade_named(grade_word);
        if (!found)
            return usage_error("unknown grade " + in_quotes(grade_word) + ": " + grade_choices());
        filter = *found;
    }
    if (named.size() == 1 && !named[0]->asks_grade && filter != Grade::all)
        return usage_error(std::string(kind_name(*named[0])) +
                           " takes every grade: leave out -g/--grade");
    if (output->count() > 0 && named.size() > 1)
        return usage_error("-o/--output names one list; -k all writes each beside the data file");
    const std::string input = command.input.value_or(item_data_file);
    for (const Kind* each : named)
        command.lists.push_back({each, each->asks_grade ? filter : Grade::all,
                                 output->count() > 0 ? output->results()[0]
                                                     : list_path_beside(input, *each)});
    command.verbose = verbose->count() > 0;
    return command;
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
           "With -k it asks nothing, writes the list and exits.\n"
           "\n"
           "  -k, --kind KIND     weapon, armor, etcitem, accessary (or accessory),\n"
           "                      questitem, 1-5, or all: the five lists from one read\n"
           "                      of the data file\n"
           "  -g, --grade GRADE   all, none, d, c, b, a, s, or 0-6 (default all);\n"
           "                      questitem always takes every grade\n"
           "  -o, --output OUT    write the list to OUT instead, or to standard output\n"
           "                      for -; not with -k all\n"
           "  -v, --verbose       name each list written on standard error, with its\n"
           "                      entries: the items and the empty lines that lines\n"
           "                      shorter than 12 bytes give\n"
           "  -h, --help          show this text and exit\n"
           "  -V, --version       show the version and exit\n"
           "  --                  end the options: PATH may then start with -\n"
           "\n"
           "Kinds and grades may be written in any case. Exit status: 0 done, 1 a file\n"
           "could not be read or written (every list file is left as it was), 2 a wrong\n"
           "command line (nothing is read or written).\n";
}

std::string_view version_text() { return "list-item " LIST_ITEM_VERSION "\n"; }

}  // namespace listitem::cli
