// A list file being written, how it reaches its place or why it may not
// be written: the values that the file layer's interface (files.h) and
// each system's code (files_system.h) share.
#pragma once

#include <memory>
#include <string>

#include "file.h"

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

// Whose the list's name is: the user's, as given; or one the tool made
// (beside the data file, or in a folder named with -o), where a link is
// never followed (POSIX).
enum class Named { by_user, by_tool };

struct ListFiles;  // the file layer's own (list_life.h)

// A list file being written: a temporary file, removed unless the list is
// committed (or its copy in place failed part way, when it holds the only
// complete copy of the new list). All else about it is the file layer's.
class PendingList {
public:
    PendingList();
    PendingList(const PendingList&) = delete;
    PendingList& operator=(const PendingList&) = delete;
    ~PendingList();

    // The temporary file, written by the caller.
    File& file();
    Route route() const;
    // Said after a commit that put the list in place but left a file
    // behind that should have gone (names it and says why); empty
    // otherwise.
    const std::string& left_behind() const;

    ListFiles& files() { return *files_; }
    const ListFiles& files() const { return *files_; }

private:
    std::unique_ptr<ListFiles> files_;
};

}  // namespace listitem::files
