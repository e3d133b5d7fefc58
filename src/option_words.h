// A command line's words read against a table of options: what each option
// was given, the other words, and what is wrong in the words themselves,
// before anything is decided (cli.cpp holds the tool's table and decides).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace listitem::cli {

// One row of an option table: "-k" and "--kind", or a long form alone.
struct Option {
    std::optional<char> letter;  // std::nullopt: no short form
    std::string_view name;
    bool takes_value;
};

// How messages name an option, whichever form was used: "-k/--kind", or
// "--name" alone for one without a short form.
std::string option_names(const Option& option);

// What the words say, each option by its row in the table.
struct Words {
    std::vector<int> given;                         // how often each option is given
    std::vector<std::string> value;                 // each value option's last value
    std::vector<std::string> paths;                 // the other words, in order
    std::optional<std::size_t> flag_letter_valued;  // "-v=1": the first such flag
    std::vector<bool> flag_valued;                  // "--verbose=yes"
    std::optional<std::size_t> missing_value;       // the last word wanted a value
    std::optional<std::string> unknown;             // the first unknown option, as named
};

// A value option takes the rest of its word ("-kweapon", "--kind=weapon"),
// or else the next word whatever it is, as usual; flags' letters may share
// a word ("-vk"); "--" ends the options. `help` is the row that "-?" (and
// on Windows "/?") also give, each as a word of its own.
Words read_words(std::span<const Option> options, std::size_t help,
                 const std::vector<std::string>& args);

}  // namespace listitem::cli
