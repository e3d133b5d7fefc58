// A list file being written and the open files it holds, how it reaches
// its place or why it may not be written: the values that the file layer's
// interface (files.h) and each system's code (files_system.h) share.
#pragma once

#include <string>

#include "file.h"
#include "interrupts.h"

namespace listitem::files {

// How a finished list reaches its place.
enum class Route {
    none,      // begin_list has not succeeded
    output,    // copied to standard output
    rename,    // the temporary file takes the list's name: a new name, or a
               // link there, which is replaced by a plain file
    replace,   // the temporary file takes the place of the old list, with its
               // owner, group and protection (attributes and security)
    in_place,  // copied into the existing list file, which so keeps all it has
    device,    // Windows' NUL and CON: written directly, as they are written to
};

// Why a list may not be written.
enum class Refusal {
    none,
    folder,          // the name is a folder
    not_a_file,      // a device, a pipe, or a link to one
    read_only,
    in_use,          // Windows: held by another program, and it has other names
    folder_refuses,  // no temporary file beside it, and no way around that
    cannot_create,   // the temporary file failed for another reason
};

// A list file being written: a temporary file, removed unless the list is
// committed (or its in-place copy failed part way, when it holds the only
// complete copy of the new list).
struct PendingList {
    File file;             // the temporary file, written by the caller
    Route route = Route::none;
    std::string target;    // as given
    // Set by the caller before begin_list: the list's name is one the tool
    // made (beside the data file, or in a folder named with -o), not one the
    // user gave; a link there is never followed (POSIX).
    bool name_made = false;
    std::string temporary; // its path; empty for standard output's
    // in_place: the list file itself, open for writing; output (POSIX): a
    // device or pipe the user named, written into instead of standard output.
    File destination;
    // in_place, while the commit runs: the list's old bytes, where a later
    // list's failure would have them put back.
    File old_bytes;
    interrupts::Slot slot;  // its place among the files removed on an interrupt
    bool keep_temporary = false;
    // Said after a commit that put the list in place but left a file behind
    // that should have gone (names it and says why); empty otherwise.
    std::string left_behind;

    // Where it all happens: the list's folder, opened once, and the name in
    // it; the temporary file's folder (the same, or the temporary folder)
    // and its name there (on Windows: the old list's backup name once the
    // new one has replaced it).
    File folder;
    std::string name;
    File temporary_folder;
    std::string temporary_name;
    // What was at the list's name when it was checked: every later step
    // makes sure it is still that. POSIX: it is held open from the check
    // on (as it is: a link stays a link), so that it cannot go and its
    // inode number be given to another file while the run looks at it.
    File checked;
    bool existed = false;
    FileId id;
    // How the commit put it in place: swapped with the old list (which the
    // temporary file's name then holds), moved to a free name, or renamed
    // for good where the file system can do neither; only the first two
    // can be taken back.
    enum class Placed { no, exchanged, renamed_new, for_good } placed = Placed::no;

    PendingList() = default;
    PendingList(const PendingList&) = delete;
    PendingList& operator=(const PendingList&) = delete;
    ~PendingList();
};

}  // namespace listitem::files
