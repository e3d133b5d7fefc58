// The file layer on Windows: held folders, and every list's files made,
// renamed, replaced and removed in them through handles (names_windows.h),
// under the rule files.h states (trust_windows.h decides it).
//
// The rule, at every list's name: the name is opened once in its held
// folder, as it is (a link or other reparse point at it is opened itself,
// never followed), and that handle is what is judged, written in place,
// moved aside as the backup and removed; the temporary file is never closed
// before it is in place, and is renamed into the list's name by its handle,
// in the held folder. A name is opened again only to compare what it holds
// now, by file ID, with what was judged.
#include <aclapi.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "files.h"
#include "files_system.h"
#include "interrupts.h"
#include "names_windows.h"
#include "shown_name.h"
#include "test_pauses.h"
#include "trust_windows.h"
#include "win32.h"

namespace listitem::files {

bool is_separator(char c) {
    return c == '/' || c == '\\' || c == ':';  // ':' ends a drive: "D:weapon.txt"
}

// As the system names it, with its separator.
std::string system_temporary_prefix() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
    if (length == 0 || length > MAX_PATH + 1) return ".\\";
    return win32::to_utf8(std::wstring_view(buffer, length));
}

namespace {

using names::Make;
using names::share_all;
using win32::error_text;
using win32::failure;


// Creates a new file `stem` + a unique suffix in the open folder `dir`,
// never opening an existing file or link; `name` is its name there.
// Returns false with the error code in `code`.
bool create_new(HANDLE dir, std::string_view stem, ACCESS_MASK access, DWORD share, ULONG options,
                DWORD attributes, File& file, std::string& name, DWORD& code) {
    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        std::string candidate = std::string(stem) + unique_suffix(attempt);
        code = names::open_at(dir, win32::to_wide(candidate), access, share, Make::create,
                              names::not_a_folder | options, file, attributes);
        if (code == ERROR_SUCCESS) {
            name = std::move(candidate);
            return true;
        }
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

// Not in every SDK's headers: the class and flags of Windows 10's removal
// with POSIX semantics (the name goes at once, open or not).
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD disposition_delete = 0x1;
constexpr DWORD disposition_posix_semantics = 0x2;

// The class is not known here (an older system, another file system).
bool unsupported(DWORD code) {
    return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
           code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED;
}

// Marks the open file to go when its last handle closes, or takes that
// back. The temporary file is so marked while it is not yet the list: it
// goes however the run ends, a kill or a crash too, and no name is needed
// for it.
bool doom(HANDLE h, bool doomed) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = doomed ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// Removes the open file's name now where the system can (POSIX semantics),
// else when its last handle closes.
bool remove_by_handle(HANDLE h) {
    FILE_DISPOSITION_INFO_EX info{};
    info.Flags = disposition_delete | disposition_posix_semantics;
    if (SetFileInformationByHandle(h, file_disposition_info_ex, &info, sizeof info)) return true;
    if (!unsupported(GetLastError())) return false;
    return doom(h, true);
}

// Gives the open file `h` the name `name` in the list's held folder,
// replacing what is there only if `replace`; the name is never looked up
// to find the file. Returns false with the error as the last one.
bool rename_in_folder(HANDLE h, const ListFiles& list, std::string_view name, bool replace) {
    DWORD code = names::rename_at(h, list.folder.handle(), win32::to_wide(name), replace);
    SetLastError(code);
    return code == ERROR_SUCCESS;
}

// What is at a name, opened in its folder as it is: a link or other
// reparse point opened itself, a folder opened as one (to be refused),
// never waiting on a device's reply. With `access` its owner is asked too,
// where the system lets the user read it.
DWORD open_as_it_is(const ListFiles& list, ACCESS_MASK access, File& out) {
    return names::open_with_owner(list.folder.handle(), win32::to_wide(list.name), access, share_all,
                                  names::as_it_is, out);
}

// The same file again, with other access, through its handle: no name is
// looked up, so nothing put at the name since can be reached.
HANDLE reopen(HANDLE h, DWORD access) {
    return ReOpenFile(h, access, share_all,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
}

// Where the mark to go when closed is not taken, an interrupt removes the
// file by the name the system has for it.
std::wstring path_of(HANDLE h) {
    std::wstring path;
    return names::final_path(h, path) == ERROR_SUCCESS ? path : std::wstring();
}

// The temporary file of a list, in its temporary file's folder (open
// already; `shown` is that folder as messages name it). Nobody else may
// open it for its bytes, nor move or remove it, while the run holds it; it
// is registered so that an interrupt waits for the commit, and goes with
// its handle.
bool create_temporary(ListFiles& list, const std::string& shown, DWORD& code) {
    interrupts::Held held;
    TemporaryFile& temporary = list.temporary;
    File file;
    std::string name;
    // Read too: a copy in place is made from this handle, never by its name.
    if (!create_new(temporary.folder().handle(), temporary_stem(list.name),
                    GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL, 0, 0,
                    FILE_ATTRIBUTE_NORMAL, file, name, code))
        return false;
    // Where the mark is not taken, an interrupt removes it by its name, as
    // before; it is removed through its handle otherwise.
    const bool doomed = doom(file.handle(), true);
    interrupts::Slot slot(doomed ? std::wstring() : path_of(file.handle()));
    temporary.made(std::move(file), name, shown + name, std::move(slot));
    return true;
}

}  // namespace

// Held, so that it cannot be renamed or removed while the run works in
// it: its files' names keep meaning that folder.
Status open_folder(std::string_view prefix, File& dir) {
    names::Opening folder;
    folder.folder = true;
    return names::open_path(prefix.empty() ? std::string_view(".") : prefix, folder, dir);
}

bool is_folder(const std::string& path) {
    File dir;
    return open_folder(path, dir).ok();
}

Status duplicate(const File& from, File& to) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), from.handle(), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return failure();
    to = File(copy);
    return {};
}

