// The file layer's part common to both systems: names of temporary files,
// the choice of route, and putting finished lists in place all or none.
#include "files.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "files_system.h"
#include "interrupts.h"
#include "shown_name.h"

namespace listitem::files {

// The folder part of `path` with its separator, and the name after it.
std::pair<std::string_view, std::string_view> split(std::string_view path) {
    std::size_t at = path.size();
    while (at > 0 && !is_separator(path[at - 1])) --at;
    return {path.substr(0, at), path.substr(at)};
}

std::string unique_suffix(unsigned attempt) {
    static std::uint64_t calls = 0;
    auto now = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t mix = now ^ (static_cast<std::uint64_t>(attempt) << 48) ^ (++calls << 32) ^
                        reinterpret_cast<std::uintptr_t>(&attempt);
    mix *= 0x9E3779B97F4A7C15ull;
    char suffix[suffix_length + 1];
    std::snprintf(suffix, sizeof suffix, "%08x.tmp", static_cast<unsigned>(mix >> 32));
    return suffix;
}

const char* const read_only_text = "the file is read-only";
const char* const not_a_file_text = "the name is not a plain file";

const char* const in_use_text = "the file is in use by another program";

std::string folder_refuses(std::string_view folder, const std::string& why) {
    const std::string where =
        folder.empty() ? "the current folder" : "the folder " + std::string(folder);
    return where + " does not allow new files (" + why + ")";
}

RouteChoice choose_route(const RouteFacts& facts) {
    auto refuse = [](Refusal why) { return RouteChoice{Route::none, why}; };
    switch (facts.found) {
    case Found::folder: return refuse(Refusal::folder);
    case Found::other: return refuse(Refusal::not_a_file);
    case Found::link:
        // Replaced by a plain file, which gets nothing from what the link
        // leads to; that is left alone, but must be a file that may be written.
        if (facts.leads_to != Found::nothing && facts.leads_to != Found::file)
            return refuse(Refusal::not_a_file);
        if (facts.read_only) return refuse(Refusal::read_only);
        break;
    case Found::file:
        if (facts.read_only) return refuse(Refusal::read_only);
        // Writing in place would change the file's other names too.
        if (facts.in_use && facts.links != 1) return refuse(Refusal::in_use);
        break;
    case Found::nothing: break;
    }
    const bool may_copy_in_place = facts.found == Found::file && facts.links == 1;
    switch (facts.beside) {
    case Creation::untried: return {};
    case Creation::made: break;
    case Creation::denied:
    case Creation::no_room:
        // The list file itself may still be written, from a temporary file
        // elsewhere.
        if (may_copy_in_place && !facts.elsewhere.has_value()) return {};
        if (may_copy_in_place && *facts.elsewhere) return {Route::in_place};
        return refuse(facts.beside == Creation::denied ? Refusal::folder_refuses
                                                       : Refusal::cannot_create);
    case Creation::failed: return refuse(Refusal::cannot_create);
    }
    if (facts.found != Found::file) return {Route::rename};
    if (facts.in_use) return {Route::in_place};
    if (!facts.attributes_kept.has_value()) return {};
    // A file with other names is replaced as the user's own file (with what
    // of its own it can keep): writing in place would change the others.
    // One whose owner, group or attributes the new file cannot get is
    // written in place, so it keeps them all.
    if (*facts.attributes_kept) return {facts.links == 1 ? Route::replace : Route::rename};
    return {facts.links == 1 ? Route::in_place : Route::rename};
}

std::string refusal_text(Refusal refusal, const std::string& system_text, std::string_view folder) {
    switch (refusal) {
    case Refusal::not_a_file: return not_a_file_text;
    case Refusal::read_only: return read_only_text;
    case Refusal::in_use: return in_use_text;
    case Refusal::folder_refuses: return folder_refuses(folder, system_text);
    case Refusal::none:
    case Refusal::folder:
    case Refusal::cannot_create: break;
    }
    return system_text;
}

namespace {

constexpr std::size_t copy_block = std::size_t{256} * 1024;

}  // namespace

Status copy_rest(File& from, File& to) {
    std::vector<char> buffer(copy_block);
    for (;;) {
        std::size_t got = 0;
        if (Status read = read_some(from, buffer.data(), buffer.size(), got); !read.ok())
            return read;
        if (got == 0) return {};
        if (Status wrote = write_all(to, std::string_view(buffer.data(), got)); !wrote.ok())
            return wrote;
    }
}

namespace {

// Standard output as a File that is not closed with it.
struct Borrowed {
    File file;
    explicit Borrowed(Native handle) {
        file.handle = handle;
        file.is_open = true;
    }
    ~Borrowed() { file.is_open = false; }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
};

std::string with_kept_copy(const std::string& why, const std::string& temporary) {
    return why + " (the complete list is in " + shown_name(temporary) + ")";
}

}  // namespace

std::string temporary_stem(std::string_view name) {
    // ".", the name, "." and the suffix within the longest name a folder
    // takes: a long name is cut, never within a UTF-8 character. The suffix
    // keeps it unique, the start says whose it is.
    constexpr std::size_t room = name_max - 2 - suffix_length;
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
        name = name.substr(0, cut);
    }
    std::string stem(1, '.');
    stem.append(name) += '.';
    return stem;
}

