// The few file operations the tool needs, in binary mode, on POSIX and on
// Windows. Every operation that can fail returns a Status that says why:
// the system's own text for the error (UTF-8), or the tool's own words
// where the system's would not say what went wrong.
//
// Paths are UTF-8: on POSIX the bytes as given, on Windows converted to
// UTF-16 for the wide system calls.
//
// The words of the rule below:
//
//   runner           the user the run acts as (POSIX: its effective user
//                    and group; Windows: its token's user)
//   root             POSIX's root; on Windows the system's own: SYSTEM,
//                    the Administrators group and TrustedInstaller
//   others may write a folder: a user other than the runner and root may
//                    change its names (its owner, its mode, an ACL entry;
//                    Windows: its owner or its DACL); open to all: anyone
//                    may
//   team folder      one others may write, but none besides the runner and
//                    root but its owner and its group: no write for others,
//                    no ACL entry that lets a named user or group write
//                    (Windows: none but its owner); its team: those
//   the system's link root's link in a folder none but root may write
//                    (/dev/stderr)
//   trusted change   what took a name meanwhile, where the rule lets it
//                    stand in for what was checked: a plain file of the
//                    runner's own (another run's list)
//   the run's own descriptors  /dev/fd/N, /proc/self/fd/N (POSIX)
//   given, made      a list's name the user gave (-o), or one the tool made
//                    (beside the data file, or in a folder named with -o)
//
// The rule for every name a run opens, the data file's, each list's and
// each temporary file's. Names are walked by names_posix.cpp and
// names_windows.cpp; every decision about owners is made in one home,
// trust_posix.h on POSIX and trust_windows.h on Windows, with the same
// names, and nowhere else:
//
//   A name is resolved one step at a time, each step opened relative to the
//   last without following a link; a link is followed only by reading it
//   and resolving what it names the same way, at most 40 of them. The last
//   name is opened as a path alone (O_PATH), which no pipe or device
//   notices, judged on that open, and then that very open is opened for
//   use through the run's descriptor folder: what is used is what was
//   judged, and nothing is opened again by its name. (Without /proc, the
//   name is opened once more, never waiting, and must be the file judged.)
//   The run's own descriptors are opened as the system gives them.
//
//   Trust: in a folder others may write, a link, pipe, device or socket of
//   neither the runner, nor root, nor the folder's owner is refused, never
//   followed, opened or waited on (one to be followed must be the runner's
//   or root's). An existing list of another user (neither the runner nor
//   root) is refused there too: the runner's data is never written into it
//   nor given its owner. Only in a team folder do the lists of its team
//   keep their owners (written in place where need be).
//
//   Nothing is carried that is not kept: a new list gets the old one's
//   mode, ACL and extended attributes only together with its owner and
//   group, all set while it is still empty; one that becomes the runner's
//   own gets what any new file of the runner's gets there.
//
//   Standard output is named, never found: "-", "/dev/stdout", "/dev/fd/1"
//   and "/proc/self/fd/1" are standard output (Windows: "-"). A link at a
//   list's name is a link, taken as it is, never from what it leads to,
//   whoever made it; only at a given name is the system's link or one of
//   the run's own descriptors followed, and never replaced where it leads
//   nowhere. A device or pipe so named, in a folder only the runner and
//   root may write, is written into as the shell would.
//
//   A trusted change is no attack: a list's name taken meanwhile by one is
//   replaced all the same, as a rename by hand would.
//
//   Windows: links are symbolic links and junctions, and owners and
//   writers come from security descriptors. A folder others may write is
//   one another owns, or whose DACL lets another add or remove its names
//   or change its protection, or that has none; a group's team folder is
//   none (its members are not known from the files). A path's "..", "."
//   and trailing dots are the system's path rules, taken away before the
//   first step; a name the system gives a device is opened as it gives
//   it, and no link is the system's.
//
// A list file's life (list_life.h names each state), and what is on the
// disk if the process dies in each (an interrupt removes the temporary
// file up to the commit, and waits while the commit runs; a kill or a
// power cut does not, but on Windows, where the temporary file is marked
// to go when its last handle closes until it must stay, a kill removes it
// too):
//
//   begin_list   checks the name (what was found there: nothing, or held),
//                then chooses the route (choose_route)
//     temporary file owned: .weapon.txt.XXXXXXXX.tmp beside the list, new,
//                  never through a link (POSIX: 0600; Windows: shared with
//                  nobody and marked to go when closed); in the system's
//                  temporary folder where the list's folder takes no new
//                  files: in_place only. unnamed for standard output
//                  (POSIX: no name at all; Windows: gone when closed)
//     given        the old list's owner, group and rights (POSIX: mode and
//                  extended attributes; Windows: protection, attributes,
//                  creation time), all or none, never its rights without its
//                  owner: replace. Rename of a new name, or of another name
//                  of a file whose owner is not kept: what a new file of the
//                  user's gets there. in_place: stays as made
//                  disk: the old list untouched; the temporary file left
//                  (Windows: gone)
//   write_all, truncate_at   the caller writes the list
//                  disk: the same
//   finish_list  flushed to the disk
//                  disk: the same; the temporary file complete
//   commit_lists, reversible routes first (all or none), then in place
//     placed       replace or rename: exchanged with the old list (whose
//                  name the temporary file's then is, old_list_at), or
//                  renamed_new to the still free name (for_good where the
//                  file system can do neither); both taken back if a later
//                  list fails. Windows: the old list, as the name holds it
//                  now, moved aside by its handle to a new name of the same
//                  form (old_list_at), then the temporary file kept and
//                  renamed into the name by its handle; nothing is moved by
//                  its name. Taken back: once the name is seen by file ID to
//                  hold the new list, the old one moved back over it by its
//                  handle (the new one, nameless then, gone with its
//                  handle); a new list that had no old one removed by its
//                  handle
//                  disk: the new list in place; the old one at old_list_at
//     kept         in_place: before the first swap, room set aside (POSIX)
//                  and the old bytes kept in a file of the runner's alone
//                  that goes when closed, where a later list may fail; the
//                  temporary file kept from here; copied over the old
//                  bytes, cut to size, flushed; put back if a later list
//                  fails
//                  disk: the list file part written; the temporary file the
//                  one complete copy, kept and named to the user on failure
//     released     the old list or the temporary file removed (Windows:
//                  through its handle), the folder flushed (POSIX)
//                  disk: the new list alone
//   output: "-" (and on POSIX the names of standard output above) only; the
//   temporary file is unnamed from the start, and is copied to standard
//   output at the commit (POSIX: or into the device or pipe named, as the
//   shell would write it).
//   device: Windows' NUL and CON, written directly as the list is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pending_list.h"
#include "status.h"

