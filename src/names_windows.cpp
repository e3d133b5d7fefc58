// The walk of a name on Windows, one step at a time, each a small named
// function; opens and renames by handle in held folders through the
// system's native calls.
#include "names_windows.h"

#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <optional>
#include <utility>
#include <vector>

#include "shown_name.h"
#include "trust_windows.h"

namespace listitem::files::names {

namespace {

constexpr unsigned max_links = 40;

// The few calls of the system's native layer this needs, found once: they
// open a name relative to a handle, which the documented calls never do.
using NtStatus = LONG;

struct Native {
    NtStatus(NTAPI* create_file)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                 PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID,
                                 ULONG) = nullptr;
    NtStatus(NTAPI* set_information)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG) = nullptr;
    NtStatus(NTAPI* to_nt_path)(PCWSTR, PUNICODE_STRING, PWSTR*, PVOID) = nullptr;
    ULONG(NTAPI* to_error)(NtStatus) = nullptr;
};

template <typename Call>
void find(HMODULE module, const char* name, Call& call) {
    // Through the one function type that converts to any other.
    call = reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const Native& native() {
    static const Native calls = [] {
        Native found;
        if (HMODULE module = GetModuleHandleW(L"ntdll.dll")) {
            find(module, "NtCreateFile", found.create_file);
            find(module, "NtSetInformationFile", found.set_information);
            find(module, "RtlDosPathNameToNtPathName_U_WithStatus", found.to_nt_path);
            find(module, "RtlNtStatusToDosError", found.to_error);
        }
        return found;
    }();
    return calls;
}

DWORD error_of(NtStatus status) {
    return native().to_error != nullptr ? native().to_error(status) : ERROR_GEN_FAILURE;
}

// The status of an information class this system or file system does not know.
bool unknown_class(NtStatus status) {
    constexpr NtStatus not_implemented = static_cast<NtStatus>(0xC0000002);
    constexpr NtStatus invalid_info_class = static_cast<NtStatus>(0xC0000003);
    constexpr NtStatus invalid_parameter = static_cast<NtStatus>(0xC000000D);
    constexpr NtStatus invalid_device_request = static_cast<NtStatus>(0xC0000010);
    constexpr NtStatus not_supported = static_cast<NtStatus>(0xC00000BB);
    return status == not_implemented || status == invalid_info_class ||
           status == invalid_parameter || status == invalid_device_request ||
           status == not_supported;
}

using win32::failure;


std::vector<std::wstring> split_names(std::wstring_view path) {
    std::vector<std::wstring> names;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find(L'\\', at);
        if (end == std::wstring_view::npos) end = path.size();
        if (end > at) names.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

bool starts_with_folded(std::wstring_view text, std::wstring_view start) {
    if (text.size() < start.size()) return false;
    for (std::size_t i = 0; i < start.size(); ++i)
        if (std::towupper(text[i]) != std::towupper(start[i])) return false;
    return true;
}

// Where the volume of a full NT path starts its folders: the length of
// "\??\C:", "\??\UNC\server\share" or "\??\Volume{...}"; 0 for any other
// name (a device: NUL, CON, \\.\pipe\...).
std::size_t volume_root(std::wstring_view nt) {
    constexpr std::wstring_view dos_devices = L"\\??\\";
    if (!nt.starts_with(dos_devices)) return 0;
    const std::wstring_view rest = nt.substr(dos_devices.size());
    auto ends_there = [&](std::size_t at) {
        return at == rest.size() || rest[at] == L'\\' ? dos_devices.size() + at : 0;
    };
    if (rest.size() >= 2 && std::iswalpha(rest[0]) && rest[1] == L':') return ends_there(2);
    if (starts_with_folded(rest, L"UNC\\")) {
        const std::size_t server_end = rest.find(L'\\', 4);
        if (server_end == std::wstring_view::npos || server_end == 4) return 0;
        const std::size_t share_end = std::min(rest.find(L'\\', server_end + 1), rest.size());
        return share_end > server_end + 1 ? dos_devices.size() + share_end : 0;
    }
    if (starts_with_folded(rest, L"Volume{")) {
        const std::size_t close = rest.find(L'}');
        return close == std::wstring_view::npos ? 0 : ends_there(close + 1);
    }
    return 0;
}

DWORD to_nt_path(const std::wstring& dos, std::wstring& nt) {
    if (native().to_nt_path == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    UNICODE_STRING converted{};
    if (NtStatus status = native().to_nt_path(dos.c_str(), &converted, nullptr, nullptr);
        status < 0)
        return error_of(status);
    nt.assign(converted.Buffer, converted.Length / sizeof(wchar_t));
    HeapFree(GetProcessHeap(), 0, converted.Buffer);
    return ERROR_SUCCESS;
}

// What a symbolic link or junction names: a full NT path, or (a link's
// own) a path from the folder it is in, or from its volume's root.
struct LinkTarget {
    bool absolute = false;
    std::wstring path;
};

DWORD read_link(HANDLE link, LinkTarget& target) {
    // The layout of the system's REPARSE_DATA_BUFFER for these two tags.
    struct Header {
        ULONG tag;
        USHORT data_length, reserved;
        USHORT substitute_offset, substitute_length, print_offset, print_length;
    };
    constexpr ULONG relative = 1;  // SYMLINK_FLAG_RELATIVE
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &got, nullptr))
        return GetLastError();
    Header header{};
    if (got < sizeof header) return ERROR_CANT_RESOLVE_FILENAME;
    std::memcpy(&header, buffer.data(), sizeof header);
    std::size_t names = sizeof header;
    ULONG flags = 0;
    if (header.tag == IO_REPARSE_TAG_SYMLINK) {
        if (got < names + sizeof flags) return ERROR_CANT_RESOLVE_FILENAME;
        std::memcpy(&flags, buffer.data() + names, sizeof flags);
        names += sizeof flags;
    } else if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
        return ERROR_CANT_ACCESS_FILE;
    }
    const std::size_t start = names + header.substitute_offset;
    if (start + header.substitute_length > got || header.substitute_length % 2 != 0)
        return ERROR_CANT_RESOLVE_FILENAME;
    target.path.resize(header.substitute_length / sizeof(wchar_t));
    std::memcpy(target.path.data(), buffer.data() + start, header.substitute_length);
    target.absolute = header.tag == IO_REPARSE_TAG_MOUNT_POINT || (flags & relative) == 0;
    return target.path.empty() ? ERROR_CANT_RESOLVE_FILENAME : ERROR_SUCCESS;
}

