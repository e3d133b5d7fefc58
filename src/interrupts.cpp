#include "interrupts.h"

#include <array>
#include <csignal>
#include <cstddef>

#include "files.h"
#include "win32.h"

#ifndef _WIN32
#include <cerrno>
#include <pthread.h>
#include <unistd.h>
#endif

namespace listitem::files::interrupts {

namespace {

#ifdef _WIN32
using Char = wchar_t;
using Path = std::wstring;
#else
using Char = char;
using Path = std::string;
#endif

// Fixed storage, so the interrupt side never allocates: one slot for each
// list a run can write, and a few to spare.
constexpr std::size_t slot_count = 8;
constexpr std::size_t path_room = 4096;

struct Slot {
    volatile std::sig_atomic_t used = 0;
#ifndef _WIN32
    int folder = -1;
#endif
    std::array<Char, path_room> path{};
};

std::array<Slot, slot_count> slots;
std::size_t live = 0;       // slots in use; seen only by the main thread
int hold_depth = 0;         // nested holds of the main thread
bool held_for_commit = false;

#ifdef _WIN32

// The console's handler runs on a thread of its own: the lock keeps it out
// while the main thread makes, registers or puts in place a file.
SRWLOCK lock = SRWLOCK_INIT;

void block() { AcquireSRWLockExclusive(&lock); }
void unblock() { ReleaseSRWLockExclusive(&lock); }

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            break;
        default:
            return FALSE;
    }
    // Never released: the process ends with the default handler, next.
    AcquireSRWLockExclusive(&lock);
    for (Slot& slot : slots)
        if (slot.used != 0) DeleteFileW(slot.path.data());
    return FALSE;
}

#else

sigset_t saved_mask;
sigset_t thread_mask;  // of the thread that started quiet threads
constexpr std::array<int, 3> interrupt_signals{SIGINT, SIGTERM, SIGHUP};

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : interrupt_signals) sigaddset(&set, signal);
    return set;
}

void block() {
    sigset_t set = interrupt_set();
    pthread_sigmask(SIG_BLOCK, &set, &saved_mask);
}
void unblock() { pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr); }

// Only async-signal-safe calls: unlinkat, sigaction's simple form, raise.
extern "C" void on_signal(int signal) {
    int saved_errno = errno;
    for (Slot& slot : slots)
        if (slot.used != 0) ::unlinkat(slot.folder, slot.path.data(), 0);
    // The usual end for this signal: the default action, on return.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved_errno;
}

#endif

}  // namespace

Held::Held() {
    if (hold_depth++ == 0) block();
}

Held::~Held() {
    if (--hold_depth == 0) unblock();
}

#ifdef _WIN32
int add(const Path& path) {
#else
int add(int folder, const Path& path) {
#endif
    if (path.size() >= path_room) return -1;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        if (slot.used != 0) continue;
        path.copy(slot.path.data(), path.size());
        slot.path[path.size()] = Char{};
#ifndef _WIN32
        slot.folder = folder;
#endif
        slot.used = 1;
        ++live;
        return static_cast<int>(i);
    }
    return -1;
}

void drop(int slot) {
    if (slot < 0 || slots[static_cast<std::size_t>(slot)].used == 0) return;
    slots[static_cast<std::size_t>(slot)].used = 0;
    if (--live == 0 && held_for_commit) {
        held_for_commit = false;
        if (--hold_depth == 0) unblock();
    }
}

void hold_until_all_dropped() {
    if (held_for_commit || live == 0) return;
    held_for_commit = true;
    if (hold_depth++ == 0) block();
}

void install() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    // The console is not the job: a closed pipe makes a write fail, and the
    // run goes on.
    ::signal(SIGPIPE, SIG_IGN);
    // A list past the file size limit is a write that fails, reported as
    // any other, not the end of the run with its temporary file left.
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_mask = interrupt_set();
    for (int signal : interrupt_signals) {
        struct sigaction old {};
        // A signal ignored from the start (nohup, a background job) stays so.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
#endif
}

}  // namespace listitem::files::interrupts

namespace listitem::files {

#ifdef _WIN32
// The console's handler is a thread of its own, and nothing else needs this.
QuietThreads::QuietThreads() = default;
QuietThreads::~QuietThreads() = default;
#else
QuietThreads::QuietThreads() {
    sigset_t set = interrupts::interrupt_set();
    pthread_sigmask(SIG_BLOCK, &set, &interrupts::thread_mask);
}
QuietThreads::~QuietThreads() { pthread_sigmask(SIG_SETMASK, &interrupts::thread_mask, nullptr); }
#endif

}  // namespace listitem::files
