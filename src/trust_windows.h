// The trust rule (files.h states it) on Windows: who the runner is, which
// folders others may write, which reparse points found on the way may be
// followed and which existing lists may be written, decided from security
// descriptors as names_posix.cpp decides from owners and modes.
#pragma once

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

// Who may change the names in a folder.
struct Trust {
    // Its owner is another user than the runner and the system's, or its
    // DACL lets another add or remove names in it or change its protection
    // (an allow entry, not inherit-only, with FILE_ADD_FILE,
    // FILE_ADD_SUBDIRECTORY, FILE_DELETE_CHILD, DELETE, WRITE_DAC,
    // WRITE_OWNER, GENERIC_WRITE or GENERIC_ALL), or it has no DACL (NULL:
    // open to all). Unknown: shared.
    bool shared = true;
    // Shared, but none may change its names but its owner (besides the
    // runner and the system's): POSIX's team's folder for the one user a
    // descriptor names. A group's team's folder there is none: a folder's
    // group grants nothing on Windows, and whether a list's owner belongs
    // to a group its DACL names is known to the account database, not to
    // the files.
    bool team = false;
    Sid owner;
};

// The trust of a folder whose security descriptor (its owner and DACL) is
// `folder`, for the runner `me`.
Trust trust_of(PSECURITY_DESCRIPTOR folder, const Sid& me);

// Why a reparse point owned by `owner`, found in a folder of `trust`, may
// not be used: in a folder others may write, one of neither the runner nor
// the system's (nor, when it is only replaced at a list's name, the folder's
// owner). One to be `followed` must be the runner's or the system's even in
// a folder of another user's own. Empty when it may.
std::string distrusted(const Trust& trust, const Sid& owner, bool followed, const Sid& me);

// Why an existing list owned by `owner` may not be written at all: another
// user's (neither the runner nor the system's) in a folder others may
// write, never to be written into nor given the runner's data; unless the
// folder is a team's and the list its owner's. Empty when it may.
std::string foreign_list(const Trust& trust, const Sid& owner, const Sid& me);

// The same, asked of open handles (READ_CONTROL) for the runner; a
// descriptor that cannot be read gives the unknown values above.
Trust trust_of(HANDLE folder);
Sid owner_of(HANDLE file);
std::string distrusted(const Trust& trust, const Sid& owner, bool followed);
std::string foreign_list(const Trust& trust, const Sid& owner);

}  // namespace listitem::files::trust