// The look at each name: what it is, its owner and its folder's trust
// readable where they may be, its data neither read nor written.
DWORD open_step(HANDLE dir, std::wstring_view name, File& out) {
    return open_with_owner(dir, name, FILE_READ_ATTRIBUTES, share_all, as_it_is, out);
}

// One walk: the folders held on the way (the last is where it is), and the
// names still to take, the next last.
struct Walk {
    std::wstring root;  // "\??\C:" and the like; empty until learnt
    // The names from the root to held[0]; learnt only when needed where
    // the walk starts in a folder it was handed.
    std::optional<std::vector<std::wstring>> base;
    std::vector<File> held;
    std::vector<std::wstring> todo;
    unsigned links = 0;
    HANDLE here() const { return held.back().handle(); }
};

// From the volume's root of `root` on, with `names` to take before the rest.
DWORD restart(Walk& walk, std::wstring root, const std::vector<std::wstring>& names) {
    walk.held.clear();
    File top;
    if (DWORD code = open_step(nullptr, root + L"\\", top); code != ERROR_SUCCESS) return code;
    walk.held.push_back(std::move(top));
    walk.root = std::move(root);
    walk.base = std::vector<std::wstring>{};
    for (auto it = names.rbegin(); it != names.rend(); ++it) walk.todo.push_back(*it);
    return ERROR_SUCCESS;
}

