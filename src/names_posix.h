// Names resolved one step at a time on POSIX, and the trust rule (files.h
// states it) that says which links, pipes, devices and lists found on the
// way the run may use.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "pending_list.h"
#include "status.h"

namespace listitem::files::names {

// Who may change the names in a folder, from its owner, mode and ACL. For
// `shared` the ACL needs no look of its own: its entries other than the
// owner's write only through its mask, which the group bits show; `team`
// needs its entries.
struct Trust {
    bool shared = true;       // a user other than the runner and root may write it
    bool open_to_all = true;  // anyone may write it (sticky or not)
    // None may write it but its owner, its group and the runner: no write
    // for others, no ACL entry that lets a named user or group write (a
    // team's folder).
    bool team = false;
    uid_t owner = 0;
    gid_t group = 0;
    // The system's error where the folder could not be asked: nothing may
    // be judged there, so the step fails (the rest is taken as the worst).
    int error = 0;
};

Trust trust_of(int dir);

// Why `st`, found (not followed) in a folder of `trust`, may not be used: a
// link, pipe, device or socket of neither the runner, nor root, nor the
// folder's owner, in a folder others may write. Empty when it may. One to
// be `followed` (a link read, a pipe or device opened) must be the
// runner's or root's even in a folder of another user's own: that user
// offers what is in the folder, not what the runner alone may read.
std::string distrusted(const Trust& trust, const struct stat& st, bool followed);

// The folder of this process's own descriptors (/proc/self/fd, also as
// /dev/fd), told by what it is, not by the name that led there.
bool own_descriptors(int dir);

// Whether a link at a name the user gave with -o is followed to see what it
// leads to (a device or pipe is written into): one of the run's own
// descriptors, or the system's own link, root's in a folder only root may
// write (/dev/stderr). Any other link found at a list's name is a link,
// replaced, whoever made it.
bool followed_at_a_given_name(int dir, const struct stat& link);

// Why an existing list `st` may not be written at all: a file of another
// user (neither the runner nor root) in a folder others may write, never
// to be written into nor given the runner's data; unless the folder is a
// team's and the list its owner's or of its group. In a folder anyone may
// write, no other user's list is. Empty when it may.
std::string foreign_list(const Trust& trust, const struct stat& st);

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
// lets it; at most 40 links. The open returned is the open that is used:
// for a file, its kind and owner were judged on that open itself.
Status open_path(int start, std::string_view path, const Opening& how, File& out,
                 Reached* reached = nullptr);

}  // namespace listitem::files::names
