// The walk of a name on POSIX: one step at a time, each a small named
// function, and one test of a step that may not go on.
#include "names_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <optional>
#include <utility>
#include <vector>

#include "posix.h"
#include "shown_name.h"
#include "standard_streams.h"
#include "test_pauses.h"
#include "trust_posix.h"

namespace listitem::files::names {

using posix::failure;

namespace {

constexpr unsigned max_links = 40;

int open_at(int dir, const std::string& name, int flags) {
    return posix::retried([&] { return ::openat(dir, name.c_str(), flags | O_CLOEXEC); });
}

// The names of `path` in the order they are reached, pushed so that the
// first is taken next.
void push_names(std::vector<std::string>& todo, std::string_view path) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (end > at) names.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    for (auto it = names.rbegin(); it != names.rend(); ++it) todo.push_back(*it);
}

Status open_root(File& here) {
    const int fd = open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
    if (fd < 0) return failure();
    here = File(fd);
    return {};
}

// The rule's refusal for a step: the step is named when it is not the name
// as given.
Status refusal(const std::string& why, const std::string& name, bool as_given) {
    return Status::failure(as_given ? why : why + " (" + shown_name(name) + ")");
}

// One walk: the folder reached so far, the names still to take (the next
// last), the links followed, and whether each was in a folder only the
// runner and root may write.
struct Walk {
    File here;
    std::vector<std::string> todo;
    unsigned links = 0;
    // The last name taken afresh, without /proc, where it changed between
    // its judge and its open for use; as bounded as the links.
    unsigned retakes = 0;
    bool trusted = true;
};

// One name of a walk, and what is known of it before it is opened.
struct Step {
    std::string name;
    bool last = false;        // the last name, as far as the walk knows
    bool as_given = false;    // the last name of the path given, through no link
    bool descriptor = false;  // in the run's own descriptor folder: opened as the system gives it
    bool folder = false;      // opened as a folder: one on the way, or the end of a folder's path
    // The last name opened for use at once, not as a path to judge first:
    // its folder is one only the runner and root may write, where no other
    // user can put anything at the name in between.
    bool for_use = false;
    // The trust of the folder it is in, learnt once, where it is needed.
    std::optional<trust::FolderTrust> trust;

