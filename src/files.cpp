// The file layer's part common to both systems: names of temporary files,
// the choice of route, and putting finished lists in place all or none.
#include "files.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "files_system.h"
#include "interrupts.h"
#include "shown_name.h"

namespace listitem::files {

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

// The buffer bytes are copied through. The commit allocates its own before
// it changes anything, so that running out of memory never cuts it; left
// unfilled, its pages cost nothing until a copy uses them (most commits
// copy nothing).
class Buffer {
  public:
    explicit Buffer(std::size_t size) : bytes_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}
    char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }

  private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

Status copy_through(File& from, File& to, Buffer& buffer) {
    for (;;) {
        std::size_t got = 0;
        if (Status read = read_some(from, buffer.data(), buffer.size(), got); !read.ok())
            return read;
        if (got == 0) return {};
        if (Status wrote = write_all(to, std::string_view(buffer.data(), got)); !wrote.ok())
            return wrote;
    }
}

// Said where memory ran out; short enough to be held without any.
const char* const out_of_memory_text = "out of memory";

}  // namespace

Status copy_rest(File& from, File& to) {
    Buffer buffer(copy_block);
    return copy_through(from, to, buffer);
}

namespace {

// Standard output as a File that is not closed with it.
struct Borrowed {
    File file;
    explicit Borrowed(Native handle) : file(handle) {}
    ~Borrowed() { (void)file.release(); }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
};

// "cannot put back the old weapon.txt: WHY".
std::string cannot_put_back(std::string_view target, std::string_view why) {
    return "cannot put back the old " + shown_name(target) + ": " + std::string(why);
}

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

}  // namespace

std::string cannot_remove(std::string_view file, std::string_view why, std::string_view note) {
    std::string line = "cannot remove " + shown_name(file) + ": " + std::string(why);
    if (!note.empty()) line.append(" (").append(note) += ')';
    return line;
}

std::string is_written(std::string_view target) { return shown_name(target) + " is written"; }

std::string holds_old_list(std::string_view target) {
    return "it holds the old list; " + is_written(target);
}

std::string with_kept_copy(std::string_view why, std::string_view file) {
    return std::string(why) + " (the complete list is in " + shown_name(file) + ")";
}

std::string old_list_is_in(std::string_view file) {
    return " (the old list is in " + shown_name(file) + ")";
}

std::string lists_left(const std::vector<std::string>& now_new,
                       const std::vector<std::string>& part_written,
                       const std::vector<std::string>& as_they_were) {
    std::string text;
    auto group = [&](const std::vector<std::string>& names, const char* one, const char* more) {
        if (names.empty()) return;
        if (!text.empty()) text += "; ";
        text += joined(names) + (names.size() == 1 ? one : more);
    };
    group(now_new, " is new", " are new");
    group(part_written, " is part written", " are part written");
    group(as_they_were, " is as it was", " are as they were");
    return text;
}

std::string discard_list(PendingList& pending) {
    ListFiles& list = pending.files();
    TemporaryFile& temporary = list.temporary;
    if (temporary.state() != TemporaryFile::State::owned) return {};
    interrupts::Held held;
    std::string line;
    if (Status removed = remove_temporary(temporary); !removed.ok())
        line = cannot_remove(temporary.shown(), removed.why(),
                             "it holds the new " + shown_name(list.target) + ", never put in place");
    // Said, or gone: never tried again, nor removed by an interrupt.
    temporary.released();
    return line;
}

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

Status open_folder_of(const std::string& path, Folder& folder) {
    folder.prefix = std::string(split(path).first);
    return open_folder(folder.prefix, folder.dir);
}

Status open_list_folder(ListFiles& list, std::string_view prefix, const Folder* data_folder) {
    Status opened = data_folder != nullptr && data_folder->dir.is_open() &&
                            data_folder->prefix == prefix
                        ? duplicate(data_folder->dir, list.folder)
                        : open_folder(prefix, list.folder);
    if (opened.ok()) opened = paused("folder_opened", list);
    return opened;
}

Status finish_list(PendingList& pending) {
    ListFiles& list = pending.files();
    if (list.route == Route::output || list.route == Route::device) return {};
    return sync_file(list.temporary.file());
}

