// The interrupt side of temporary files: fixed slots an interrupt handler
// may read without allocating, and the holds that keep it out of a commit.
#include "interrupts.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <utility>

#include "items.h"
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
// list a run can write (a list has one temporary file at a time).
constexpr std::size_t slot_count = kinds.size();
constexpr std::size_t path_room = 4096;

struct Entry {
    volatile std::sig_atomic_t used = 0;
#ifndef _WIN32
    int folder = -1;
#endif
    std::array<Char, path_room> path{};
};

std::array<Entry, slot_count> slots;
std::size_t live = 0;       // slots in use; seen only by the main thread
int hold_depth = 0;         // nested holds of the main thread
bool held_for_commit = false;
bool held_to_end = false;

#ifdef _WIN32

// The console's handler runs on a thread of its own: the lock keeps it out
// while the main thread makes, registers or puts in place a file.
SRWLOCK lock = SRWLOCK_INIT;

void block() { AcquireSRWLockExclusive(&lock); }
void unblock() { ReleaseSRWLockExclusive(&lock); }

// Set by the console's handler as it comes, before it waits for the lock.
volatile LONG console_event = 0;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            break;
        default:
            return FALSE;
    }
    InterlockedExchange(&console_event, 1);
    // Never released: the process ends with the default handler, next.
    AcquireSRWLockExclusive(&lock);
    for (Entry& slot : slots)
        if (slot.used != 0) DeleteFileW(slot.path.data());
    return FALSE;
}

#else

sigset_t saved_mask;
sigset_t thread_mask;  // of the thread that started quiet threads

// Every signal whose default action ends the process, but SIGKILL (and
// SIGPIPE and SIGXFSZ, ignored). These are sent from outside (a terminal's
// keys, kill, timers, limits): each is handled as Ctrl-C is, and held back
// while the lists are put in place, so that only SIGKILL can leave some
// lists new and others old.
constexpr std::array sent_signals{
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Those that say the program itself went wrong. Their default stays: a
// handler removing files then cannot be trusted, and one may come from
// abort() in the middle of a commit, when a temporary name holds an old
// list. Held back with the others, so that one sent by kill waits for the
// commit too; the kernel still ends the process at once for a real fault.
constexpr std::array fault_signals{SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV,
                                   SIGSYS};

template <typename Each>
void for_each_sent(Each each) {
    for (int signal : sent_signals) each(signal);
}

// The signals handled here, or with `faults` all that are held back: those
// and the real-time signals, which end a process by default too but which
// no terminal, timer or limit sends. They get no handler of their own, as
// thirty more calls at every start would cost a small run more than all
// its file work; one before the commit ends the run as it ends any
// program, its temporary files left.
sigset_t interrupt_set(bool faults = false) {
    sigset_t set;
    sigemptyset(&set);
    for_each_sent([&](int signal) { sigaddset(&set, signal); });
    if (faults) {
        for (int signal : fault_signals) sigaddset(&set, signal);
#ifdef SIGRTMIN
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
#endif
    }
    return set;
}

void block() {
    sigset_t set = interrupt_set(true);
    pthread_sigmask(SIG_BLOCK, &set, &saved_mask);
}
void unblock() { pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr); }

// Only async-signal-safe calls: unlinkat, sigaction's simple form, raise.
extern "C" void on_signal(int signal) {
    int saved_errno = errno;
    for (Entry& slot : slots)
        if (slot.used != 0) ::unlinkat(slot.folder, slot.path.data(), 0);
    // The usual end for this signal: the default action, on return.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved_errno;
}

// While a run held to the end waits: standard input closed, so that a read
// about to start finds none and one under way is cut short (no restart),
// and the wait ends either way; nothing reads after it.
extern "C" void on_signal_in_wait(int /*signal*/) {
    int saved_errno = errno;
    ::close(STDIN_FILENO);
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

namespace {

// A free entry for `path` (in `folder`, on POSIX), or -1.
int add(const Path& path, [[maybe_unused]] int folder) {
    if (path.size() >= path_room) return -1;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Entry& slot = slots[i];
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

}  // namespace

#ifdef _WIN32
Slot::Slot(const std::wstring& path) : index_(add(path, -1)) {}
#else
Slot::Slot(int folder, const std::string& name) : index_(add(name, folder)) {}
#endif

void Slot::drop() noexcept {
    if (index_ < 0) return;
    Held held;
    const auto slot = static_cast<std::size_t>(std::exchange(index_, -1));
    if (slots[slot].used == 0) return;
    slots[slot].used = 0;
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

void hold_to_the_end() {
    if (held_to_end) return;
    held_to_end = true;
    if (hold_depth++ == 0) block();
}

#ifdef _WIN32
// The console's handler waits for the lock, held to the end: the run ends
// first. A Ctrl-C cuts a console read short.
void wait_unless_interrupted(void (*wait)()) {
    if (!held_to_end || InterlockedCompareExchange(&console_event, 0, 0) == 0) wait();
}
#else
void wait_unless_interrupted(void (*wait)()) {
    if (!held_to_end) return wait();
    // The signals handled here end the wait instead, and are let through
    // for it alone: one that came while held ends it at once.
    sigset_t let_through;
    sigemptyset(&let_through);
    struct sigaction cut {};
    cut.sa_handler = on_signal_in_wait;
    cut.sa_mask = interrupt_set();
    std::array<struct sigaction, sent_signals.size()> before{};
    for (std::size_t i = 0; i < sent_signals.size(); ++i) {
        const int signal = sent_signals[i];
        if (sigaction(signal, nullptr, &before[i]) == 0 && before[i].sa_handler == on_signal &&
            sigaction(signal, &cut, nullptr) == 0)
            sigaddset(&let_through, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &let_through, nullptr);
    wait();
    pthread_sigmask(SIG_BLOCK, &let_through, nullptr);
    for (std::size_t i = 0; i < sent_signals.size(); ++i)
        if (sigismember(&let_through, sent_signals[i]) == 1) sigaction(sent_signals[i], &before[i], nullptr);
}
#endif

bool interrupt_pending() {
    if (!held_to_end) return false;
#ifdef _WIN32
    return InterlockedCompareExchange(&console_event, 0, 0) != 0;
#else
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int signal : sent_signals)
        if (sigismember(&pending, signal) == 1) return true;
    return false;
#endif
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
    // One call a signal, not two (a run is a few hundred microseconds): the
    // handler is set, and the old action put back where there was one. A
    // signal ignored from the start (nohup, a background job) stays so, and
    // one a runtime has taken (a profiler's SIGPROF) stays its; held back
    // meanwhile, none meets the handler it was not meant for.
    sigset_t all = interrupt_set(), before;
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for_each_sent([&](int signal) {
        struct sigaction old {};
        if (sigaction(signal, &action, &old) == 0 && old.sa_handler != SIG_DFL)
            sigaction(signal, &old, nullptr);
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
}

#ifdef _WIN32
// The console's handler is a thread of its own, and nothing else needs this.
void quiet_threads_begin() {}
void quiet_threads_end() {}
#else
void quiet_threads_begin() {
    sigset_t set = interrupt_set(true);
    pthread_sigmask(SIG_BLOCK, &set, &thread_mask);
}
void quiet_threads_end() { pthread_sigmask(SIG_SETMASK, &thread_mask, nullptr); }
#endif

}  // namespace listitem::files::interrupts
