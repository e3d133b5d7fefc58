// The command line read by the library, and what it asks for or what is
// wrong with it, in the tool's own words.
#include "cli.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef LIST_ITEM_VERSION
#error "LIST_ITEM_VERSION must be the project's version"
#endif

namespace listitem::cli {

namespace {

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

using Spellings = std::vector<std::pair<std::string, std::string>>;  // word: the name it means

// Each way to write a -k value, and the name it means: a kind's name, its
// menu number, another spelling (the list file keeps the menu's name), or all.
Spellings kind_spellings() {
    Spellings spellings{{"accessory", "accessary"}, {"all", "all"}};
    for (const Kind& kind : kinds) {
        spellings.emplace_back(kind_name(kind), kind_name(kind));
        spellings.emplace_back(std::to_string(kind.menu_number), kind_name(kind));
    }
    return spellings;
}

// A -g value is a grade's name or its number in the grade menu.
Spellings grade_spellings() {
    Spellings spellings;
    for (std::size_t grade = 0; grade < grade_count; ++grade) {
        spellings.emplace_back(grade_name(grade), grade_name(grade));
        spellings.emplace_back(std::to_string(grade), grade_name(grade));
    }
    return spellings;
}

// The kinds a name means (all five for "all"); none for a word that is no
// spelling of one, which the library leaves as it was written.
std::vector<const Kind*> kinds_named(std::string_view name) {
    std::vector<const Kind*> found;
    for (const Kind& kind : kinds)
        if (name == "all" || name == kind_name(kind)) found.push_back(&kind);
    return found;
}

std::optional<Grade> grade_named(std::string_view name) {
    for (std::size_t grade = 0; grade < grade_count; ++grade)
        if (name == grade_name(grade)) return static_cast<Grade>(grade);
    return std::nullopt;
}

constexpr std::string_view value_letters = "kgo";  // short options that take a value
constexpr std::string_view flag_letters = "vhV";

// Which words the library reads as options (not their values, not after
// "--") and which as data files. It does not say where it found its
// options, and three rules need to know: "/?" on Windows, a flag's letter
// followed by "=", and a word left over that is a data file, not an option.
struct Words {
    std::vector<std::size_t> options;
    std::vector<std::size_t> data;
};
Words words_of(const std::vector<std::string>& args) {
    Words found;
    bool value_next = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (value_next) {
            value_next = false;
            continue;
        }
        if (word == "--") {
            for (++i; i < args.size(); ++i) found.data.push_back(i);
            break;
        }
        if (word.size() < 2 || (word[0] != '-' && word != "/?")) {
            found.data.push_back(i);
            continue;
        }
        found.options.push_back(i);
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

// "-v=1": a flag's letter followed by "=" in a word of short options. The
// library reads the "=1" as one more option, "-=1", naming none of them.
std::optional<char> flag_given_a_value(const std::vector<std::string>& args) {
    for (std::size_t i : words_of(args).options) {
        const std::string& word = args[i];
        if (word.starts_with("--")) continue;
        for (std::size_t at = 1;
             at + 1 < word.size() && flag_letters.find(word[at]) != std::string_view::npos; ++at)
            if (word[at + 1] == '=') return word[at];
    }
    return std::nullopt;
}

// The options, as the library is to read them, and where their values go.
// It checks each option's values, and what it needs, in this order, which
// is the order of the messages.
struct Options {
    CLI::App app;  // with its -h/--help
    std::string kind_word, grade_word, output_path;
    CLI::Option* kind;
    CLI::Option* grade;
    CLI::Option* output;
    CLI::Option* verbose;
    CLI::Option* help;
    CLI::Option* version;
    CLI::Option* path;

    Options() {
        // A value option takes the next word whatever it is, as usual, and
        // must not be empty. A repeat is refused in decide(): the library
        // would refuse it with the mismatch it gives a missing value too.
        auto valued = [this](const char* option, std::string& value) {
            auto given = [](const std::string& word) { return word.empty() ? "empty" : ""; };
            return app.add_option(option, value)
                ->check(CLI::Validator(given, ""))
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        };
        kind = valued("-k,--kind", kind_word)
                   ->transform(CLI::Transformer(kind_spellings(), CLI::ignore_case));
        grade = valued("-g,--grade", grade_word)
                    ->transform(CLI::Transformer(grade_spellings(), CLI::ignore_case))
                    ->needs(kind);
        output = valued("-o,--output", output_path)->needs(kind);
        verbose = app.add_flag("-v,--verbose")->needs(kind);
        help = app.get_help_ptr();
        version = app.set_version_flag("-V,--version", std::string(version_text()));
        // One word, as written: not a "[a,b]" list of them; any more are left over.
        path = app.add_option("PATH")->allow_extra_args(false);
    }
};

// "-k/--kind": how an option is named in messages, whichever form was used.
std::string names(const CLI::Option& option) {
    std::string text;
    for (const std::string& name : option.get_snames()) text += "-" + name + "/";
    for (const std::string& name : option.get_lnames()) text += "--" + name + "/";
    text.pop_back();
    return text;
}

std::string in_quotes(std::string_view word) { return "'" + std::string(word) + "'"; }

Command usage_error(std::string message) {
    Command command;
    command.mode = Mode::usage_error;
    command.message = std::move(message);
    return command;
}

template <typename Error>
bool is(const CLI::ParseError* error) {
    return dynamic_cast<const Error*>(error) != nullptr;
}

// What the command line asks for, or what is wrong with it in the tool's
// words. Of several things wrong the first in this order is said: a flag's
// letter given a value ("-v=1"), a value option as the last word, an
// unknown option, a flag given a value, an option given twice, an empty
// value; then -h and -V are answered; then the data file, an option that
// needs -k, and the values of -k, -g and -o.
//
// `error` is what the library threw. It stops at its first complaint, and
// has an order of its own, so each is taken at the tool's place for it;
// what it cannot say in that order is checked here.
Command decide(const std::vector<std::string>& args, const Options& line,
               const CLI::ParseError* error) {
    // The library names the option it means first:
    // "--kind: 1 required TEXT missing", "--grade requires --kind".
    auto about = [&](const std::string& problem) {
        std::string text = error->what();
        const CLI::Option* option =
            line.app.get_option_no_throw(text.substr(0, text.find_first_of(": ")));
        return usage_error(option ? names(*option) + " " + problem : text);
    };

    if (std::optional<char> letter = flag_given_a_value(args))
        return usage_error(names(*line.app.get_option(std::string{'-', *letter})) +
                           " takes no value");
    if (is<CLI::ArgumentMismatch>(error)) return about("needs a value");
    // The library throws ExtrasError for these only when all else is right.
    // Left over are words in an option's place that are none, and data
    // files after the first (the library takes PATH one word as written, not
    // as a "[a,b]" list). Told apart by where they stand.
    // They come in the order they were given, so the data files after the
    // first are met in turn.
    // (As read: the library may stop, for -h or -V, before it stores them.)
    std::vector<std::string> paths = line.path->results();
    const std::vector<std::size_t> data = words_of(args).data;
    for (const std::string& word : line.app.remaining()) {
        if (word == "--") continue;  // the library keeps the end-of-options mark
        if (paths.size() < data.size() && word == args[data[paths.size()]]) {
            paths.push_back(word);
            continue;
        }
        return usage_error("unknown option " + in_quotes(word.substr(0, word.find('='))));
    }
    // "--verbose=yes". The library's own refusal (disable_flag_override)
    // comes as it reads the word, before a later unknown option or missing value.
    for (const CLI::Option* flag : {line.verbose, line.help, line.version}) {
        for (const std::string& result : flag->results())
            if (result != "true") return usage_error(names(*flag) + " takes no value");
    }
    for (const CLI::Option* option :
         {line.kind, line.grade, line.output, line.verbose, line.help, line.version}) {
        if (option->count() > 1) return usage_error(names(*option) + " is given more than once");
    }
    if (is<CLI::ValidationError>(error)) return about("needs a value");  // it was empty

    Command command;
    // The library answers -V (in the flag's callback) before it looks for -h.
    if (is<CLI::CallForHelp>(error) || is<CLI::CallForVersion>(error)) {
        command.mode = line.help->count() > 0 ? Mode::help : Mode::version;
        return command;
    }
    if (paths.size() > 1)
        return usage_error("one data file only: " + in_quotes(paths[0]) + " and " +
                           in_quotes(paths[1]));
    if (!paths.empty()) {
        if (paths[0].empty()) return usage_error("the data file name is empty");
        if (paths[0] == standard_output)
            return usage_error("the data file cannot be standard input: name a file");
        command.input = paths[0];
    }
    if (is<CLI::RequiresError>(error)) return about("needs " + names(*line.kind));
    if (error != nullptr) return usage_error(error->what());  // none other is expected
    if (line.kind->count() == 0) return command;

    command.mode = Mode::script;
    const std::vector<const Kind*> named = kinds_named(line.kind_word);
    if (named.empty())
        return usage_error("unknown kind " + in_quotes(line.kind_word) + ": " + kind_choices());
    Grade filter = Grade::all;
    if (line.grade->count() > 0) {
        std::optional<Grade> found = grade_named(line.grade_word);
        if (!found)
            return usage_error("unknown grade " + in_quotes(line.grade_word) + ": " +
                               grade_choices());
        filter = *found;
    }
    if (named.size() == 1 && !named[0]->asks_grade && filter != Grade::all)
        return usage_error(std::string(kind_name(*named[0])) + " takes every grade: leave out " +
                           names(*line.grade));
    if (line.output->count() > 0 && named.size() > 1)
        return usage_error(names(*line.output) +
                           " names one list; -k all writes each beside the data file");
    const std::string input = command.input.value_or(item_data_file);
    for (const Kind* each : named)
        command.lists.push_back({each, each->asks_grade ? filter : Grade::all,
                                 line.output->count() > 0 ? line.output_path
                                                          : list_path_beside(input, *each)});
    command.verbose = line.verbose->count() > 0;
    return command;
}

}  // namespace

Command parse(const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
#ifdef _WIN32
    // Windows programs show their help for /?.
    for (std::size_t i : words_of(args).options)
        if (args[i] == "/?") args[i] = "--help";
#endif
    Options line;
    std::vector<const char*> argv{"list-item"};
    for (const std::string& word : args) argv.push_back(word.c_str());
    try {
        line.app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        return decide(args, line, &error);
    }
    return decide(args, line, nullptr);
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
