// The trust rule on Windows (files.h states it): the one home of every
// decision about owners, as trust_posix.h is on POSIX. Who the runner is,
// what a folder is, and which links, junctions, lists and changes found in
// one the run may use, from security descriptors.
#pragma once

#include <optional>
#include <string>

#include "win32.h"

namespace listitem::files::trust {

// A SID, its bytes; empty where it could not be learnt, which matches no one.
using Sid = std::string;

Sid sid_of(PSID sid);

// The user the run acts as: its token's user, asked once.
const Sid& runner();

// The system's own, trusted as root is on POSIX: SYSTEM, the
// Administrators group (whose members may take any file) and
// TrustedInstaller (the system's own installer, which owns its folders).
bool is_system(const Sid& sid);

// Whether `owner`'s files are trusted wherever they are: the runner's (`me`)
// and the system's.
bool trusted_owner(const Sid& owner, const Sid& me = runner());

// Who belongs to a team's folder: its owner alone. A folder's group grants
// nothing on Windows, and whether a list's owner belongs to a group its
// DACL names is known to the account database, not to the files.
struct Team {
    Sid owner;
};

// What a folder is to the rule, from its security descriptor.
struct FolderTrust {
    // Others may write it: its owner is another user than the runner and
    // the system's, or its DACL lets another add or remove names in it or
    // change its protection (an allow entry, not inherit-only, with
    // FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, FILE_DELETE_CHILD, DELETE,
    // WRITE_DAC, WRITE_OWNER, GENERIC_WRITE or GENERIC_ALL), or it has no
    // DACL (NULL: open to all). Unknown: others may.
    bool others_may_write = true;
    Sid owner;
    // Its team, where it is a team's folder: others may write it, but none
    // may change its names but its owner (besides the runner and the
    // system's).
    std::optional<Team> team;
};

// The trust of a folder whose security descriptor (its owner and DACL) is
// `folder`, for the runner `me`; of an open folder (READ_CONTROL), for the
// runner. A descriptor that cannot be read gives the unknown values above.
FolderTrust trust_of(PSECURITY_DESCRIPTOR folder, const Sid& me);
FolderTrust trust_of(HANDLE folder);

// The owner of an open file; empty where it cannot be read.
Sid owner_of(HANDLE file);

// Whether a link or junction owned by `owner`, found (not followed) in a
// folder, may be followed: in a folder others may write, only the runner's
// or the system's, even in a folder of another user's own.
bool may_follow(const FolderTrust& folder, const Sid& owner, const Sid& me = runner());

// The same for one found at a list's name, which is replaced, never
// followed: the folder owner's may be met there too.
bool may_meet_at_list_name(const FolderTrust& folder, const Sid& owner, const Sid& me = runner());

// Why a link refused by the two above is refused.
extern const char* const another_users_link;

// Whether an existing list owned by `owner` may be written at all: in a
// folder others may write, another user's (neither the runner nor the
// system's) never, unless the folder is a team's and the list its owner's.
bool may_write_list(const FolderTrust& folder, const Sid& owner, const Sid& me = runner());

// Why a list refused by may_write_list is.
extern const char* const another_users_list;

// Whether what took a name meanwhile is a change the rule trusts: a plain
// file (no reparse point, no folder: `attributes`) of the runner's own.
bool is_trusted_change(DWORD attributes, const Sid& owner);

}  // namespace listitem::files::trust