std::string temporary_prefix(std::string_view target) {
    auto [folder, name] = split(target);
    return std::string(folder) + temporary_stem(name);
}
Status finish_list(PendingList& list) {
    if (list.route == Route::output || list.route == Route::device) return {};
    return sync_file(list.file);
}

namespace {

constexpr auto lock_patience = std::chrono::seconds(30);

// The list file locked against other runs copying into it at once, which
// would interleave their bytes: one that holds it is waited for, a while.
// Held until the file is flushed and closed, from before its checks.
Status lock_list(PendingList& list) {
    const auto give_up = std::chrono::steady_clock::now() + lock_patience;
    for (bool first = true;; first = false) {
        bool busy = false;
        if (Status taken = try_lock(list.destination, busy); !taken.ok() || !busy) return taken;
        if (first)
            if (Status fault = paused("list_locked", list); !fault.ok()) return fault;
        if (std::chrono::steady_clock::now() >= give_up)
            return Status::failure("the list file is locked by another run or program");
        wait_a_moment();
    }
}

// Before anything is changed: the list's name still holds the file open for
// it, and the list file has room for the whole new list (a full disk then
// fails with every list whole). `keep_old`: a later list may fail after
// this one is copied, so its old bytes are kept to be put back, where they
// can be read (an unnamed file of the user's alone).
Status prepare_in_place(PendingList& list, bool keep_old) {
    std::uint64_t size = 0;
    Status ready = may_copy_in_place(list);
    if (ready.ok()) ready = file_size(list.file, size);
    if (ready.ok()) ready = reserve(list.destination, size);
    if (!ready.ok() || !keep_old) return ready;
#ifndef _WIN32
    if (open_scratch(list, list.old_bytes).ok() &&
        !(rewind(list.destination).ok() && copy_rest(list.destination, list.old_bytes).ok()))
        close(list.old_bytes);
#endif
    return {};
}

// Copies the complete list from its open temporary file, never by its name,
// into the list file, open since it was checked.
Status copy_in_place(PendingList& list) {
    std::uint64_t size = 0;
    Status ready = file_size(list.file, size);
    if (ready.ok()) ready = rewind(list.file);
    if (!ready.ok()) return ready;
    // From here on the list file is being changed: the temporary file is the
    // one complete copy until the end. Writing over the old bytes before
    // cutting the file to size needs no more room than the longer of the two.
    list.keep_temporary = true;
    Status copied = paused("writing_in_place", list);
    if (copied.ok()) copied = rewind(list.destination);
    if (copied.ok()) copied = copy_rest(list.file, list.destination);
    if (copied.ok()) copied = truncate_at(list.destination, size);
    // One whose old bytes may yet go back stays open for that, with its
    // temporary file, until every list is in place.
    if (copied.ok())
        copied = list.old_bytes.is_open ? sync_file(list.destination)
                                        : flush_and_close(list.destination);
    if (!copied.ok()) return Status::failure(with_kept_copy(copied.why(), list.temporary));
    list.keep_temporary = false;
    if (list.old_bytes.is_open) return {};
    remove_temporary(list);
    close(list.file);
    return {};
}

// Puts back the old bytes of a list copied in place, when a later list
// failed; where that cannot be done, the new list stays and its temporary
// file is kept (it is complete, the list file may not be) and named.
std::string put_back(PendingList& list) {
    std::uint64_t size = 0;
    Status back = file_size(list.old_bytes, size);
    if (back.ok()) back = rewind(list.old_bytes);
    if (back.ok()) back = rewind(list.destination);
    if (back.ok()) back = copy_rest(list.old_bytes, list.destination);
    if (back.ok()) back = truncate_at(list.destination, size);
    if (back.ok()) back = flush_and_close(list.destination);
    if (back.ok()) return {};
    list.keep_temporary = true;
    interrupts::drop(list.slot);
    list.slot = -1;
    return "cannot put back the old " + shown_name(list.target) + ": " +
           with_kept_copy(back.why(), list.temporary);
}

enum class Phase { reversible, in_place, output };

Phase phase_of(Route route) {
    return route == Route::in_place ? Phase::in_place
           : route == Route::output ? Phase::output
                                    : Phase::reversible;
}

Status to_output(PendingList& list) {
    std::fflush(stdout);
    Borrowed out(list.destination.is_open ? list.destination.handle : standard_output());
    Status copied = rewind(list.file);
    if (copied.ok()) copied = copy_rest(list.file, out.file);
    close(list.file);
    return copied;
}

}  // namespace