// The root and names of the folder a walk started in, from the system's
// name for it; its folder is held, so that name is its own.
DWORD learn_base(Walk& walk) {
    if (walk.base) return ERROR_SUCCESS;
    std::wstring path;
    if (DWORD code = final_path(walk.held.front().handle(), path); code != ERROR_SUCCESS) return code;
    // "\\?\C:\..." as the system gives it is "\??\C:\..." in its own names.
    if (path.starts_with(L"\\\\?\\")) path[1] = L'?';
    const std::size_t root = volume_root(path);
    if (root == 0) return ERROR_CANT_RESOLVE_FILENAME;
    walk.root = path.substr(0, root);
    walk.base = split_names(std::wstring_view(path).substr(root));
    return ERROR_SUCCESS;
}

// The rule's refusal of a step: the step is named when it is not the name
// as given.
Status refusal(const std::string& why, const std::wstring& name, bool as_given) {
    return Status::failure(as_given ? why : why + " (" + shown_name(win32::to_utf8(name)) + ")");
}

// The end of a walk at the folder it is in.
Status reached_folder(Walk& walk, const Opening& how, File& out) {
    if (!how.folder) return Status::failure("the name is a folder");
    // Held without leave to remove or rename it.
    constexpr DWORD held = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD code = open_with_owner(walk.here(), L"", FILE_READ_ATTRIBUTES, held, 0, out);
    return code == ERROR_SUCCESS ? Status{} : failure(code);
}

// The link `look` at `name`, checked by the rule in the folder it is in
// before it is followed, and counted.
Status check_link(Walk& walk, const std::wstring& name, bool as_given, const File& look) {
    if (!trust::may_follow(trust::trust_of(walk.here()), trust::owner_of(look.handle())))
        return refusal(trust::another_users_link, name, as_given);
    if (++walk.links > max_links) return failure(ERROR_CANT_RESOLVE_FILENAME);
    return {};
}

// Whether `h` is a file of another machine's share.
bool on_a_share(HANDLE h) {
    FILE_REMOTE_PROTOCOL_INFO info{};
    return GetFileInformationByHandleEx(h, FileRemoteProtocolInfo, &info, sizeof info) != 0;
}

// Goes on with what a link judged names.
Status follow(Walk& walk, const LinkTarget& target) {
    if (target.absolute) {
        const std::size_t root = volume_root(target.path);
        if (root == 0) return failure(ERROR_CANT_RESOLVE_FILENAME);
        DWORD code = restart(walk, target.path.substr(0, root),
                             split_names(std::wstring_view(target.path).substr(root)));
        return code == ERROR_SUCCESS ? Status{} : failure(code);
    }
    if (target.path.front() == L'\\') {
        // From the root of the volume the link is on.
        if (DWORD code = learn_base(walk); code != ERROR_SUCCESS) return failure(code);
        DWORD code = restart(walk, walk.root, split_names(target.path));
        return code == ERROR_SUCCESS ? Status{} : failure(code);
    }
    const std::vector<std::wstring> names = split_names(target.path);
    for (auto it = names.rbegin(); it != names.rend(); ++it) walk.todo.push_back(*it);
    return {};
}

// "..": the folder the walk came from, or, above the folder it started
// in, that folder's parent from the root.
Status go_up(Walk& walk) {
    if (walk.held.size() > 1) {
        walk.held.pop_back();
        return {};
    }
    if (DWORD code = learn_base(walk); code != ERROR_SUCCESS) return failure(code);
    if (walk.base->empty()) return {};  // the root's ".." is the root
    std::vector<std::wstring> parent = *walk.base;
    parent.pop_back();
    DWORD code = restart(walk, walk.root, parent);
    return code == ERROR_SUCCESS ? Status{} : failure(code);
}

// One name of a walk.
struct Step {
    std::wstring name;
    bool last = false;      // the last name, as far as the walk knows
    bool as_given = false;  // the last name of the path given, through no link
};

Step take_step(Walk& walk) {
    Step step;
    step.name = std::move(walk.todo.back());
    walk.todo.pop_back();
    step.last = walk.todo.empty();
    step.as_given = step.last && walk.links == 0;
    return step;
}

