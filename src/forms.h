// The one place where the form of each kernel a run uses is chosen, above
// the families that offer them: the line feeds' marker and the grade key
// search (scan.h), and the UTF-16 decoder (utf16.h).
#pragma once

#include <span>

#include "scan.h"
#include "utf16.h"

namespace listitem {

// One instruction set's forms of the kernels.
struct Forms {
    const char* name;
    scan::Marker mark_feeds;
    scan::KeyFinder find_key;
    utf16::Decode decode;
};

// Every set of forms this build has and this processor runs, the plainest
// first: what the tests hold to each other.
std::span<const Forms> runnable_forms();

// The last of them, the fastest: asked of the processor once, at the first
// call, and the only choice of form a run makes.
const Forms& chosen_forms();

namespace scan {

// The forms this processor runs fastest.
inline Marker chosen_marker() { return chosen_forms().mark_feeds; }
inline KeyFinder chosen_key_finder() { return chosen_forms().find_key; }

}  // namespace scan

}  // namespace listitem
