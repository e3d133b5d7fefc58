// Temporary files that an interrupted run (Ctrl-C, SIGTERM, SIGHUP, a closed
// console window) removes before it ends. Used by the file layer only.
#pragma once

#include <string>
#include <utility>

namespace listitem::files::interrupts {

// Holds interrupts back for a scope: one that arrives meanwhile takes effect
// when the outermost hold ends. Holds nest.
struct Held {
    Held();
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// A temporary file's place among those removed on an interrupt, given up
// (dropped) when the file is gone, has taken the list's place or is named
// to the user, and at the latest when the Slot goes.
class Slot {
public:
    Slot() = default;
    // Takes a place for a temporary file: on Windows its path in the
    // system's own form; on POSIX the file `name` in the open folder
    // `folder`, which stays open while the place is held. Made with
    // interrupts held, so that none falls between making the file and
    // this. Without a place (a very long path, none free) the file is
    // simply not removed on an interrupt.
#ifdef _WIN32
    explicit Slot(const std::wstring& path);
#else
    Slot(int folder, const std::string& name);
#endif
    Slot(Slot&& other) noexcept : index_(std::exchange(other.index_, -1)) {}
    Slot& operator=(Slot&& other) noexcept {
        if (this != &other) {
            drop();
            index_ = std::exchange(other.index_, -1);
        }
        return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { drop(); }

    // Gives the place up (interrupts held meanwhile); nothing if none.
    void drop() noexcept;

private:
    int index_ = -1;
};

// From now until no temporary file is left, interrupts are held: once the
// first list is put in place, the others follow before an interrupt ends the
// run, so that it never cuts a copy in place half way nor leaves some lists
// new and the rest old.
void hold_until_all_dropped();

// The commit's hold kept to the end of the run, where the commit failed or
// left something to say: the run says what it left and ends with status 1
// before an interrupt that came meanwhile could end it as a signal does
// (whose status says every list is old, or every list new, and nothing is
// left). Taken while the commit's hold is in force, and never let go.
void hold_to_the_end();

// Runs `wait`, a read of standard input. Held to the end, an interrupt
// that came since, or comes meanwhile, ends the wait, never the run (the
// user asked to stop); else it simply runs.
void wait_unless_interrupted(void (*wait)());

// Whether an interrupt came while held to the end: the wait will not wait.
bool interrupt_pending();

void install();

// Threads started from begin to end take no interrupt: it reaches the
// thread that called begin alone (files::QuietThreads).
void quiet_threads_begin();
void quiet_threads_end();

}  // namespace listitem::files::interrupts