namespace listitem::files {

Status open_for_reading(const std::string& path, File& file);

// Standard input as a file of its own (a duplicate, closed with it).
Status open_standard_input(File& file);

// The folder of a path, opened once, so that what is done there later stays
// there even if someone swaps the folder's name for a link meanwhile (on
// Windows the folder is held so that it cannot be renamed or removed).
struct Folder {
    File dir;
    std::string prefix;  // the folder part of the path as given; "" for here
};

Status open_folder_of(const std::string& path, Folder& folder);

// Whether `path` reaches a folder, by the same rule as every other name
// (an untrusted link on the way is refused, so no folder).
bool is_folder(const std::string& path);

// What a data file opened is, as far as lists beside it go: a plain file
// or a named pipe lies in a folder that takes them; a folder fails as it
// is read; the rest has no folder of its own for them (/dev/weapon.txt
// for /dev/null, /dev/fd/weapon.txt for `<(command)`).
enum class DataFile {
    file,
    named_pipe,  // POSIX
    folder,
    device,      // POSIX
    // One of the run's own descriptors (/dev/fd/N, /proc/self/fd/N,
    // `<(command)`), told by what was reached, whatever it is (POSIX).
    descriptor,
    other,  // anything else (Windows: what is not a file on a disk)
};

// Opens the file of `path` (whose folder `folder` is) through that folder,
// and says what it is. A named pipe is opened without waiting for its
// writer: its reader waits (wait_for_writer) once nothing is left to refuse.
Status open_for_reading(const Folder& folder, const std::string& path, File& file, DataFile& what);

#ifndef _WIN32
// Waits, as an open that waits would, until a pipe opened for reading has a
// writer that writes or goes; anything else is read at once.
void wait_for_writer(const File& file);
#endif

// Reads up to `capacity` bytes; `got` is the count, 0 at the end of the
// file (and on failure).
Status read_some(File& file, char* buffer, std::size_t capacity, std::size_t& got);

// The size of a file on a disk as the system gives it now, only a hint of
// what reads will find (the file may change); 0 for a pipe or a device, and
// where the system gives none (files under /proc report 0).
std::uint64_t size_hint(const File& file);

Status write_all(File& file, std::string_view bytes);

// Sets the size of a file open for writing and moves its position there (used
// to take back bytes written for an entry that is then rejected).
Status truncate_at(File& file, std::uint64_t size);

// What is at a list's name, not following a link.
enum class Found { nothing, file, link, folder, other };

// What an open file is: a plain file, a folder, or other (a pipe, a device).
Found found_open(const File& file);

// How the try to create the temporary file in the list's folder came out.
enum class Creation {
    untried,
    made,
    denied,   // no permission there
    no_room,  // no room or quota left there
    failed,   // anything else
};

// The facts a list's route is chosen from, learnt in this order; a fact not
// learnt yet leaves the choice open (each system learns what it can).
struct RouteFacts {
    Found found = Found::nothing;     // at the name
    Found leads_to = Found::nothing;  // a link: what it leads to; nothing if unseen
    // No write permission at all on what would be written (POSIX: what a
    // link leads to; Windows: the link itself).
    bool read_only = false;
    unsigned links = 1;  // a file: its number of names
    // Windows: another program holds the file, so its name cannot go.
    bool in_use = false;
    Creation beside = Creation::untried;
    // A file beside which the temporary file was made: the old list's
    // owner, group and rights given to it, all of them (or none).
    std::optional<bool> attributes_kept;
    // The temporary file made in the system's temporary folder instead (on
    // Windows: and the list file opened for writing), where `beside` could
    // not be for want of permission or room.
    std::optional<bool> elsewhere;
};

struct RouteChoice {
    Route route = Route::none;  // none with no refusal: learn the next fact
    Refusal refusal = Refusal::none;
    bool operator==(const RouteChoice&) const = default;
};

// The route a list takes, or why it may not be written, from the facts
// learnt so far; the same facts always give the same answer.
RouteChoice choose_route(const RouteFacts& facts);

// Checks that `target` may be written (a list that may not be written is left
// alone), chooses how it will be put in place, and creates the temporary
// file. "-" is standard output. `named`: whose name it is. `data_folder`:
// the data file's folder, open already, used when it is the target's
// folder too.
Status begin_list(const std::string& target, PendingList& list, Named named = Named::by_user,
                  const Folder* data_folder = nullptr);

// Flushes the temporary file to the disk (it stays open, to be copied from).
Status finish_list(PendingList& list);

// Puts the finished lists in place, all or none: each is swapped with its
// old list so that, should a later one fail, those before are swapped back
// (a list that did not exist is removed again while its name still holds
// it); lists written in place come last, each checked and given its room
// before the first swap, and their old bytes are put back where a later
// one fails (a list whose old bytes can be read but not kept stops the run
// before any list changes; one that cannot be read comes last of them).
// Interrupts wait while the lists are swapped and copied in place, never
// while one is copied to standard output. On failure, `failed` is the list
// that failed, the temporary files of the lists not in place are gone, and
// the reason says, a line each after its first, what could not be put back
// or removed, and then, of several lists, which are new, which part
// written and which as they were. A commit that fails, or leaves a file
// behind or a folder unflushed, keeps interrupts held until the run ends,
// so that the run says so and ends with status 1 (wait_unless_interrupted).
Status commit_lists(PendingList* const* lists, std::size_t count, std::size_t& failed);

// One list on its own.
Status commit_list(PendingList& list);

// A list that will not be committed: its temporary file goes now. Returns
// the line that says so where it cannot ("cannot remove ...: why (it holds
// the new weapon.txt, never put in place)"), else nothing.
std::string discard_list(PendingList& list);

// What a run left of its lists, as one line: "weapon.txt and armor.txt are
// new; etcitem.txt is part written; accessary.txt and questitem.txt are as
// they were" (the empty groups left out).
std::string lists_left(const std::vector<std::string>& now_new,
                       const std::vector<std::string>& part_written,
                       const std::vector<std::string>& as_they_were);

// A file with no name that outlasts the run where `list`'s temporary file
// is (for standard output, in the system's temporary folder), readable and
// writable by the user alone, gone when closed: a part of the list that
// another thread makes while the parts before it are scanned, or a copy in
// place's old bytes. (Windows: a file shared with nobody and marked to go
// when closed.)
Status open_scratch(const PendingList& list, File& file);

// The folder of `list`'s temporary file as the run named it ("/tmp/"),
// where that is not the list's own folder (standard output's, a device's
// or pipe's, a copy in place's in the system's temporary folder); else "".
std::string temporary_folder_elsewhere(const PendingList& list);

// Whether committing `list` would write over `file`: the name holds that
// very file (a link there is no file), or the list goes to standard
// output, which is that file. Asked of the files the run holds, by their
// identity (Windows: file IDs), never of names.
bool writes_over(const PendingList& list, const File& file);

// Appends all that `from` holds, from its start, to `to` at its position.
Status append_file(File& from, File& to);

// Threads started within this scope never take an interrupt: it reaches
// the main thread alone, so that its holds keep it out of a commit.
struct QuietThreads {
    QuietThreads();
    ~QuietThreads();
    QuietThreads(const QuietThreads&) = delete;
    QuietThreads& operator=(const QuietThreads&) = delete;
};

// Called once at the start of main: interrupted runs remove their temporary
// files, and a closed console (SIGPIPE) never stops the work.
void install_interrupt_cleanup();

// Runs `wait` (the dialogue's wait for Enter, a read of standard input).
// After a commit that keeps interrupts held until the run ends, one that
// came since, or comes meanwhile, ends the wait at once, never the run;
// otherwise it simply runs.
void wait_unless_interrupted(void (*wait)());
// Whether one came already, so that the wait will not wait.
bool interrupt_pending();

// Where the temporary file for `target` goes beside it: "dir/.weapon.txt."
// for "dir/weapon.txt" (either separator on Windows); the caller appends a
// unique suffix.
std::string temporary_prefix(std::string_view target);

}  // namespace listitem::files