Status rewind(File& file) {
    LARGE_INTEGER start{};
    return SetFilePointerEx(file.handle(), start, nullptr, FILE_BEGIN) != 0 ? Status{} : failure();
}

void File::reset() noexcept {
    if (open_) CloseHandle(handle_);
    open_ = false;
}

namespace {

constexpr names::Opening reading{false, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN};

}  // namespace

// By the rule: one name at a time, links judged before they are followed.
Status open_for_reading(const std::string& path, File& file) {
    return names::open_path(path, reading, file);
}

Status open_standard_input(File& file) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE copy = nullptr;
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return Status::failure("there is none");
    if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return failure();
    file = File(copy);
    return {};
}

Found found_open(const File& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.handle()) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(file.handle(), &info) == 0)
        return Found::other;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Found::folder : Found::file;
}

Status read_some(File& file, char* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    DWORD want = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    DWORD count = 0;
    if (!ReadFile(file.handle(), buffer, want, &count, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) return {};
        return failure();
    }
    got = count;
    return {};
}

std::uint64_t size_hint(const File& file) {
    LARGE_INTEGER size{};
    if (GetFileType(file.handle()) != FILE_TYPE_DISK || !GetFileSizeEx(file.handle(), &size)) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

Status write_all(File& file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000
                                                : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.handle(), bytes.data(), chunk, &written, nullptr)) return failure();
        bytes.remove_prefix(written);
    }
    return {};
}

Status truncate_at(File& file, std::uint64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(file.handle(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.handle()))
        return failure();
    return {};
}

namespace {


// The message for a refusal; `code` is the system's error behind it.
Status refuse(Refusal refusal, DWORD code, std::string_view folder) {
    return Status::failure(refusal_text(refusal, refusal == Refusal::folder ? "the name is a folder"
                                                                            : error_text(code),
                                        folder));
}

}  // namespace

Status paused(std::string_view point, const ListFiles& list) {
    int code = test_pauses::at(point, list.name);
    return code == 0 ? Status{} : Status::failure(error_text(static_cast<DWORD>(code)));
}

// The data file, through its held folder: what is opened is in it, however
// its name is changed meanwhile.
Status open_for_reading(const Folder& folder, const std::string& path, File& file, DataFile& what) {
    Status opened = folder.dir.is_open() ? names::open_path_in(folder.dir.handle(), path, reading, file)
                                       : open_for_reading(path, file);
    const Found found = opened.ok() ? found_open(file) : Found::other;
    what = found == Found::file ? DataFile::file : found == Found::folder ? DataFile::folder : DataFile::other;
    return opened;
}