// A name looked at, as it is: opened without following it, and what it is.
struct Looked {
    File file;
    FILE_ATTRIBUTE_TAG_INFO info{};
    bool reparse() const { return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    bool folder() const { return (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

Status look_at_step(const Walk& walk, const Step& step, Looked& looked) {
    if (DWORD code = open_step(walk.here(), step.name, looked.file); code != ERROR_SUCCESS)
        // A folder on the way that is not there: the path is not, as the
        // system says it.
        return failure(!step.last && code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
    if (!GetFileInformationByHandleEx(looked.file.handle(), FileAttributeTagInfo, &looked.info,
                                      sizeof looked.info))
        return failure(GetLastError());
    return {};
}

// What a name looked at is to the walk.
enum class Kind {
    folder,
    file,
    link,            // a symbolic link or junction, read and followed
    link_on_share,   // one on another machine's share
    other_name,      // another name for something else, of a kind not read here
    data_elsewhere,  // the file itself, its data kept elsewhere (cloud, deduplicated)
};

Kind kind_of(const Looked& looked) {
    const ULONG tag = looked.info.ReparseTag;
    if (looked.reparse() && (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT))
        return on_a_share(looked.file.handle()) ? Kind::link_on_share : Kind::link;
    if (looked.reparse()) return IsReparseTagNameSurrogate(tag) ? Kind::other_name : Kind::data_elsewhere;
    return looked.folder() ? Kind::folder : Kind::file;
}

// Opens what a handle names through that handle, as the system opens it
// (following what it is), to read its attributes and owner where it may.
DWORD open_through(const File& from, File& out) {
    return open_with_owner(from.handle(), L"", FILE_READ_ATTRIBUTES, share_all, 0, out);
}

// On a share what a link names is the server's: a junction there it
// follows itself, in its own folders, and a symbolic link this side
// follows only where the system's policy lets it, which by default it
// does not.
Status through_link_on_share(Walk& walk, const Step& step, const Looked& looked) {
    if (Status checked = check_link(walk, step.name, step.as_given, looked.file); !checked.ok())
        return checked;
    if (looked.info.ReparseTag == IO_REPARSE_TAG_SYMLINK) return failure(ERROR_SYMLINK_CLASS_DISABLED);
    File there;
    if (DWORD code = open_through(looked.file, there); code != ERROR_SUCCESS) return failure(code);
    walk.held.push_back(std::move(there));
    return {};
}

// A link or junction read, checked and followed. One that holds no link
// after all (a mount of another file system, as Wine shows it) is the
// folder itself: `no_link`.
Status through_link(Walk& walk, const Step& step, const Looked& looked, bool& no_link) {
    LinkTarget target;
    const DWORD code = read_link(looked.file.handle(), target);
    no_link = code == ERROR_NOT_A_REPARSE_POINT;
    if (no_link) return {};
    if (code != ERROR_SUCCESS) return failure(code);
    if (Status checked = check_link(walk, step.name, step.as_given, looked.file); !checked.ok())
        return checked;
    if (Status followed = follow(walk, target); !followed.ok()) return followed;
    if (step.last && walk.todo.empty()) walk.todo.emplace_back(L".");
    return {};
}

// The file itself, its data kept elsewhere: opened as the system opens it,
// and still this very file.
Status open_data_elsewhere(Looked& looked) {
    File itself;
    FileId before, after;
    if (DWORD code = open_through(looked.file, itself); code != ERROR_SUCCESS) return failure(code);
    if (!identity_of(looked.file, before) || !identity_of(itself, after) || !same_file(before, after))
        return failure(ERROR_CANT_ACCESS_FILE);
    looked.file = std::move(itself);
    return {};
}

// The walk's end at a file: the file looked at, opened again through its
// own handle, so that no name is looked up.
Status end_at_file(const Step& step, const Opening& how, const Looked& looked, File& out) {
    if (!step.last) return failure(ERROR_PATH_NOT_FOUND);
    if (how.folder) return failure(ERROR_DIRECTORY);
    HANDLE h = ReOpenFile(looked.file.handle(), how.access, share_all, how.flags);
    if (h == INVALID_HANDLE_VALUE) return failure(GetLastError());
    out = File(h);
    return {};
}

Status walk_on(Walk& walk, const Opening& how, File& out) {
    if (walk.todo.empty()) walk.todo.emplace_back(L".");
    while (!walk.todo.empty()) {
        const Step step = take_step(walk);
        if (step.name == L"." || step.name == L"..") {
            if (step.name == L"..")
                if (Status up = go_up(walk); !up.ok()) return up;
            if (step.last && walk.todo.empty()) return reached_folder(walk, how, out);
            continue;
        }
        Looked looked;
        if (Status seen = look_at_step(walk, step, looked); !seen.ok()) return seen;
        Kind kind = kind_of(looked);
        if (kind == Kind::link_on_share) {
            if (Status through = through_link_on_share(walk, step, looked); !through.ok()) return through;
            if (step.last) return reached_folder(walk, how, out);
            continue;
        }
        if (kind == Kind::link) {
            bool no_link = false;
            if (Status through = through_link(walk, step, looked, no_link); !through.ok()) return through;
            if (!no_link) continue;
            kind = looked.folder() ? Kind::folder : Kind::file;
        }
        if (kind == Kind::other_name) return failure(ERROR_CANT_ACCESS_FILE);
        if (kind == Kind::data_elsewhere)
            if (Status opened = open_data_elsewhere(looked); !opened.ok()) return opened;
        if (!looked.folder()) return end_at_file(step, how, looked, out);
        walk.held.push_back(std::move(looked.file));
        if (step.last) return reached_folder(walk, how, out);
    }
    return reached_folder(walk, how, out);
}

// A name the system gives a device: opened as it gives it. Asked for as a
// folder (a share's root), it must be one: NUL and CON open all the same.
Status open_device(const std::wstring& path, const Opening& how, File& out) {
    HANDLE h = how.folder ? CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                          : CreateFileW(path.c_str(), how.access, share_all, nullptr,
                                        OPEN_EXISTING, how.flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failure(GetLastError());
    File opened(h);
    if (how.folder) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return failure(ERROR_DIRECTORY);
    }
    out = std::move(opened);
    return {};
}

}  // namespace

}  // namespace listitem::files::names

namespace listitem::files {

bool identity_of(Native handle, FileId& id) {
    id = FileId{};
    FILE_ID_INFO info{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
        id.volume = info.VolumeSerialNumber;
        static_assert(sizeof info.FileId == sizeof id.id);
        std::memcpy(id.id.data(), &info.FileId, id.id.size());
        return true;
    }
    BY_HANDLE_FILE_INFORMATION by_handle{};
    if (!GetFileInformationByHandle(handle, &by_handle)) return false;
    id.volume = by_handle.dwVolumeSerialNumber;
    std::uint64_t index = (std::uint64_t{by_handle.nFileIndexHigh} << 32) | by_handle.nFileIndexLow;
    std::memcpy(id.id.data(), &index, sizeof index);
    return true;
}

}  // namespace listitem::files

namespace listitem::files::names {

DWORD open_at(HANDLE dir, std::wstring_view name, ACCESS_MASK access, DWORD share, Make make,
              ULONG options, File& out, DWORD attributes) {
    constexpr ULONG open_existing = 1, create_new = 2;  // FILE_OPEN, FILE_CREATE
    constexpr ULONG synchronous = 0x00000020;           // FILE_SYNCHRONOUS_IO_NONALERT
    if (native().create_file == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    if (name.size() * sizeof(wchar_t) > 0xFFFE) return ERROR_FILENAME_EXCED_RANGE;
    UNICODE_STRING text{};
    text.Buffer = const_cast<PWSTR>(name.data());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object{};
    object.Length = sizeof object;
    object.RootDirectory = dir;
    object.ObjectName = &text;
    object.Attributes = OBJ_CASE_INSENSITIVE;
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NtStatus status = native().create_file(
        &h, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
        make == Make::create ? create_new : open_existing, options | synchronous, nullptr, 0);
    if (status < 0) return error_of(status);
    out = File(h);
    return ERROR_SUCCESS;
}

DWORD open_with_owner(HANDLE dir, std::wstring_view name, ACCESS_MASK access, DWORD share,
                      ULONG options, File& out) {
    const DWORD code = open_at(dir, name, access | READ_CONTROL, share, Make::open, options, out);
    if (code != ERROR_ACCESS_DENIED) return code;
    return open_at(dir, name, access, share, Make::open, options, out);
}

DWORD final_path(HANDLE h, std::wstring& path) {
    path.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return GetLastError();
        const bool whole = length < path.size();
        path.resize(length);
        if (whole) return ERROR_SUCCESS;
    }
}

DWORD rename_at(HANDLE file, HANDLE dir, std::wstring_view name, bool replace) {
    // FILE_RENAME_INFORMATION(_EX): the flags (or ReplaceIfExists) in the
    // place of FILE_RENAME_INFO's first member.
    constexpr ULONG rename_class = 10, rename_ex_class = 65;
    constexpr ULONG replace_if_exists = 0x1, posix_semantics = 0x2;
    if (native().set_information == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    const auto name_bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->RootDirectory = dir;
    info->FileNameLength = name_bytes;
    std::memcpy(info->FileName, name.data(), name_bytes);
    const auto size = static_cast<ULONG>(buffer.size());
    IO_STATUS_BLOCK io{};
    if (replace) {
        // POSIX semantics replace a file that others hold open too.
        const ULONG flags = replace_if_exists | posix_semantics;
        std::memcpy(buffer.data(), &flags, sizeof flags);
        NtStatus status = native().set_information(file, &io, info, size, rename_ex_class);
        if (status >= 0) return ERROR_SUCCESS;
        if (!unknown_class(status)) return error_of(status);
        std::memset(buffer.data(), 0, sizeof flags);
    }
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    NtStatus status = native().set_information(file, &io, info, size, rename_class);
    return status >= 0 ? ERROR_SUCCESS : error_of(status);
}

Status open_path(std::string_view path, const Opening& how, File& out) {
    std::wstring wide, nt;
    if (Status named = win32::to_wide_path(path, wide); !named.ok()) return named;
    if (DWORD code = to_nt_path(wide, nt); code != ERROR_SUCCESS) return failure(code);
    const std::size_t root = volume_root(nt);
    if (root == 0) return open_device(wide, how, out);
    Walk walk;
    if (DWORD code =
            restart(walk, nt.substr(0, root), split_names(std::wstring_view(nt).substr(root)));
        code != ERROR_SUCCESS)
        return failure(code);
    return walk_on(walk, how, out);
}

Status open_path_in(HANDLE dir, std::string_view path, const Opening& how, File& out) {
    std::wstring wide, nt;
    if (Status named = win32::to_wide_path(path, wide); !named.ok()) return named;
    if (DWORD code = to_nt_path(wide, nt); code != ERROR_SUCCESS) return failure(code);
    if (volume_root(nt) == 0) return open_device(wide, how, out);
    // The last name as given, or as the system makes it ("items.txt." is
    // items.txt); "", "." and ".." say where from the folder, not a name.
    std::wstring last;
    std::size_t from = wide.size();
    while (from > 0 && wide[from - 1] != L'\\' && wide[from - 1] != L'/' && wide[from - 1] != L':')
        --from;
    last = wide.substr(from);
    if (!last.empty() && last != L"." && last != L"..") last = nt.substr(nt.rfind(L'\\') + 1);
    Walk walk;
    HANDLE start = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), dir, GetCurrentProcess(), &start, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return failure(GetLastError());
    walk.held.emplace_back(start);
    if (!last.empty()) walk.todo.push_back(std::move(last));
    return walk_on(walk, how, out);
}

}  // namespace listitem::files::names