namespace {

constexpr auto lock_patience = std::chrono::seconds(30);

// The list file locked against other runs copying into it at once, which
// would interleave their bytes: one that holds it is waited for, a while.
// Held until the file is flushed and closed, from before its checks.
Status lock_list(ListFiles& list) {
    const auto give_up = std::chrono::steady_clock::now() + lock_patience;
    for (bool first = true;; first = false) {
        bool busy = false;
        if (Status taken = try_lock(list.commit.destination(), busy); !taken.ok() || !busy)
            return taken;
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
// this one is copied, and its old bytes can be read, so they are kept to
// be put back (in an unnamed file of the user's alone). Where they cannot
// be kept (no room, no descriptor, a read error), the run stops here,
// every list as it was.
Status prepare_in_place(ListFiles& list, bool keep_old, Buffer& buffer) {
    File& destination = list.commit.destination();
    std::uint64_t size = 0;
    Status ready = may_copy_in_place(list);
    if (ready.ok()) ready = file_size(list.temporary.file(), size);
    if (ready.ok()) ready = reserve(destination, size);
    if (!ready.ok() || !keep_old) return ready;
    File& old_bytes = list.commit.old_bytes();
    Status kept = open_scratch(list, old_bytes);
    if (kept.ok()) kept = rewind(destination);
    if (kept.ok()) kept = copy_through(destination, old_bytes, buffer);
    if (!kept.ok()) {
        old_bytes.reset();
        return Status::failure("its old list cannot be kept to put back should a later list fail (" +
                               kept.why() + ")");
    }
    return {};
}

// Copies the complete list from its open temporary file, never by its name,
// into the list file, open since it was checked.
Status copy_in_place(ListFiles& list, Buffer& buffer) {
    TemporaryFile& temporary = list.temporary;
    File& destination = list.commit.destination();
    std::uint64_t size = 0;
    Status ready = file_size(temporary.file(), size);
    if (ready.ok()) ready = rewind(temporary.file());
    if (!ready.ok()) return ready;
    // From here on the list file is being changed: the temporary file is the
    // one complete copy until the end. Writing over the old bytes before
    // cutting the file to size needs no more room than the longer of the two.
    temporary.kept();
    Status copied = paused("writing_in_place", list);
    if (copied.ok()) copied = rewind(destination);
    if (copied.ok()) copied = copy_through(temporary.file(), destination, buffer);
    if (copied.ok()) copied = truncate_at(destination, size);
    // One whose old bytes may yet go back stays open for that, with its
    // temporary file, until every list is in place.
    const bool may_go_back = list.commit.may_put_back();
    if (copied.ok()) copied = may_go_back ? sync_file(destination) : flush_and_close(destination);
    if (!copied.ok()) return Status::failure(with_kept_copy(copied.why(), temporary.shown()));
    temporary.copied();
    if (may_go_back) return {};
    remove_after_copy(list);
    temporary.released();
    temporary.file().reset();
    return {};
}

// Puts back the old bytes of a list copied in place, when a later list
// failed; where that cannot be done, the new list stays and its temporary
// file is kept (it is complete, the list file may not be) and named.
std::string put_back(ListFiles& list, Buffer& buffer) {
    File& old_bytes = list.commit.old_bytes();
    File& destination = list.commit.destination();
    std::uint64_t size = 0;
    Status back = file_size(old_bytes, size);
    if (back.ok()) back = rewind(old_bytes);
    if (back.ok()) back = rewind(destination);
    if (back.ok()) back = copy_through(old_bytes, destination, buffer);
    if (back.ok()) back = truncate_at(destination, size);
    if (back.ok()) back = flush_and_close(destination);
    old_bytes.reset();
    if (back.ok()) return {};
    list.temporary.kept();
    return cannot_put_back(list.target, with_kept_copy(back.why(), list.temporary.shown()));
}

// What a commit that failed could not take back of a list (the reason
// `back` gives, and what the commit's placed() says is where), as a line.
std::string not_taken_back(const ListFiles& list, const Status& back) {
    switch (list.commit.placed()) {
    case ListCommit::Placed::exchanged:
        return cannot_put_back(list.target, back.why() + old_list_is_in(list.commit.old_list_at()));
    case ListCommit::Placed::renamed_new:
        return "cannot remove the new " + shown_name(list.target) +
               ", which did not exist before: " + back.why();
    case ListCommit::Placed::for_good:
    case ListCommit::Placed::not_yet: break;
    }
    return cannot_put_back(list.target, back.why());
}

enum class Phase { reversible, in_place, output };

Phase phase_of(Route route) {
    return route == Route::in_place ? Phase::in_place
           : route == Route::output ? Phase::output
                                    : Phase::reversible;
}

// The order lists are put in place: those that can be taken back first,
// then those copied in place, whose old bytes are kept to be put back
// where a list after them could fail (those that cannot be read last),
// then standard output's, which nothing can take back. Asked once a list.
enum Rank { reversible_rank, readable_rank, unreadable_rank, output_rank };

Rank rank_of(const ListFiles& list) {
    switch (phase_of(list.route)) {
    case Phase::reversible: return reversible_rank;
    case Phase::in_place: return list.commit.may_read_back() ? readable_rank : unreadable_rank;
    case Phase::output: break;
    }
    return output_rank;
}

Status to_output(ListFiles& list, Buffer& buffer) {
    std::fflush(stdout);
    const File& named = list.commit.destination();
    Borrowed out(named.is_open() ? named.handle() : standard_output());
    File& from = list.temporary.file();
    Status copied = rewind(from);
    if (copied.ok()) copied = copy_through(from, out.file, buffer);
    from.reset();
    return copied;
}

// What a commit left of each list, once it failed and took back what it
// could.
enum class Left { as_it_was, now_new, part_written };

// One commit of a run's lists: the lists (in the caller's order, and in the
// order they go), and everything it may need to say or undo, all allocated
// before it changes anything, so that it never runs out of memory half way.
struct Commit {
    PendingList* const* pending;
    std::vector<ListFiles*> lists;
    std::vector<Rank> ranks;         // each list's
    std::vector<std::size_t> order;  // the lists as they go, by rank
    std::size_t at = 0;              // the next in `order` to go
    std::vector<Left> left;          // each list's, once it failed
    std::vector<std::string> lines;  // each list's, once it failed
    std::vector<ListFiles*> copied;  // copied in place, old bytes kept
    Buffer buffer;
    std::size_t failed = 0;          // the list that failed (the caller's order)

    Commit(PendingList* const* lists_given, std::size_t count)
        : pending(lists_given), left(count, Left::as_it_was), lines(count), buffer(copy_block) {
        lists.reserve(count);
        for (std::size_t i = 0; i < count; ++i) lists.push_back(&pending[i]->files());
        ranks.reserve(count);
        order.reserve(count);
        copied.reserve(count);
    }
    std::size_t count() const { return lists.size(); }
    ListFiles& next() { return *lists[order[at]]; }
    // Fails the commit at the list `i` (the caller's order).
    Status fail_at(std::size_t i, Status why) {
        failed = i;
        return why;
    }
};

// The lists copied in place locked against other runs, before interrupts
// are held: a run waiting for another's lock may still be stopped.
Status lock_copies_in_place(Commit& commit) {
    for (std::size_t i = 0; i < commit.count(); ++i) {
        if (commit.lists[i]->route != Route::in_place) continue;
        if (Status locked = lock_list(*commit.lists[i]); !locked.ok())
            return commit.fail_at(i, locked);
    }
    return {};
}

// Each list's rank, learnt once, and the order they go by it. A device is
// written as the list is made: nothing to put in place.
void order_lists(Commit& commit) {
    for (ListFiles* list : commit.lists) commit.ranks.push_back(rank_of(*list));
    for (Rank rank : {reversible_rank, readable_rank, unreadable_rank, output_rank})
        for (std::size_t i = 0; i < commit.count(); ++i)
            if (commit.lists[i]->route != Route::device && commit.ranks[i] == rank)
                commit.order.push_back(i);
}

// Every copy in place checked and given its room before the first list
// changes; the old bytes kept of each a later list may yet fail after.
Status prepare_copies_in_place(Commit& commit) {
    for (std::size_t next = 0; next < commit.order.size(); ++next) {
        const std::size_t i = commit.order[next];
        ListFiles& list = *commit.lists[i];
        if (list.route != Route::in_place) continue;
        const bool keep_old = next + 1 < commit.order.size() && commit.ranks[i] == readable_rank;
        Status ready;
        try {
            ready = prepare_in_place(list, keep_old, commit.buffer);
        } catch (const std::bad_alloc&) {
            ready = Status::failure(out_of_memory_text);
        }
        if (!ready.ok()) return commit.fail_at(i, ready);
    }
    return {};
}

// Out of memory while `list` was put in place: a copy in place cut short
// names its complete list, as always.
Status out_of_memory_at(const ListFiles& list) {
    try {
        if (list.temporary.state() == TemporaryFile::State::kept)
            return Status::failure(with_kept_copy(out_of_memory_text, list.temporary.shown()));
    } catch (const std::bad_alloc&) {
    }
    return Status::failure(out_of_memory_text);
}

// Every list in place, in order, up to standard output's: swapped in, or
// copied in place.
Status put_all_in_place(Commit& commit) {
    for (; commit.at < commit.order.size(); ++commit.at) {
        ListFiles& list = commit.next();
        const Phase phase = phase_of(list.route);
        if (phase == Phase::output) return {};
        Status done;
        try {
            done = phase == Phase::reversible ? put_in_place(list) : copy_in_place(list, commit.buffer);
        } catch (const std::bad_alloc&) {
            done = out_of_memory_at(list);
        }
        if (!done.ok()) return commit.fail_at(commit.order[commit.at], done);
        commit.left[commit.order[commit.at]] = Left::now_new;
        if (phase == Phase::in_place && list.commit.may_put_back())
            commit.copied.push_back(&list);
    }
    return {};
}

// Every list in place: the temporary files of the copies in place and the
// old lists swapped out go, the folders are flushed, and no temporary file
// is the run's any more.
void finish_all(Commit& commit) {
    for (ListFiles* list : commit.copied) {
        remove_after_copy(*list);
        list->temporary.released();
        list->commit.old_bytes().reset();
        list->temporary.file().reset();
        list->commit.destination().reset();
    }
    for (ListFiles* list : commit.lists) {
        if (list->route == Route::output || list->route == Route::device) continue;
        if (list->route != Route::in_place) finish_placing(*list);
        list->temporary.released();
    }
}

// The lists for standard output (or a device or pipe named), which nothing
// can take back, copied there last.
Status send_to_outputs(Commit& commit) {
    for (; commit.at < commit.order.size(); ++commit.at) {
        Status sent;
        try {
            sent = to_output(commit.next(), commit.buffer);
        } catch (const std::bad_alloc&) {
            sent = Status::failure(out_of_memory_text);
        }
        if (!sent.ok()) return commit.fail_at(commit.order[commit.at], sent);
    }
    return {};
}

std::size_t index_of(const Commit& commit, const ListFiles* list) {
    std::size_t i = 0;
    while (i < commit.count() && commit.lists[i] != list) ++i;
    return i;
}

// The copies in place put back, the last first: the one that failed too,
// where it was cut short and its old bytes were kept.
void put_back_copies(Commit& commit) {
    ListFiles& failing = *commit.lists[commit.failed];
    if (failing.temporary.state() == TemporaryFile::State::kept) {
        commit.left[commit.failed] = Left::part_written;
        if (failing.commit.may_put_back())
            commit.copied.push_back(&failing);
    }
    for (auto each = commit.copied.rbegin(); each != commit.copied.rend(); ++each) {
        const std::size_t i = index_of(commit, *each);
        commit.lines[i] = put_back(**each, commit.buffer);
        commit.left[i] = commit.lines[i].empty() ? Left::as_it_was : Left::part_written;
    }
}

// The swaps taken back, the last first; one that cannot be is said.
void take_back_swaps(Commit& commit) {
    for (std::size_t j = commit.count(); j-- > 0;) {
        ListFiles& list = *commit.lists[j];
        if (phase_of(list.route) != Phase::reversible) continue;
        if (Status back = take_back(list); back.ok()) {
            commit.left[j] = Left::as_it_was;
        } else {
            commit.left[j] = Left::now_new;
            commit.lines[j] = not_taken_back(list, back);
            // What its temporary name holds now (the old list), or the
            // free name, is no interrupt's to remove.
            list.temporary.released();
        }
    }
}

// The line that says, of several lists, which are new, which part written
// and which as they were: where any but the failing list is not as it was
// (the failing list's own lines say what it is); else nothing.
std::string what_each_list_is(const Commit& commit) {
    std::vector<std::string> now_new, part_written, as_they_were;
    bool changed = false;
    for (std::size_t j = 0; j < commit.count(); ++j) {
        const std::string name = shown_name(commit.lists[j]->target);
        switch (commit.left[j]) {
        case Left::now_new: now_new.push_back(name); break;
        case Left::part_written: part_written.push_back(name); break;
        case Left::as_it_was: as_they_were.push_back(name); break;
        }
        changed = changed || (j != commit.failed && commit.left[j] != Left::as_it_was);
    }
    return changed ? lists_left(now_new, part_written, as_they_were) : std::string();
}

// A commit that failed with `done`: the copies in place are put back, the
// swaps taken back, the temporary files of lists not in place removed;
// whatever could not be is said, a line each, and then, of several lists,
// which are new and which as they were.
Status take_back_all(Commit& commit, const Status& done) {
    put_back_copies(commit);
    take_back_swaps(commit);
    std::string text = done.why();
    for (std::size_t j = 0; j < commit.count(); ++j) {
        TemporaryFile& temporary = commit.lists[j]->temporary;
        if (temporary.state() == TemporaryFile::State::kept) temporary.released();
        std::string removed = discard_list(*commit.pending[j]);
        for (const std::string* line : {&commit.lines[j], &removed})
            if (!line->empty()) text.append(1, '\n').append(*line);
    }
    if (std::string each = what_each_list_is(commit); !each.empty()) text.append(1, '\n').append(each);
    return Status::failure(text);
}

// Whether a list in place left a file behind, or a flush undone, to say.
bool left_something(const Commit& commit) {
    for (const ListFiles* list : commit.lists)
        if (!list->commit.left_behind().empty()) return true;
    return false;
}

}  // namespace

Status commit_lists(PendingList* const* lists, std::size_t count, std::size_t& failed) {
    Commit commit(lists, count);
    Status done = lock_copies_in_place(commit);
    if (done.ok()) {
        order_lists(commit);
        // Held over the swaps and copies in place alone, where all or none
        // needs it: not over standard output's copy, which may block.
        interrupts::hold_until_all_dropped();
        interrupts::Held held;
        done = prepare_copies_in_place(commit);
        if (done.ok()) done = put_all_in_place(commit);
        if (done.ok()) finish_all(commit);
        if (!done.ok()) done = take_back_all(commit, done);
        // What it left is said before an interrupt held meanwhile can end
        // the run, whose status would say every list old or every list new
        // and nothing left. (A list for standard output, the one copy not
        // held, is a run's only list, and leaves nothing to say here.)
        if (!done.ok() || left_something(commit)) interrupts::hold_to_the_end();
    } else {
        done = take_back_all(commit, done);
    }
    if (done.ok()) done = send_to_outputs(commit);
    failed = commit.failed;
    return done;
}

Status open_scratch(const PendingList& list, File& file) { return open_scratch(list.files(), file); }

std::string temporary_folder_elsewhere(const PendingList& pending) {
    const ListFiles& list = pending.files();
    if (list.route == Route::output) return shown_name(system_temporary_prefix());
    const std::string_view folder = split(list.temporary.shown()).first;
    if (list.route == Route::in_place && folder != split(list.target).first)
        return shown_name(folder);
    return {};
}

Status commit_list(PendingList& list) {
    PendingList* one = &list;
    std::size_t failed = 0;
    return commit_lists(&one, 1, failed);
}

PendingList::PendingList() : files_(std::make_unique<ListFiles>()) {}
PendingList::~PendingList() = default;
File& PendingList::file() { return files_->temporary.file(); }
Route PendingList::route() const { return files_->route; }
const std::string& PendingList::left_behind() const { return files_->commit.left_behind(); }

void TemporaryFile::made(File file, std::string name, std::string shown, interrupts::Slot slot) {
    file_ = std::move(file);
    name_ = std::move(name);
    shown_ = std::move(shown);
    slot_ = std::move(slot);
    state_ = State::owned;
}

void TemporaryFile::made_unnamed(File file) {
    file_ = std::move(file);
    state_ = State::unnamed;
}

void TemporaryFile::released() {
    slot_.drop();
    state_ = State::released;
}

TemporaryFile::~TemporaryFile() {
    interrupts::Held held;
    // A list that could not be swapped back keeps its old file under the
    // temporary file's name (placed), rather than losing it.
    if (state_ == State::owned) (void)remove_temporary(*this);
    file_.reset();
    slot_.drop();
}

void install_interrupt_cleanup() { interrupts::install(); }

void wait_unless_interrupted(void (*wait)()) { interrupts::wait_unless_interrupted(wait); }

bool interrupt_pending() { return interrupts::interrupt_pending(); }

QuietThreads::QuietThreads() { interrupts::quiet_threads_begin(); }
QuietThreads::~QuietThreads() { interrupts::quiet_threads_end(); }

}  // namespace listitem::files
