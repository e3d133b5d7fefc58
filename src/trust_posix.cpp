// The trust rule on POSIX, decided from owners, modes and ACLs.
#include "trust_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/xattr.h>
#include <unistd.h>

#include "file.h"
#include "posix.h"

namespace listitem::files::trust {

namespace {

bool special(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

const char* kind_of(mode_t mode) {
    return S_ISLNK(mode)    ? "a link"
           : S_ISFIFO(mode) ? "a pipe"
           : S_ISSOCK(mode) ? "a socket"
                            : "a device";
}

// A folder opened only to be reached (O_PATH), opened again to be read
// through the run's descriptor folder, so that its attributes can be
// asked of an open; -1 where it cannot be.
int readable_again(int dir) {
    const int descriptors = posix::descriptor_folder();
    if (descriptors < 0) return -1;
    return posix::retried([&] {
        return ::openat(descriptors, std::to_string(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
}

// The folder's access ACL as the system keeps it, asked of the open folder
// (one opened only to be reached, opened again to be read); empty where it
// has none. False where it cannot be read: no team's folder then.
bool access_acl(int dir, std::string& acl) {
    constexpr const char* name = "system.posix_acl_access";
    File again;
    for (std::size_t size = 256;; size *= 2) {
        acl.assign(size, '\0');
        ssize_t got = ::fgetxattr(again.is_open() ? again.handle() : dir, name, acl.data(), acl.size());
        if (got < 0 && errno == EBADF && !again.is_open()) {
            const int fd = readable_again(dir);
            if (fd < 0) return false;
            again = File(fd);
            got = ::fgetxattr(again.handle(), name, acl.data(), acl.size());
        }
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

// The users and groups an ACL names that may write, as far as its mask
// lets them, other than the runner and root.
struct AclWriters {
    bool named_user = false;
    std::vector<gid_t> named_groups;
};

// One that cannot be read is taken as one that may name anyone; none
// (empty) names nobody.
AclWriters writers_of(std::string_view acl) {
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
    AclWriters writers;
    if (acl.empty()) return writers;
    if (acl.size() < header || u32(0) != 2 || (acl.size() - header) % entry != 0) {
        writers.named_user = true;  // not the version this reads
        return writers;
    }
    std::uint16_t allowed = 07;
    for (std::size_t at = header; at < acl.size(); at += entry)
        if (u16(at) == mask) allowed = u16(at + 2);
    for (std::size_t at = header; at < acl.size(); at += entry) {
        const std::uint16_t tag = u16(at), perm = u16(at + 2);
        if ((perm & allowed & write) == 0) continue;
        if (tag == named_group) writers.named_groups.push_back(u32(at + 4));
        if (tag == named_user && !trusted_owner(u32(at + 4))) writers.named_user = true;
    }
    return writers;
}

// The team of a folder that is not open to all, where it is a team's: what
// a team's folder is, decided here alone. A named entry writes only as far
// as the mask, which the group bits show: without them there is no ACL
// writer to look for.
std::optional<Team> team_of(int dir, const struct stat& folder) {
    if ((folder.st_mode & 020) != 0) {
        std::string acl;
        if (!access_acl(dir, acl)) return std::nullopt;
        const AclWriters writers = writers_of(acl);
        if (writers.named_user || !writers.named_groups.empty()) return std::nullopt;
    }
    return Team{folder.st_uid, {folder.st_gid}};
}

bool in_team(const Team& team, const struct stat& list) {
    return list.st_uid == team.owner ||
           std::find(team.groups.begin(), team.groups.end(), list.st_gid) != team.groups.end();
}

}  // namespace

const Runner& runner() {
    static const Runner me{::geteuid(), ::getegid()};
    return me;
}

bool trusted_owner(uid_t user) { return user == runner().user || user == 0; }

FolderTrust trust_of(int dir) {
    FolderTrust trust;
    struct stat st {};
    if (::fstat(dir, &st) != 0) {
        trust.error = errno;
        return trust;
    }
    trust.owner = st.st_uid;
    trust.others_may_write = !trusted_owner(st.st_uid) || (st.st_mode & 022) != 0;
    trust.open_to_all = (st.st_mode & 002) != 0;
    trust.others_may_rename =
        trust.others_may_write && !((st.st_mode & S_ISVTX) != 0 && trusted_owner(st.st_uid));
    trust.root_alone = st.st_uid == 0 && (st.st_mode & 022) == 0;
    if (!trust.open_to_all) trust.team = team_of(dir, st);
    return trust;
}

bool may_follow(const FolderTrust& folder, const struct stat& found) {
    return !special(found.st_mode) || !folder.others_may_write || trusted_owner(found.st_uid);
}

bool may_meet_at_list_name(const FolderTrust& folder, const struct stat& found) {
    return may_follow(folder, found) || found.st_uid == folder.owner;
}

std::string another_users(const struct stat& found) {
    return std::string(kind_of(found.st_mode)) + " of another user's in a folder others can write";
}

bool may_write_list(const FolderTrust& folder, const struct stat& list) {
    return !S_ISREG(list.st_mode) || !folder.others_may_write || trusted_owner(list.st_uid) ||
           (folder.team && in_team(*folder.team, list));
}

const char* const another_users_list =
    "the list file belongs to another user in a folder others can write";

bool is_systems_link(const FolderTrust& folder, const struct stat& link) {
    return S_ISLNK(link.st_mode) && link.st_uid == 0 && folder.root_alone;
}

bool is_trusted_change(const struct stat& now) {
    return S_ISREG(now.st_mode) && now.st_uid == runner().user && now.st_nlink == 1;
}

bool mode_lets_runner_write(const struct stat& st) {
    const Runner& me = runner();
    return me.user == 0                ? (st.st_mode & 0222) != 0
           : st.st_uid == me.user      ? (st.st_mode & 0200) != 0
           : st.st_gid == me.group     ? (st.st_mode & 0020) != 0
                                       : (st.st_mode & 0002) != 0;
}

}  // namespace listitem::files::trust