namespace {

// NUL and CON, as the system's own tools take them (in any case): the null
// device and the console, written directly; nullptr for any other name.
const wchar_t* device_for(std::string_view target) {
    auto is = [&](std::string_view name) {
        if (target.size() != name.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i)
            if ((target[i] & ~0x20) != name[i]) return false;
        return true;
    };
    return is("NUL") ? L"NUL" : is("CON") ? L"CONOUT$" : nullptr;
}

bool same_acl(PACL a, PACL b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->AclSize == b->AclSize && std::memcmp(a, b, a->AclSize) == 0;
}

// Whether the open file `h` has this owner, group and protection already.
bool same_security(HANDLE h, PSID owner, PSID group, PACL dacl,
                   SECURITY_DESCRIPTOR_CONTROL control) {
    PSID has_owner = nullptr;
    PSID has_group = nullptr;
    PACL has_dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                            DACL_SECURITY_INFORMATION,
                        &has_owner, &has_group, &has_dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL has_control = 0;
    DWORD revision = 0;
    bool same = GetSecurityDescriptorControl(descriptor, &has_control, &revision) != 0 &&
                (has_control & SE_DACL_PROTECTED) == (control & SE_DACL_PROTECTED) &&
                owner != nullptr && has_owner != nullptr && EqualSid(owner, has_owner) &&
                group != nullptr && has_group != nullptr && EqualSid(group, has_group) &&
                same_acl(dacl, has_dacl);
    LocalFree(descriptor);
    return same;
}

// The new list gets the old one's owner, group, protection, attributes and
// creation time, all of them or none: its rights are never carried
// without its owner. Done before a byte of the list is written.
bool keep_security(HANDLE old_file, HANDLE temporary) {
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const SECURITY_INFORMATION wanted =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    // Read through a handle of its own, closed at once: one held open to
    // read it would stand in the way of programs that open the list alone.
    HANDLE reader = reopen(old_file, READ_CONTROL);
    if (reader == INVALID_HANDLE_VALUE) return false;
    DWORD got = GetSecurityInfo(reader, SE_FILE_OBJECT, wanted, &owner, &group, &dacl, nullptr,
                                &descriptor);
    CloseHandle(reader);
    if (got != ERROR_SUCCESS) return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool kept = GetSecurityDescriptorControl(descriptor, &control, &revision) != 0;
    // A list as a new file in its folder gets it (the usual case) has it
    // already; only one with other rights must have them set.
    const bool same = kept && same_security(temporary, owner, group, dacl, control);
    // Through a handle of its own: the temporary file's is shared with nobody.
    HANDLE writer = kept && !same ? reopen(temporary, WRITE_DAC | WRITE_OWNER)
                                  : INVALID_HANDLE_VALUE;
    if (!same) kept = writer != INVALID_HANDLE_VALUE;
    if (kept && !same) {
        SECURITY_INFORMATION given =
            wanted | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
        // Another user as owner is refused to a run without the privilege.
        kept = SetSecurityInfo(writer, SE_FILE_OBJECT, given, owner, group, dacl, nullptr) ==
               ERROR_SUCCESS;
        CloseHandle(writer);
    }
    LocalFree(descriptor);
    FILE_BASIC_INFO basic{};
    if (kept && GetFileInformationByHandleEx(old_file, FileBasicInfo, &basic, sizeof basic)) {
        constexpr DWORD carried = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        basic.FileAttributes &= carried;
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        basic.LastAccessTime.QuadPart = 0;  // 0: left as they are
        basic.LastWriteTime.QuadPart = 0;
        basic.ChangeTime.QuadPart = 0;
        SetFileInformationByHandle(temporary, FileBasicInfo, &basic, sizeof basic);
    }
    return kept;
}

// NUL or CON, written directly as it is written to.
Status begin_device(const wchar_t* device, ListFiles& list) {
    HANDLE h = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failure();
    list.temporary.made_unnamed(File(h));
    list.route = Route::device;
    return {};
}

// A list for standard output. Never named in a folder listing for long: the
// system removes it when the tool ends, however it ends.
Status begin_output(ListFiles& list) {
    list.name = "list-item";
    TemporaryFile& temporary = list.temporary;
    std::string name;
    DWORD code = 0;
    if (Status opened = open_folder(system_temporary_prefix(), temporary.folder()); !opened.ok())
        return opened;
    File file;
    if (!create_new(temporary.folder().handle(), temporary_stem(list.name),
                    GENERIC_READ | GENERIC_WRITE | DELETE, 0, names::gone_when_closed,
                    FILE_ATTRIBUTE_TEMPORARY, file, name, code))
        return failure(code);
    temporary.made_unnamed(std::move(file));
    list.route = Route::output;
    return {};
}

// What is at the list's name, opened once as it is (what was found); all
// that follows is learnt from, and done through, this handle.
Status find_at_name(ListFiles& list, RouteFacts& facts) {
    File found;
    DWORD code = open_as_it_is(list, FILE_READ_ATTRIBUTES, found);
    if (code == ERROR_FILE_NOT_FOUND) {
        list.found.found_nothing();
        return {};
    }
    if (code != ERROR_SUCCESS) return failure(code);
    BY_HANDLE_FILE_INFORMATION info{};
    FileId id;
    if (GetFileInformationByHandle(found.handle(), &info) == 0 || !identity_of(found, id))
        return failure();
    const DWORD attributes = info.dwFileAttributes;
    facts.found = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Found::link
                  : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? Found::folder
                  : GetFileType(found.handle()) != FILE_TYPE_DISK  ? Found::other
                                                                   : Found::file;
    facts.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    facts.links = static_cast<unsigned>(info.nNumberOfLinks);
    list.found.found(std::move(found), id);
    return {};
}

// The checks on what was found, in this order: the trust rule, before the
// list is opened for writing or offered anything; the refusals; then, for
// a file, whether it may be written at all (that open is kept, for a copy
// in place) and whether another program holds it.
Status check_what_is_there(ListFiles& list, RouteFacts& facts) {
    const std::string_view folder = split(list.target).first;
    const HANDLE found = list.found.file().handle();
    if (list.found.anything() && (facts.found == Found::link || facts.found == Found::file)) {
        const trust::FolderTrust trust = trust::trust_of(list.folder.handle());
        const trust::Sid owner = trust::owner_of(found);
        if (facts.found == Found::link && !trust::may_meet_at_list_name(trust, owner))
            return Status::failure(trust::another_users_link);
        if (facts.found == Found::file && !trust::may_write_list(trust, owner))
            return Status::failure(trust::another_users_list);
    }
    RouteChoice choice = choose_route(facts);
    if (choice.refusal != Refusal::none) return refuse(choice.refusal, ERROR_SUCCESS, folder);
    if (facts.found != Found::file) return {};
    // Read as well where it may be, so that its old bytes can be kept to put
    // back should a later list fail.
    bool readable = true;
    HANDLE h = reopen(found, GENERIC_READ | GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) {
        readable = false;
        h = reopen(found, GENERIC_WRITE);
    }
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return Status::failure(code == ERROR_SHARING_VIOLATION ? in_use_text : error_text(code));
    }
    list.commit.copy_into(File(h), readable);
    // Replacing needs the old file's name free to go; a program that has
    // the file open without sharing that keeps it.
    HANDLE probe = reopen(found, DELETE);
    DWORD code = probe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
    facts.in_use = code == ERROR_SHARING_VIOLATION;
    choice = choose_route(facts);
    if (choice.refusal != Refusal::none) return refuse(choice.refusal, ERROR_SUCCESS, folder);
    return {};
}

