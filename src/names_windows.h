// Names resolved one step at a time on Windows: each name opened in the
// folder held before it (by its handle, never by a path the system walks
// again), a reparse point opened itself and judged by the trust rule
// (trust_windows.h) before it is followed, the last open the one used; and
// the files a list makes and moves named in its held folder by handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pending_list.h"
#include "status.h"
#include "win32.h"

namespace listitem::files::names {

// Opens that leave every other program free to open, write or remove.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// NtCreateFile's options used here.
constexpr ULONG as_it_is = 0x00200000;       // FILE_OPEN_REPARSE_POINT: the reparse point itself
constexpr ULONG not_a_folder = 0x00000040;   // FILE_NON_DIRECTORY_FILE
constexpr ULONG gone_when_closed = 0x00001000;  // FILE_DELETE_ON_CLOSE

enum class Make { open, create };

// Opens `name`, one name without a separator ("" for `dir` itself), in the
// open folder `dir`; or, with `dir` null, a full NT path ("\??\C:\"). The
// handle is synchronous, as CreateFileW's. Returns ERROR_SUCCESS or the
// system's error (ERROR_ALREADY_EXISTS for a name taken, to `create`).
DWORD open_at(HANDLE dir, std::wstring_view name, ACCESS_MASK access, DWORD share, Make make,
              ULONG options, File& out, DWORD attributes = FILE_ATTRIBUTE_NORMAL);

// The same, asking leave to read its owner and protection too (READ_CONTROL)
// where the system gives it: they may be hidden from the user, and it be
// reached all the same.
DWORD open_with_owner(HANDLE dir, std::wstring_view name, ACCESS_MASK access, DWORD share,
                      ULONG options, File& out);

// The name the system has for an open file or folder ("\\?\C:\..."), or
// its error.
DWORD final_path(HANDLE h, std::wstring& path);

// Gives the open file `file` the name `name` in the open folder `dir`,
// replacing what is there only if `replace` (where the system can, as
// POSIX does: a file others hold open, sharing its removal, is replaced
// too). The file is never found by a name. Returns ERROR_SUCCESS or the
// system's error.
DWORD rename_at(HANDLE file, HANDLE dir, std::wstring_view name, bool replace);

// How the last name of a path is opened.
struct Opening {
    // A folder, held so that it cannot be renamed or removed while the run
    // works in it: its names keep meaning that folder.
    bool folder = false;
    // A file: its access and flags (FILE_FLAG_*), shared with all.
    DWORD access = GENERIC_READ;
    DWORD flags = 0;
};

// Opens `path` (UTF-8, as given: from the current folder, a drive, a share)
// one name at a time from its volume's root as the system names the path
// (its "..", "." and trailing dots and blanks taken away as CreateFileW
// takes them), never letting the system follow a reparse point: a link or
// junction is read and judged by the trust rule, then followed (at most 40)
// or refused; other reparse points (a file whose data lives elsewhere) are
// the file itself. A name the system gives a device (NUL, CON, \\.\...) is
// opened as the system gives it.
Status open_path(std::string_view path, const Opening& how, File& out);

// The same for the last name of `path` alone, in `dir`, the held folder of
// `path`: what is opened is in that folder, whatever its name means now.
Status open_path_in(HANDLE dir, std::string_view path, const Opening& how, File& out);

}  // namespace listitem::files::names