    const trust::FolderTrust& trust_in(const Walk& walk) {
        if (!trust) trust = trust::trust_of(walk.here.handle());
        return *trust;
    }
};

// The walk's start: the root for an absolute path, else `start` (AT_FDCWD:
// the working folder); "" names that folder itself.
Status start_walk(Walk& walk, int start, std::string_view path) {
    const int fd = !path.empty() && path.front() == '/' ? open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY)
                   : start == AT_FDCWD                  ? open_at(AT_FDCWD, ".", O_PATH | O_DIRECTORY)
                                                        : ::fcntl(start, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return failure();
    walk.here = File(fd);
    push_names(walk.todo, path);
    if (walk.todo.empty()) walk.todo.emplace_back(".");
    return {};
}

Step take_step(Walk& walk, const Opening& how) {
    Step step;
    step.name = std::move(walk.todo.back());
    walk.todo.pop_back();
    step.last = walk.todo.empty();
    step.as_given = step.last && walk.links == 0;
    // The descriptor folder holds numbers alone: only those need a look at
    // what the folder is.
    step.descriptor = !step.name.empty() &&
                      step.name.find_first_not_of("0123456789") == std::string::npos &&
                      own_descriptors(walk.here.handle());
    step.folder = !step.last || how.folder;
    return step;
}

// A standard descriptor closed at the start is closed still, for every
// name that leads to it: /dev/null only holds its number.
bool closed_standard_stream(const Step& step) {
    return step.descriptor && step.name.size() <= 2 && std::stoi(step.name) <= 2 &&
           standard_streams::closed_at_start(std::stoi(step.name));
}

// The one test of a step that may not go on: `st`, found in the step's
// folder, is a link, pipe, device or socket the rule refuses to follow, or
// the folder's trust cannot be learnt.
Status refuse_if_unsafe(const Walk& walk, Step& step, const struct stat& st) {
    const trust::FolderTrust& trust = step.trust_in(walk);
    if (trust.error != 0) return failure(trust.error);
    if (!trust::may_follow(trust, st)) return refusal(trust::another_users(st), step.name, step.as_given);
    return {};
}

// Opens a folder on the way, or the one a path ends at: one that may be
// searched but not read is still reached there. Returns the descriptor, or
// -1 with errno.
int open_folder_step(const Walk& walk, const Step& step) {
    const int nofollow = step.descriptor ? 0 : O_NOFOLLOW;
    const int dir = walk.here.handle();
    int fd = open_at(dir, step.name, (step.last ? O_RDONLY : O_PATH) | O_DIRECTORY | nofollow);
    if (fd < 0 && step.last && errno == EACCES)
        fd = open_at(dir, step.name, O_PATH | O_DIRECTORY | nofollow);
    return fd;
}

// The flags the last name is opened with for use: it waits (a pipe for its
// other end) only where the opening asks and the folder is one only the
// runner and root may write, or the run's own descriptors'.
Status flags_for_use(const Walk& walk, Step& step, const Opening& how, int& flags) {
    bool wait = false;
    if (how.wait_where_trusted) {
        if (!step.descriptor && step.trust_in(walk).error != 0) return failure(step.trust_in(walk).error);
        wait = step.descriptor || !step.trust_in(walk).others_may_write;
    }
    flags = how.flags | (wait ? 0 : O_NONBLOCK) | O_NOCTTY;
    return {};
}

// Opens the last name as a file: in a folder others may write, as a path
// alone, never following a link, so that a pipe or device is judged before
// anything opens it (end_at_file opens it for use); elsewhere for use at
// once, never following a link, and judged on that open; the run's own
// descriptors for use, as the system gives them. `fd`: the descriptor, or
// -1 with errno.
Status open_file_step(const Walk& walk, Step& step, const Opening& how, int& fd) {
    if (!how.pause.empty())
        if (int code = test_pauses::at(how.pause, step.name); code != 0) return failure(code);
    int flags = O_PATH | O_NOFOLLOW;
    step.for_use = step.descriptor || ((how.flags & O_PATH) == 0 && step.trust_in(walk).error == 0 &&
                                       !step.trust_in(walk).others_may_write);
    if (step.for_use) {
        if (Status used = flags_for_use(walk, step, how, flags); !used.ok()) return used;
        if (!step.descriptor) flags |= O_NOFOLLOW;
    }
    fd = open_at(walk.here.handle(), step.name, flags);
    return {};
}

// What a step's open met.
enum class Met {
    file,     // what it opened: a folder on the way, or the end
    link,     // a link, held, to be read and followed
    changed,  // no link after all: the name was changed under the open
};

// Takes a step's open `fd` (-1: it failed with errno) into `opened`, with
// its status, and says what it met. A link is met where the open refused to
// follow one (ELOOP, ENOTDIR), and held then by an open of its own; or where
// the open of the last name as a path opened one itself.
Status what_open_met(const Walk& walk, const Step& step, int fd, File& opened, struct stat& st,
                     Met& met) {
    const int code = errno;
    if (fd >= 0) opened = File(fd);
    const bool link_itself = fd >= 0 && !step.descriptor && !step.folder && ::fstat(fd, &st) == 0 &&
                             S_ISLNK(st.st_mode);
    const bool refused_link = fd < 0 && !step.descriptor && (code == ELOOP || code == ENOTDIR);
    met = Met::file;
    if (!link_itself && !refused_link) {
        if (fd < 0) return failure(code);
        return ::fstat(fd, &st) == 0 ? Status{} : failure();
    }
    if (refused_link) {
        const int held = open_at(walk.here.handle(), step.name, O_PATH | O_NOFOLLOW);
        if (held < 0) return failure();
        opened = File(held);
        if (::fstat(held, &st) != 0) return failure();
    }
    if (S_ISLNK(st.st_mode)) {
        met = Met::link;
        return {};
    }
    if (S_ISDIR(st.st_mode) || !step.folder) {
        met = Met::changed;
        return {};
    }
    return failure(code);
}

// What the link held open names; never empty.
Status read_link(const File& link, const struct stat& st, std::string& target) {
    target.assign(static_cast<std::size_t>(st.st_size) + 1, '\0');
    for (;;) {
        const ssize_t size = ::readlinkat(link.handle(), "", target.data(), target.size());
        if (size < 0) return failure();
        if (static_cast<std::size_t>(size) < target.size()) {
            target.resize(static_cast<std::size_t>(size));
            break;
        }
        target.resize(target.size() * 2);
    }
    return target.empty() ? failure(ENOENT) : Status{};
}

// A link met on the way: followed, where the rule lets it, by reading it
// and going on with the names it holds (from the root, for an absolute
// one), at most max_links in a walk.
Status follow_link(Walk& walk, Step& step, const File& link, const struct stat& st) {
    if (Status safe = refuse_if_unsafe(walk, step, st); !safe.ok()) return safe;
    walk.trusted = walk.trusted && !step.trust_in(walk).others_may_write;
    if (++walk.links > max_links) return failure(ELOOP);
    std::string target;
    if (Status read = read_link(link, st, target); !read.ok()) return read;
    if (target.front() == '/')
        if (Status root = open_root(walk.here); !root.ok()) return root;
    push_names(walk.todo, target);
    // "a/" leads to a folder: a link to "/" names one too.
    if (step.last && walk.todo.empty()) walk.todo.emplace_back(".");
    return {};
}

// Without /proc, the last name opened for use once more by its name, never
// following a link: it must be the file judged (`judged`), else the name
// changed meanwhile and `again` says the step is taken afresh.
Status open_again_by_name(const Walk& walk, const Step& step, int flags, const struct stat& judged,
                          File& opened, bool& again) {
    const int fd = open_at(walk.here.handle(), step.name, flags | O_NOFOLLOW);
    struct stat st {};
    again = (fd < 0 && errno == ELOOP) ||
            (fd >= 0 && (::fstat(fd, &st) != 0 || !same_file(posix::id_of(st), posix::id_of(judged))));
    if (fd >= 0) opened = File(fd);
    if (again) opened.reset();
    return fd < 0 && !again ? failure() : Status{};
}

// The walk's end at a file, judged by the rule on the open of its name as
// a path, then opened for use through that open, so that what is used is
// what was judged. A pipe opened for reading without waiting is read only
// once every refusal is made: its reader waits for the writer then
// (files::wait_for_writer), never here. `again`: the name changed before a
// walk without /proc opened it for use; the step is taken afresh.
Status end_at_file(const Walk& walk, Step& step, const Opening& how, File opened,
                   const struct stat& st, File& out, Reached* reached, bool& again) {
    again = false;
    if (!step.descriptor) {
        if (Status safe = refuse_if_unsafe(walk, step, st); !safe.ok()) return safe;
        if ((how.flags & O_PATH) == 0 && !step.for_use) {
            int flags = 0;
            if (Status used = flags_for_use(walk, step, how, flags); !used.ok()) return used;
            File used;
            bool no_proc = false;
            Status reopened = reopen(opened, flags, step.name, used, no_proc);
            if (no_proc) reopened = open_again_by_name(walk, step, flags, st, used, again);
            if (!reopened.ok() || again) return reopened;
            opened = std::move(used);
        }
    }
    if ((how.flags & O_PATH) == 0) {
        const int flags = ::fcntl(opened.handle(), F_GETFL);
        if (flags < 0 || ::fcntl(opened.handle(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failure();
    }
    if (reached != nullptr) {
        reached->descriptor = step.descriptor;
        reached->trusted = walk.trusted && (step.descriptor || !step.trust_in(walk).others_may_write);
    }
    out = std::move(opened);
    return {};
}

Status end_at_folder(Walk& walk, File& out, Reached* reached) {
    if (reached != nullptr) {
        reached->descriptor = false;
        reached->trusted = walk.trusted;
    }
    out = std::move(walk.here);
    return {};
}

}  // namespace

Status reopen(const File& judged, int flags, std::string_view name, File& out, bool& no_proc) {
    no_proc = false;
    if (int code = test_pauses::at("reopening", name); code != 0) return failure(code);
    const int folder = posix::descriptor_folder();
    if (folder < 0) {
        no_proc = errno == ENOENT;
        return failure();
    }
    const int fd = open_at(folder, std::to_string(judged.handle()), flags);
    if (fd < 0) return failure();
    out = File(fd);
    // What the run's own descriptor names is the file judged: anything
    // else is taken as no /proc at all.
    struct stat used {}, st {};
    if (::fstat(out.handle(), &used) != 0 || ::fstat(judged.handle(), &st) != 0 ||
        !same_file(posix::id_of(used), posix::id_of(st))) {
        out.reset();
        no_proc = true;
        return failure(ENOENT);
    }
    return {};
}

bool own_descriptors(int dir) {
    struct statfs fs {};
    if (::fstatfs(dir, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return false;
    struct stat here {}, st {};
    if (::fstat(dir, &here) != 0) return false;
    for (const char* folder : {"/proc/self/fd", "/proc/thread-self/fd"})
        if (::stat(folder, &st) == 0 && same_file(posix::id_of(st), posix::id_of(here)))
            return true;
    return false;
}

Status open_path(int start, std::string_view path, const Opening& how, File& out,
                 Reached* reached) {
    Walk walk;
    if (Status started = start_walk(walk, start, path); !started.ok()) return started;
    while (!walk.todo.empty()) {
        Step step = take_step(walk, how);
        if (closed_standard_stream(step)) return failure(EBADF);
        int fd = -1;
        if (step.folder)
            fd = open_folder_step(walk, step);
        else if (Status opened = open_file_step(walk, step, how, fd); !opened.ok())
            return opened;
        File opened;
        struct stat st {};
        Met met = Met::file;
        if (Status seen = what_open_met(walk, step, fd, opened, st, met); !seen.ok()) return seen;
        if (met == Met::changed) {
            // Looked at again, as long as the links allowed last.
            if (++walk.links > max_links) return failure(ELOOP);
            walk.todo.push_back(std::move(step.name));
        } else if (met == Met::link) {
            if (Status followed = follow_link(walk, step, opened, st); !followed.ok()) return followed;
        } else if (step.folder) {
            if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR);
            walk.here = std::move(opened);
        } else {
            bool again = false;
            Status ended = end_at_file(walk, step, how, std::move(opened), st, out, reached, again);
            if (!again) return ended;
            // Judged afresh, still the name as given.
            if (++walk.retakes > max_links) return failure(ELOOP);
            walk.todo.push_back(std::move(step.name));
        }
    }
    return end_at_folder(walk, out, reached);
}

}  // namespace listitem::files::names