// The temporary file: beside the list, or, where the folder takes none and
// the list file, open for writing, may be written in place, in the system's
// temporary folder. Returns the error that kept it from being beside the
// list, ERROR_SUCCESS where it is.
DWORD make_temporary(ListFiles& list, RouteFacts& facts) {
    DWORD code = ERROR_SUCCESS;
    File& folder = list.temporary.folder();
    const bool made = duplicate(list.folder, folder).ok()
                          ? create_temporary(list, std::string(split(list.target).first), code)
                          : (code = GetLastError(), false);
    facts.beside = made                          ? Creation::made
                   : code == ERROR_ACCESS_DENIED ? Creation::denied
                                                 : Creation::failed;
    if (made) return code;
    folder.reset();
    if (choose_route(facts) != RouteChoice{}) return code;
    const std::string elsewhere = system_temporary_prefix();
    DWORD second = 0;
    facts.elsewhere = list.commit.destination().is_open() && open_folder(elsewhere, folder).ok() &&
                      create_temporary(list, elsewhere, second);
    return code;
}

// The old list's owner, group, protection and attributes, all or none,
// given to the temporary file beside it while it is still empty; whether
// they could be is a fact the route is chosen by. A file in use is written
// in place and keeps its own.
void try_keeping_old_owner(const ListFiles& list, RouteFacts& facts) {
    if (facts.beside == Creation::made && facts.found == Found::file && !facts.in_use)
        facts.attributes_kept =
            keep_security(list.found.file().handle(), list.temporary.file().handle());
}

}  // namespace

