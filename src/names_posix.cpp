// Names resolved one step at a time on POSIX, each link read and judged by
// the trust rule before it is followed, and the final open the one used.
#include "names_posix.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <optional>
#include <utility>
#include <vector>

#include "posix.h"
#include "shown_name.h"
#include "standard_streams.h"
#include "test_pauses.h"

namespace listitem::files::names {

using posix::failure;

namespace {

constexpr unsigned max_links = 40;

// The user the run acts as, asked once.
uid_t runner() {
    static const uid_t me = ::geteuid();
    return me;
}

int open_at(int dir, const std::string& name, int flags) {
    return posix::retried([&] { return ::openat(dir, name.c_str(), flags | O_CLOEXEC); });
}

bool special(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

const char* kind_of(mode_t mode) {
    return S_ISLNK(mode)    ? "a link"
           : S_ISFIFO(mode) ? "a pipe"
           : S_ISSOCK(mode) ? "a socket"
                            : "a device";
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

bool followed_at_a_given_name(int dir, const struct stat& link) {
    if (own_descriptors(dir)) return true;
    struct stat here {};
    return S_ISLNK(link.st_mode) && link.st_uid == 0 && ::fstat(dir, &here) == 0 &&
           here.st_uid == 0 && (here.st_mode & 022) == 0;
}

namespace {

// The folder's access ACL as the system keeps it, asked of the open folder
// (one opened only to be reached, through the system's name for that
// open); empty where it has none. False where it cannot be read.
bool access_acl(int dir, std::string& acl) {
    constexpr const char* name = "system.posix_acl_access";
    const std::string by_open = "/proc/self/fd/" + std::to_string(dir);
    for (std::size_t size = 256;; size *= 2) {
        acl.assign(size, '\0');
        ssize_t got = ::fgetxattr(dir, name, acl.data(), acl.size());
        if (got < 0 && errno == EBADF) got = ::getxattr(by_open.c_str(), name, acl.data(), acl.size());
        if (got >= 0) {
            acl.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno == ENODATA || errno == ENOTSUP) {
            acl.clear();
            return true;
        }
        if (errno != ERANGE || size > (std::size_t{1} << 20)) return false;
    }
}

// Whether an ACL lets a user or group it names, other than the runner and
// root, write: its entry's permissions as far as the mask lets them. None
// (empty) names nobody.
bool names_a_writer(std::string_view acl) {
    constexpr std::uint16_t named_user = 0x02, named_group = 0x08, mask = 0x10, write = 0x02;
    constexpr std::size_t header = 4, entry = 8;
    auto u16 = [&](std::size_t at) {
        std::uint16_t v;
        std::memcpy(&v, acl.data() + at, sizeof v);
        return v;
    };
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, acl.data() + at, sizeof v);
        return v;
    };
    if (acl.empty()) return false;
    // Not the version this reads: taken as one that may name anyone.
    if (acl.size() < header || u32(0) != 2 || (acl.size() - header) % entry != 0) return true;
    std::uint16_t allowed = 07;
    for (std::size_t at = header; at < acl.size(); at += entry)
        if (u16(at) == mask) allowed = u16(at + 2);
    const uid_t me = runner();
    for (std::size_t at = header; at < acl.size(); at += entry) {
        const std::uint16_t tag = u16(at), perm = u16(at + 2);
        if ((perm & allowed & write) == 0) continue;
        if (tag == named_group) return true;
        if (tag == named_user && u32(at + 4) != me && u32(at + 4) != 0) return true;
    }
    return false;
}

}  // namespace

Trust trust_of(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) {
        Trust unknown;
        unknown.error = errno;
        return unknown;
    }
    const uid_t me = runner();
    Trust trust;
    trust.owner = st.st_uid;
    trust.group = st.st_gid;
    trust.shared = (st.st_uid != me && st.st_uid != 0) || (st.st_mode & 022) != 0;
    trust.open_to_all = (st.st_mode & 002) != 0;
    // A named entry writes only as far as the mask, which the group bits
    // show: without them there is no ACL writer to look for.
    std::string acl;
    trust.team = !trust.open_to_all &&
                 ((st.st_mode & 020) == 0 || (access_acl(dir, acl) && !names_a_writer(acl)));
    return trust;
}

std::string distrusted(const Trust& trust, const struct stat& st, bool followed) {
    if (!special(st.st_mode) || !trust.shared) return {};
    if (st.st_uid == runner() || st.st_uid == 0 || (!followed && st.st_uid == trust.owner))
        return {};
    return std::string(kind_of(st.st_mode)) + " of another user's in a folder others can write";
}

std::string foreign_list(const Trust& trust, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || !trust.shared) return {};
    if (st.st_uid == runner() || st.st_uid == 0) return {};
    if (trust.team && (st.st_uid == trust.owner || st.st_gid == trust.group)) return {};
    return "the list file belongs to another user in a folder others can write";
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
        std::optional<Trust> trust_here;
        auto here_trust = [&]() -> const Trust& {
            if (!trust_here) trust_here = trust_of(cur.handle());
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
                std::string why = distrusted(here_trust(), seen, true);
                if (!why.empty()) return refusal(why, name, as_given);
            }
            if (!how.pause.empty()) {
                if (int code = test_pauses::at(how.pause, name); code != 0) return failure(code);
            }
            if (how.wait_where_trusted && !mine && here_trust().error != 0)
                return failure(here_trust().error);
            const bool wait = how.wait_where_trusted && (mine || !here_trust().shared);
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
            const Trust here = here_trust();
            if (here.error != 0) return failure(here.error);
            if (std::string why = distrusted(here, st, true); !why.empty())
                return refusal(why, name, as_given);
            trusted = trusted && !here.shared;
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
            if (std::string why = distrusted(here_trust(), st, true); !why.empty())
                return refusal(why, name, as_given);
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
            reached->trusted = trusted && (mine || !here_trust().shared);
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