Status commit_lists(PendingList* const* lists, std::size_t count, std::size_t& failed) {
    // Before interrupts are held: a run waiting for another's lock may
    // still be stopped.
    for (std::size_t i = 0; i < count; ++i) {
        if (lists[i]->route != Route::in_place) continue;
        if (Status locked = lock_list(*lists[i]); !locked.ok()) {
            failed = i;
            return locked;
        }
    }
    interrupts::hold_until_all_dropped();
    interrupts::Held held;
    // The order they are put in place: those that can be taken back first,
    // then those copied in place, whose old bytes are kept to be put back
    // where a list after them could fail.
    std::vector<std::size_t> order;
    for (Phase phase : {Phase::reversible, Phase::in_place, Phase::output})
        for (std::size_t i = 0; i < count; ++i)
            // A device is written as the list is made: nothing to put in place.
            if (lists[i]->route != Route::device && phase_of(lists[i]->route) == phase)
                order.push_back(i);
    for (std::size_t at = 0; at < order.size(); ++at) {
        PendingList& list = *lists[order[at]];
        if (list.route != Route::in_place) continue;
        if (Status ready = prepare_in_place(list, at + 1 < order.size()); !ready.ok()) {
            failed = order[at];
            return ready;
        }
    }
    std::vector<PendingList*> copied;
    for (std::size_t i : order) {
        PendingList& list = *lists[i];
        const Phase phase = phase_of(list.route);
        Status done = phase == Phase::reversible ? put_in_place(list)
                      : phase == Phase::in_place ? copy_in_place(list)
                                                 : to_output(list);
        if (!done.ok()) {
            failed = i;
            // A copy in place cut short is put back too, where it can be.
            if (list.keep_temporary && list.old_bytes.is_open && list.destination.is_open)
                copied.push_back(&list);
            std::string not_back;
            for (auto each = copied.rbegin(); each != copied.rend(); ++each) {
                std::string why = put_back(**each);
                if (!why.empty()) not_back += "\n" + why;
            }
            for (std::size_t j = count; j-- > 0;) (void)take_back(*lists[j]);
            if (list.keep_temporary) {
                interrupts::drop(list.slot);
                list.slot = -1;
            }
            return not_back.empty() ? done : Status::failure(done.why() + not_back);
        }
        if (phase == Phase::in_place && list.old_bytes.is_open) copied.push_back(&list);
    }
    for (PendingList* list : copied) {
        remove_temporary(*list);
        close(list->file);
        close(list->destination);
    }
    for (std::size_t i = 0; i < count; ++i) {
        PendingList& list = *lists[i];
        if (list.route == Route::output || list.route == Route::device) continue;
        if (list.route != Route::in_place) settle(list);
        list.temporary.clear();
        interrupts::drop(list.slot);
        list.slot = -1;
    }
    return {};
}

Status commit_list(PendingList& list) {
    PendingList* one = &list;
    std::size_t failed = 0;
    return commit_lists(&one, 1, failed);
}

PendingList::~PendingList() {
    close(destination);
    interrupts::Held held;
    // A list that could not be swapped back keeps its old file under the
    // temporary file's name, rather than losing it.
    if (!temporary.empty() && !keep_temporary && placed != Placed::exchanged)
        (void)remove_file(*this);
    close(file);
    interrupts::drop(slot);
}

void install_interrupt_cleanup() { interrupts::install(); }

QuietThreads::QuietThreads() { interrupts::quiet_threads_begin(); }
QuietThreads::~QuietThreads() { interrupts::quiet_threads_end(); }

File::~File() { close(*this); }

}  // namespace listitem::files
