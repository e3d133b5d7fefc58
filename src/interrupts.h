// Temporary files that an interrupted run (Ctrl-C, SIGTERM, SIGHUP, a closed
// console window) removes before it ends. Used by the file layer only.
#pragma once

#include <string>

namespace listitem::files::interrupts {

// Holds interrupts back for a scope: one that arrives meanwhile takes effect
// when the outermost hold ends. Holds nest.
struct Held {
    Held();
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// Adds a temporary file (its path in the system's own form) to those removed
// on an interrupt; returns its slot, or -1 when it cannot be kept (a very long
// path): that file is then simply not removed on an interrupt. Call with
// interrupts held, so that no interrupt falls between making the file and
// this.
#ifdef _WIN32
int add(const std::wstring& path);
#else
// The file `name` in the open folder `folder`, which stays open while the
// slot is used.
int add(int folder, const std::string& name);
#endif

// The file of `slot` is gone or has taken the list's place. Call with
// interrupts held. A slot of -1 is ignored.
void drop(int slot);

// From now until no temporary file is left, interrupts are held: once the
// first list is put in place, the others follow before an interrupt ends the
// run, so that it never cuts a copy in place half way nor leaves some lists
// new and the rest old.
void hold_until_all_dropped();

void install();

// Threads started from begin to end take no interrupt: it reaches the
// thread that called begin alone (files::QuietThreads).
void quiet_threads_begin();
void quiet_threads_end();

}  // namespace listitem::files::interrupts
