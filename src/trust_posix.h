// The trust rule on POSIX (files.h states it): the one home of every
// decision about owners. Who the runner is, what a folder is, and which
// links, pipes, devices, sockets, lists and changes found in one the run
// may use; the rest of the file layer asks here and decides nothing of the
// kind itself.
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace listitem::files::trust {

// The user and group the run acts as: its effective ids, asked once.
struct Runner {
    uid_t user = 0;
    gid_t group = 0;
};

const Runner& runner();

// Whether `user`'s files are trusted wherever they are: the runner's and
// root's.
bool trusted_owner(uid_t user);

// Who belongs to a team's folder: its owner, and the groups whose members
// may write it.
struct Team {
    uid_t owner = 0;
    std::vector<gid_t> groups;
};

// What a folder is to the rule, from its owner, its mode and its ACL.
struct FolderTrust {
    // Others may write it: a user other than the runner and root (its
    // owner, or anyone its mode lets write; an ACL entry writes only as far
    // as its mask, which the group bits show).
    bool others_may_write = true;
    bool open_to_all = true;  // anyone may write it (sticky or not)
    // Others may move the runner's files in it: others may write it, and it
    // is not sticky under an owner the rule trusts.
    bool others_may_rename = true;
    // None but root may write it: root's, no write for its group or others
    // (the system's folders, such as /dev).
    bool root_alone = false;
    uid_t owner = 0;
    // Its team, where it is a team's folder: none may write it but its
    // owner, its group and the runner (no write for others, no ACL entry
    // that lets a named user or group write).
    std::optional<Team> team;
    // The system's error where the folder could not be asked: nothing may
    // be decided there, so the step fails.
    int error = 0;
};

FolderTrust trust_of(int dir);

// Whether a link, pipe, device or socket found (not followed) in a folder
// may be followed (a link read, a pipe or device opened): in a folder
// others may write, only the runner's or root's; even the folder owner
// offers what is in the folder, not what the runner alone may read. A
// plain file or a folder always may.
bool may_follow(const FolderTrust& folder, const struct stat& found);

// The same for one found at a list's name, which is replaced (a link) or
// refused for what it is, never followed: the folder owner's may be met
// there too.
bool may_meet_at_list_name(const FolderTrust& folder, const struct stat& found);

// Why a thing refused by the two above is refused: "a link of another
// user's in a folder others can write".
std::string another_users(const struct stat& found);

// Whether an existing list may be written at all (replaced, kept with its
// owner, or written in place): in a folder others may write, a list of
// another user (neither the runner nor root) is never written into nor
// given the runner's data, unless the folder is a team's and the list of
// its team. In a folder anyone may write, no other user's list is.
bool may_write_list(const FolderTrust& folder, const struct stat& list);

// Why a list refused by may_write_list is.
extern const char* const another_users_list;

// Whether a link is the system's own: root's, in a folder none but root may
// write (/dev/stderr).
bool is_systems_link(const FolderTrust& folder, const struct stat& link);

// Whether what took a name meanwhile is a change the rule trusts: a plain
// file of the runner's own with no other name (another run's list, just
// renamed there), replaced all the same, as a rename by hand would. A
// file of the runner's with other names may be another user's link to it.
bool is_trusted_change(const struct stat& now);

// Whether a file's mode lets the runner write it, where the system cannot
// be asked of an open (root: any write bit).
bool mode_lets_runner_write(const struct stat& st);

}  // namespace listitem::files::trust
