// Whether the terminal on standard output can be cleared, as its terminfo
// entry says (POSIX only; a Windows console is cleared through its API).
#pragma once

#include <string_view>

namespace listitem::terminal {

// TERM has an entry in the terminfo database (searched as the system's
// curses library searches it: $TERMINFO, ~/.terminfo, $TERMINFO_DIRS, then
// /etc/terminfo, /lib/terminfo, /usr/share/terminfo), and that entry says
// how to clear the screen. Unset, empty, "dumb", or unknown: false, where
// `clear` prints nothing either.
bool can_clear();

// Whether a compiled terminfo entry (its first bytes) has a clear_screen
// string.
bool entry_can_clear(std::string_view entry);

}  // namespace listitem::terminal
