// Names resolved one step at a time on POSIX, each link read and judged by
// the trust rule before it is followed, and the final open the one used.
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

Status open_root(File& cur) {
    int fd = open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
    if (fd < 0) return failure(errno);
    cur = File(fd);
    return {};
}

// The rule's refusal for a step: the step is named when it is not the name
// as given.
Status refusal(const std::string& why, const std::string& name, bool as_given) {
    return Status::failure(as_given ? why : why + " (" + shown_name(name) + ")");
}

}  // namespace

// The folder of this process's own descriptors (/proc/self/fd, or the
// thread's): told by what it is, a folder of the process file system that
// is the one the system gives this process, never by the name that led
// there.
bool own_descriptors(int dir) {
    struct statfs fs {};
    if (::fstatfs(dir, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return false;
    struct stat here {}, st {};
    if (::fstat(dir, &here) != 0) return false;
    for (const char* mine : {"/proc/self/fd", "/proc/thread-self/fd"})
        if (::stat(mine, &st) == 0 && st.st_dev == here.st_dev && st.st_ino == here.st_ino)
            return true;
    return false;
}

Status open_path(int start, std::string_view path, const Opening& how, File& out,
                 Reached* reached) {
    File cur;
    int fd = !path.empty() && path.front() == '/' ? open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY)
             : start == AT_FDCWD                  ? open_at(AT_FDCWD, ".", O_PATH | O_DIRECTORY)
                                                  : ::fcntl(start, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return failure(errno);
    cur = File(fd);
    std::vector<std::string> todo;
    push_names(todo, path);
    if (todo.empty()) todo.emplace_back(".");
    unsigned links = 0;
    bool trusted = true;
    while (!todo.empty()) {
        std::string name = std::move(todo.back());
        todo.pop_back();
        const bool last = todo.empty();
        const bool as_given = last && links == 0;
        // The descriptor folder holds numbers alone: only those need a look
        // at what the folder is.
        const bool mine = !name.empty() &&
                          name.find_first_not_of("0123456789") == std::string::npos &&
                          own_descriptors(cur.handle());
        // A standard descriptor closed at the start is closed still, for
        // every name that leads to it: /dev/null only holds its number.
        if (mine && name.size() <= 2 && std::stoi(name) <= 2 &&
            standard_streams::closed_at_start(std::stoi(name)))
            return failure(EBADF);
        // The folder's trust, learnt once for this step.
        std::optional<trust::FolderTrust> trust_here;
        auto here_trust = [&]() -> const trust::FolderTrust& {
            if (!trust_here) trust_here = trust::trust_of(cur.handle());
            return *trust_here;
        };
        const int nofollow = mine ? 0 : O_NOFOLLOW;
        bool folder = !last || how.folder;
        if (folder) {
            fd = open_at(cur.handle(), name, (last ? O_RDONLY : O_PATH) | O_DIRECTORY | nofollow);
            // One that may be searched but not read is still reached.
            if (fd < 0 && last && errno == EACCES)
                fd = open_at(cur.handle(), name, O_PATH | O_DIRECTORY | nofollow);
        } else {
            // A look first, so that a pipe or device the rule refuses is not
            // even opened; what is opened is judged again, on its own open.
            struct stat seen {};
            if (!mine && ::fstatat(cur.handle(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISLNK(seen.st_mode)) {
                if (here_trust().error != 0) return failure(here_trust().error);
                if (!trust::may_follow(here_trust(), seen))
                    return refusal(trust::another_users(seen), name, as_given);
            }
            if (!how.pause.empty()) {
                if (int code = test_pauses::at(how.pause, name); code != 0) return failure(code);
            }
            if (how.wait_where_trusted && !mine && here_trust().error != 0)
                return failure(here_trust().error);
            const bool wait = how.wait_where_trusted && (mine || !here_trust().others_may_write);
            fd = open_at(cur.handle(), name, how.flags | (wait ? 0 : O_NONBLOCK) | O_NOCTTY | nofollow);
        }
        File link;
        struct stat st {};
        // An open of the name itself (O_PATH) opens a link as it is.
        const bool link_itself = fd >= 0 && !mine && (how.flags & O_PATH) != 0 && !folder &&
                                 ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
        if (link_itself) link = File(fd);
        if (link_itself || (fd < 0 && !mine && (errno == ELOOP || errno == ENOTDIR))) {
            // Perhaps a link: read it, if the rule trusts it, and go on with
            // what it names.
            const int code = errno;
            if (!link_itself) {
                int held = open_at(cur.handle(), name, O_PATH | O_NOFOLLOW);
                if (held < 0) return failure(errno);
                link = File(held);
                if (::fstat(link.handle(), &st) != 0) return failure(errno);
            }
            if (!S_ISLNK(st.st_mode)) {
                // Not a link: the name was changed under the open; look again,
                // as long as the links allowed last.
                if (S_ISDIR(st.st_mode) || !folder) {
                    if (++links > max_links) return failure(ELOOP);
                    todo.push_back(std::move(name));
                    continue;
                }
                return failure(code);
            }
            const trust::FolderTrust& here = here_trust();
            if (here.error != 0) return failure(here.error);
            if (!trust::may_follow(here, st)) return refusal(trust::another_users(st), name, as_given);
            trusted = trusted && !here.others_may_write;
            if (++links > max_links) return failure(ELOOP);
            std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
            ssize_t size;
            for (;;) {
                size = ::readlinkat(link.handle(), "", target.data(), target.size());
                if (size < 0) return failure(errno);
                if (static_cast<std::size_t>(size) < target.size()) break;
                target.resize(target.size() * 2);
            }
            target.resize(static_cast<std::size_t>(size));
            if (target.empty()) return failure(ENOENT);
            if (target.front() == '/') {
                if (Status root = open_root(cur); !root.ok()) return root;
            }
            push_names(todo, target);
            // "a/" leads to a folder: a link to "/" names one too.
            if (last && todo.empty()) todo.emplace_back(".");
            continue;
        }
        if (fd < 0) return failure(errno);
        File next;
        next = File(fd);
        if (::fstat(next.handle(), &st) != 0) return failure(errno);
        if (folder) {
            if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR);
            cur = std::move(next);
            continue;
        }
        if (!mine) {
            if (here_trust().error != 0) return failure(here_trust().error);
            if (!trust::may_follow(here_trust(), st))
                return refusal(trust::another_users(st), name, as_given);
        }
        // A pipe opened for reading without waiting is read only once every
        // refusal is made: its reader waits for the writer then
        // (files::wait_for_writer), never here.
        if ((how.flags & O_PATH) == 0) {
            int flags = ::fcntl(next.handle(), F_GETFL);
            if (flags < 0 || ::fcntl(next.handle(), F_SETFL, flags & ~O_NONBLOCK) != 0)
                return failure(errno);
        }
        if (reached != nullptr) {
            reached->descriptor = mine;
            reached->trusted = trusted && (mine || !here_trust().others_may_write);
        }
        out = std::move(next);
        return {};
    }
    if (reached != nullptr) {
        reached->descriptor = false;
        reached->trusted = trusted;
    }
    out = std::move(cur);
    return {};
}

}  // namespace listitem::files::names
