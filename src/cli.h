// The command line: what the words after the program name ask for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "items.h"

namespace listitem::cli {

enum class Mode {
    dialogue,     // the menus, on `input` or on itemdata.txt
    script,       // -k: no questions, the lists written and the run ended
    help,         // -h: the usage text
    version,      // -V: the version line
    usage_error,  // `message` says what is wrong; nothing is read or written
};

struct Command {
    Mode mode = Mode::dialogue;
    std::string message;                // usage_error: one line naming the problem
    std::optional<std::string> input;   // PATH as given; "-": standard input (-k only)
    std::vector<ListRequest> lists;     // script: the lists to write, in menu order, each
                                        // to -o, in the folder -o names, or beside the
                                        // data file
    bool verbose = false;
};

// `args` are the words after the program name, as UTF-8. `is_folder` says
// whether a name given to -o is a folder, asked of the file layer, which
// reaches it by the same rule as every other name.
Command parse(const std::vector<std::string>& args, bool (*is_folder)(const std::string&));

std::string_view help_text();
std::string_view version_text();  // "list-item", its version and a line feed
// Follows a usage error's message.
inline constexpr std::string_view usage_hint = "Try 'list-item --help'.";

}  // namespace listitem::cli