// The facts, learnt in the order choose_route takes them, each step done
// once, through what the steps before it opened.
Status begin_list(const std::string& target, PendingList& pending, Named named,
                  const Folder* data_folder) {
    ListFiles& list = pending.files();
    list.target = target;
    list.named = named;
    if (const wchar_t* device = device_for(target)) return begin_device(device, list);
    if (target == "-") return begin_output(list);

    std::wstring wide;
    if (Status valid = win32::to_wide_path(target, wide); !valid.ok()) return valid;
    const auto [prefix, name] = split(target);
    list.name = std::string(name);
    if (Status opened = open_list_folder(list, prefix, data_folder); !opened.ok()) return opened;

    RouteFacts facts;
    if (Status found = find_at_name(list, facts); !found.ok()) return found;
    if (Status checked = check_what_is_there(list, facts); !checked.ok()) return checked;
    const DWORD code = make_temporary(list, facts);
    try_keeping_old_owner(list, facts);
    const RouteChoice choice = choose_route(facts);
    if (choice.refusal != Refusal::none) return refuse(choice.refusal, code, split(target).first);
    list.route = choice.route;
    // Held open only to be written in place.
    if (list.route != Route::in_place) list.commit.destination().reset();
    return {};
}

Status flush_and_close(File& file) {
    Status flushed = FlushFileBuffers(file.handle()) != 0 ? Status{} : failure();
    if (!CloseHandle(file.release()) && flushed.ok()) return failure();
    return flushed;
}

Status file_size(File& file, std::uint64_t& size) {
    LARGE_INTEGER got{};
    if (!GetFileSizeEx(file.handle(), &got)) return failure();
    size = static_cast<std::uint64_t>(got.QuadPart);
    return {};
}

Status sync_file(File& file) { return FlushFileBuffers(file.handle()) != 0 ? Status{} : failure(); }

namespace {

const char* const replaced_text = "the list file was replaced by another meanwhile";

// What is at the list's name now, opened as it is, to be moved aside: the
// file or link found, or a change the rule trusts (another run's list,
// which this one's replaces, as a rename by hand would). Anything else put
// there since (a link, another user's file) is refused; nothing there
// leaves `old` closed. `id`: the identity of what is there.
Status open_what_is_there(const ListFiles& list, File& old, FileId& id) {
    if (DWORD code = open_as_it_is(list, DELETE | FILE_READ_ATTRIBUTES, old);
        code != ERROR_SUCCESS) {
        if (code == ERROR_FILE_NOT_FOUND) return {};
        return Status::failure(code == ERROR_SHARING_VIOLATION ? in_use_text : error_text(code));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(old.handle(), &info) || !identity_of(old, id)) return failure();
    if (list.found.anything() && same_file(list.found.id(), id)) return {};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return Status::failure("the name is a folder");
    if (trust::is_trusted_change(info.dwFileAttributes, trust::owner_of(old.handle()))) return {};
    return Status::failure(replaced_text);
}

// Moves the old list aside under a backup name of its own, by its handle;
// where it now is, as messages name it.
Status move_aside(ListFiles& list, std::string& backup) {
    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        std::string name = temporary_stem(list.name) + unique_suffix(attempt);
        if (rename_in_folder(list.found.file().handle(), list, name, false)) {
            backup = std::string(split(list.target).first) + name;
            return {};
        }
        DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) return failure(code);
    }
    return failure(ERROR_ALREADY_EXISTS);
}

