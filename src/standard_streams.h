// Standard input, output and error as the run found them at its start: each
// one that was closed is opened on /dev/null at once, so that no file the
// run opens later takes its number, and is remembered here as closed.
#pragma once

namespace listitem::standard_streams {

// Called first thing in main. (Windows: nothing to do.)
void open_closed();

// Whether descriptor `fd` (0, 1 or 2) was closed when the run started: a
// list for it, or a read of it, fails as it would on the closed one, and
// nothing goes into the /dev/null put there in its place.
bool closed_at_start(int fd);

}  // namespace listitem::standard_streams
