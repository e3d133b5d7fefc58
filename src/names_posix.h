// Names resolved one step at a time on POSIX, each link, pipe, device and
// socket found on the way followed only where the trust rule
// (trust_posix.h) lets it.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "pending_list.h"
#include "status.h"

namespace listitem::files::names {

// The folder of this process's own descriptors (/proc/self/fd, also as
// /dev/fd), told by what it is, not by the name that led there.
bool own_descriptors(int dir);

// How the last name of a path is opened.
struct Opening {
    bool folder = false;  // a folder: read where it may be, else only reached
    int flags = 0;        // a file: O_RDONLY, O_PATH...
    // The test builds' pause point just before the last open, if any.
    std::string_view pause;
    // The last open waits (a pipe for its other end), as the shell's does,
    // where the last name's folder is one only the runner and root may
    // write; elsewhere it never waits.
    bool wait_where_trusted = false;
};

// What was opened at the end of a path.
struct Reached {
    // The last name is in the run's own descriptor folder (/proc/self/fd,
    // also as /dev/fd): opened as the system gives it, a descriptor the run
    // was handed (`<(command)`).
    bool descriptor = false;
    // Every link followed, and the last name, were in folders only the
    // runner and root may write.
    bool trusted = true;
};

// Opens `path` from the folder `start` (AT_FDCWD: the working folder; an
// absolute path starts at the root), each name relative to the last,
// never following a link but by reading it, and only where the trust rule
// lets it; at most 40 links. A file is judged (its kind and owner) on an
// open of its name as a path alone, which no pipe or device notices, then
// opened for use through that very open (reopen): the open returned is
// that file.
Status open_path(int start, std::string_view path, const Opening& how, File& out,
                 Reached* reached = nullptr);

// Opens for use, with `flags`, the file that `judged` holds (an open of a
// name as a path alone, O_PATH, already judged), through the run's
// descriptor folder (/proc/self/fd/N): what is opened is what was judged,
// and no name is looked up again. `name` is for the test builds' pause
// point. Where that folder is missing (no /proc), `no_proc` is set and
// nothing is opened: the caller opens the name once more, never waiting,
// and judges that open too.
Status reopen(const File& judged, int flags, std::string_view name, File& out, bool& no_proc);

}  // namespace listitem::files::names