// What was at the name is moved back over whatever took the name
// meanwhile, by its handle, as the new list would have gone there, where
// the new list could not take the name; or says where it is.
Status move_old_list_back(ListFiles& list, const std::string& backup, const Status& failed) {
    if (!rename_in_folder(list.found.file().handle(), list, list.name, true))
        return Status::failure(failed.why() + " (the old list is in " + shown_name(backup) + ": " +
                               error_text(GetLastError()) + ")");
    list.found.let_go();
    return failed;
}

}  // namespace

// The old file, found at the name as it is now (a link, a file another run
// put there), is moved aside by its handle until every list of the run is
// in place, and the temporary file takes the name by its own handle.
Status put_in_place(ListFiles& list) {
    if (Status fault = paused("renaming", list); !fault.ok()) return fault;
    File old;
    FileId id;
    Status step = open_what_is_there(list, old, id);
    list.found.let_go();
    if (!step.ok()) return step;
    std::string backup;
    if (old.is_open()) {
        list.found.found(std::move(old), id);
        if (step = move_aside(list, backup); !step.ok()) {
            list.found.let_go();
            return step;
        }
    }
    // Kept from here: it is the list, or will be. Where it cannot be kept,
    // the old list moved aside goes back.
    TemporaryFile& temporary = list.temporary;
    if (!doom(temporary.file().handle(), false))
        return list.found.anything() ? move_old_list_back(list, backup, failure()) : failure();
    // Should another file take the free name meanwhile, this one wins, as
    // a rename by hand would.
    if (rename_in_folder(temporary.file().handle(), list, list.name, true)) {
        temporary.placed();
        if (list.found.anything())
            list.commit.placed_as(ListCommit::Placed::exchanged, backup);
        else
            list.commit.placed_as(ListCommit::Placed::renamed_new);
        return {};
    }
    Status failed = failure();
    doom(temporary.file().handle(), true);
    if (!list.found.anything()) return failed;
    return move_old_list_back(list, backup, failed);
}

namespace {

// The old list comes back over the new one, by its handle, once the name
// is seen by file ID to hold the new one still.
Status move_old_list_over_new(ListFiles& list) {
    File now;
    FileId placed, named;
    TemporaryFile& temporary = list.temporary;
    const DWORD code = open_as_it_is(list, FILE_READ_ATTRIBUTES, now);
    if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) return failure(code);
    if (code == ERROR_FILE_NOT_FOUND || !identity_of(temporary.file(), placed) ||
        !identity_of(now, named) || !same_file(placed, named))
        return Status::failure(replaced_text);
    now.reset();
    const HANDLE old = list.found.file().handle();
    if (!rename_in_folder(old, list, list.name, true)) {
        // The system keeps a file held open without leave to remove it, as
        // the run holds the new list, where it cannot replace one open
        // (without POSIX semantics): let go of it and replace it so.
        const DWORD refused = GetLastError();
        if (refused != ERROR_ACCESS_DENIED && refused != ERROR_SHARING_VIOLATION)
            return failure(refused);
        temporary.file().reset();
        if (!rename_in_folder(old, list, list.name, true)) return failure();
    }
    // The new list, replaced, has no name left: it goes with its handle.
    temporary.file().reset();
    temporary.taken_back();
    list.found.let_go();
    list.commit.placed_as(ListCommit::Placed::not_yet);
    return {};
}

}  // namespace

// Never through a name another user could take meanwhile: a new list that
// had no old one goes by its own handle.
Status take_back(ListFiles& list) {
    switch (list.commit.placed()) {
    case ListCommit::Placed::not_yet:
    case ListCommit::Placed::for_good: return {};
    case ListCommit::Placed::renamed_new:
        if (!remove_by_handle(list.temporary.file().handle())) return failure();
        list.temporary.file().reset();  // its name goes now, where it went only marked
        list.temporary.released();
        list.commit.placed_as(ListCommit::Placed::not_yet);
        return {};
    case ListCommit::Placed::exchanged: break;
    }
    return move_old_list_over_new(list);
}

