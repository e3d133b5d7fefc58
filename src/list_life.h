// A list's life in types, the file layer's own: its temporary file, what
// was found at its name, and its commit, each owning what it holds with its
// states named; and ListFiles, the whole of a PendingList as the file
// layer sees it. files.h tells what is on the disk in each state.
#pragma once

#include <string>
#include <utility>

#include "file.h"
#include "interrupts.h"
#include "pending_list.h"

namespace listitem::files {

// The file a list is written to before it takes its place:
//
//   none ──made──> owned ──placed──> placed ──taken back──> owned
//     │              ├──kept──> kept ──copied──> owned
//     │              └──released: removed, or named to the user
//     └──made unnamed──> unnamed: goes when it is closed
//
// placed and kept end released too: once the commit is done, or named in
// its failure. An owned one goes with its TemporaryFile; none other does.
// Its place among the files an interrupt removes is given up when it is
// released.
class TemporaryFile {
public:
    enum class State {
        none,      // not made
        unnamed,   // no name that outlasts the run (POSIX: none at all;
                   // Windows: gone when its handle closes)
        owned,     // the run's, at its name: removed unless committed
        kept,      // the one complete copy of a list being copied in place
        placed,    // it took the list's name: its own name holds the old
                   // list, or nothing, and is not the run's to remove
        released,  // no longer the run's: gone, or named to the user
    };

    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    State state() const { return state_; }
    // The open file, written by the caller and copied from at the commit.
    File& file() { return file_; }
    const File& file() const { return file_; }
    // The folder it is in (the list's, or the system's temporary folder),
    // held while it is: its name is looked up there alone.
    File& folder() { return folder_; }
    const File& folder() const { return folder_; }
    // Its name in that folder, and its path as messages name it ("" for an
    // unnamed one).
    const std::string& name() const { return name_; }
    const std::string& shown() const { return shown_; }

    // Each system makes the file (files_system.h) and hands it over here,
    // with interrupts held since it was made.
    void made(File file, std::string name, std::string shown, interrupts::Slot slot);
    void made_unnamed(File file);

    void placed() { state_ = State::placed; }
    void taken_back() { state_ = State::owned; }
    void kept() { state_ = State::kept; }
    void copied() { state_ = State::owned; }
    void released();

private:
    State state_ = State::none;
    File folder_;
    File file_;
    std::string name_;
    std::string shown_;
    interrupts::Slot slot_;
};

// What was at the list's name when it was checked, held open as it is (a
// link stays a link) so that it cannot go and its identity be given to
// another file meanwhile; once the list has taken the name, what went out
// of it. Every later step makes sure the name still holds it.
class FoundAtName {
public:
    enum class State {
        unchecked,  // not looked at yet
        nothing,    // the name was free
        held,       // something was there, and is held
    };

    State state() const { return state_; }
    bool anything() const { return state_ == State::held; }
    const File& file() const { return file_; }
    File& file() { return file_; }
    const FileId& id() const { return id_; }

    void found_nothing() {
        file_.reset();
        id_ = {};
        state_ = State::nothing;
    }
    void found(File file, const FileId& id) {
        file_ = std::move(file);
        id_ = id;
        state_ = State::held;
    }
    // What went out of the name is gone from the run's hands too.
    void let_go() {
        file_.reset();
        state_ = State::nothing;
    }

private:
    State state_ = State::unchecked;
    File file_;
    FileId id_;
};

// How a list reaches its place: the file it is written into (a copy in
// place; a device or pipe named), the old bytes kept to put back, how the
// commit put it at its name, and the line that says what it left behind.
class ListCommit {
public:
    enum class Placed {
        not_yet,      // nothing done at the list's name
        exchanged,    // swapped with the old list, which is at
                      // old_list_at() until the commit ends
        renamed_new,  // moved to its name, free before: taken back by
                      // removing it
        for_good,     // renamed where the file system can do neither:
                      // cannot be taken back
    };

    // The list file itself, open for a copy in place; or the device or
    // pipe named (POSIX), written into instead of standard output.
    File& destination() { return destination_; }
    const File& destination() const { return destination_; }
    // A copy in place's list file, opened to be read back too where it may
    // be (`readable`), so that its old bytes can be kept.
    void copy_into(File list_file, bool readable) {
        destination_ = std::move(list_file);
        readable_ = readable;
    }
    bool may_read_back() const { return destination_.is_open() && readable_; }
    // A copy in place's old bytes, while a later list's failure could have
    // them put back; closed otherwise.
    File& old_bytes() { return old_bytes_; }
    const File& old_bytes() const { return old_bytes_; }
    // Whether its old bytes are kept, and the list file open, to be put
    // back should a later list fail.
    bool may_put_back() const { return old_bytes_.is_open() && destination_.is_open(); }

    Placed placed() const { return placed_; }
    // Where the old list is while exchanged: its path as messages name it.
    const std::string& old_list_at() const { return old_list_at_; }
    void placed_as(Placed how, std::string old_list_at = {}) {
        placed_ = how;
        old_list_at_ = std::move(old_list_at);
    }

    // Said after a commit that put the list in place but left a file
    // behind that should have gone; empty otherwise. The first line noted
    // is the one said.
    const std::string& left_behind() const { return left_behind_; }
    void note_left_behind(std::string line) {
        if (left_behind_.empty()) left_behind_ = std::move(line);
    }

private:
    File destination_;
    bool readable_ = false;
    File old_bytes_;
    Placed placed_ = Placed::not_yet;
    std::string old_list_at_;
    std::string left_behind_;
};

// A PendingList as the file layer sees it: the list's name, its route, and
// the three parts of its life.
struct ListFiles {
    std::string target;  // as given
    Named named = Named::by_user;
    Route route = Route::none;
    // Where it all happens: the list's folder, opened once, and the name in
    // it.
    File folder;
    std::string name;
    TemporaryFile temporary;
    FoundAtName found;
    ListCommit commit;
};

}  // namespace listitem::files
