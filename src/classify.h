// The line rule stated plainly, one line at a time: what the tests check
// the streaming scan against. The run itself uses the scan.
#pragma once

#include <string_view>

#include "items.h"

namespace listitem {

enum class Outcome {
    short_line,  // fewer than short_below bytes: an empty entry
    accepted,    // an entry holding `text`
    rejected,    // nothing
};

struct Classified {
    Outcome outcome;
    std::string_view text;  // points into the line; set only when accepted
};

// Classifies one line (without its line end) for a list of `kind` (nullptr:
// none) keeping `filter`. `current_grade` carries the grade of the last
// grade key from line to line; start it at Grade::all for a run.
Classified classify_line(std::string_view line, const Kind* kind, Grade filter,
                         Grade& current_grade);

}  // namespace listitem