void finish_placing(ListFiles& list) {
    list.temporary.file().reset();  // the list now, shared with nobody until closed
    if (list.commit.placed() != ListCommit::Placed::exchanged) return;
    if (!remove_by_handle(list.found.file().handle()))
        list.commit.note_left_behind(cannot_remove(list.commit.old_list_at(),
                                                   error_text(GetLastError()),
                                                   holds_old_list(list.target)));
    list.found.let_go();
}

// The list file is still the one found, at its name, before a byte of it
// is written: the handle written through is that file, and the name holds
// it (not a link or another file put there since).
Status may_copy_in_place(ListFiles& list) {
    if (Status fault = paused("copying_in_place", list); !fault.ok()) return fault;
    FileId written, named;
    if (!identity_of(list.commit.destination(), written)) return failure();
    File now;
    if (open_as_it_is(list, FILE_READ_ATTRIBUTES, now) != ERROR_SUCCESS)
        return Status::failure(replaced_text);
    BY_HANDLE_FILE_INFORMATION info{};
    const FileId& found = list.found.id();
    const bool same = identity_of(now, named) &&
                      GetFileInformationByHandle(now.handle(), &info) != 0 &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                      same_file(named, found) && same_file(written, found);
    if (!same) return Status::failure(replaced_text);
    // From here the temporary file may be the one complete copy of the list.
    if (!doom(list.temporary.file().handle(), false)) return failure();
    return {};
}

void remove_after_copy(ListFiles& list) {
    TemporaryFile& temporary = list.temporary;
    if (!temporary.file().is_open() || remove_by_handle(temporary.file().handle())) {
        temporary.file().reset();
        return;
    }
    list.commit.note_left_behind(
        cannot_remove(temporary.shown(), error_text(GetLastError()), is_written(list.target)));
    temporary.file().reset();
}

Native standard_output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

Status reserve(File& /*file*/, std::uint64_t /*size*/) { return {}; }

// The runs' lock is one byte far past any list's end: it keeps other runs
// out, never another program that reads or writes the list meanwhile.
Status try_lock(File& file, bool& busy) {
    busy = false;
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    if (LockFileEx(file.handle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at) != 0)
        return {};
    const DWORD code = GetLastError();
    busy = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
    return busy || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION
               ? Status{}
               : Status::failure(error_text(code));
}

void wait_a_moment() { Sleep(20); }

Status append_file(File& from, File& to) {
    Status rewound = rewind(from);
    return rewound.ok() ? copy_rest(from, to) : rewound;
}

Status open_scratch(const ListFiles& list, File& file) {
    const File& folder = list.temporary.folder();
    if (!folder.is_open()) return Status::failure("no folder for scratch files");
    std::string name;
    DWORD code = 0;
    if (!create_new(folder.handle(), ".list-item.", GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                    names::gone_when_closed, FILE_ATTRIBUTE_TEMPORARY, file, name, code))
        return failure(code);
    return {};
}

Status remove_temporary(TemporaryFile& temporary) {
    File& file = temporary.file();
    const Status removed = !file.is_open() || remove_by_handle(file.handle()) ? Status{} : failure();
    file.reset();
    return removed;
}

// The very file the run reads, by its ID: standard output, or what is at
// the list's name as it was found (a link there is no file).
bool writes_over(const PendingList& pending, const File& file) {
    const ListFiles& list = pending.files();
    FileId read, written;
    if (!identity_of(file, read)) return false;
    if (list.route == Route::output) {
        const HANDLE out = standard_output();
        if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK ||
            !identity_of(out, written))
            return false;
        // A handle the run was given may not say its volume.
        if (written.volume == 0) written.volume = read.volume;
        return same_file(written, read);
    }
    return list.route != Route::device && list.found.anything() &&
           same_file(list.found.id(), read);
}

}  // namespace listitem::files
