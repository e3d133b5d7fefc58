// The file layer on Windows: wide calls, held folders, the system's own
// replace that keeps the old file's attributes and security.
#include <cstdint>
#include <string>
#include <utility>

#include "files.h"
#include "files_system.h"
#include "interrupts.h"
#include "shown_name.h"
#include "test_pauses.h"
#include "win32.h"

namespace listitem::files {

bool is_separator(char c) {
    return c == '/' || c == '\\' || c == ':';  // ':' ends a drive: "D:weapon.txt"
}

namespace {

// The name a temporary file in the system's temporary folder gets for `target`.
std::string temporary_prefix_in(std::string folder, std::string_view target) {
    if (!folder.empty() && !is_separator(folder.back())) folder += '/';
    std::string_view name = target == "-" ? "list-item" : split(target).second;
    return folder + temporary_stem(name);
}

using win32::to_utf8;

Status to_wide(const std::string& path, std::wstring& wide) {
    wide.clear();
    if (path.empty()) return Status::failure("the name is empty");
    wide = win32::to_wide(path, true);
    if (wide.empty()) return Status::failure("the name is not valid UTF-8");
    return {};
}

std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length != 0 && text != nullptr) {
        result = to_utf8(std::wstring_view(text, length));
        LocalFree(text);
        // The system's texts end in a line end; the message must stay one line.
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                                   result.back() == ' '))
            result.pop_back();
    }
    if (result.empty()) result = "system error " + std::to_string(code);
    return result;
}

// The system's error as a Status.
Status failure() { return Status::failure(error_text(GetLastError())); }

void adopt(File& file, HANDLE handle) {
    file.handle = handle;
    file.is_open = true;
}

std::wstring system_temporary_folder() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
    if (length == 0 || length > MAX_PATH + 1) return L".\\";
    return std::wstring(buffer, length);
}

// Creates a new file named `prefix` + a unique suffix, never opening an
// existing file or link. Returns false with the error code in `code`.
bool create_new(const std::wstring& prefix, DWORD access, DWORD flags, File& file,
                std::wstring& path, DWORD& code) {
    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        std::string suffix = unique_suffix(attempt);
        std::wstring name = prefix + std::wstring(suffix.begin(), suffix.end());
        // Deletion is shared so that an interrupt can remove the file while
        // it is open.
        HANDLE h = CreateFileW(name.c_str(), access, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               flags, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            adopt(file, h);
            path = std::move(name);
            return true;
        }
        code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

// The temporary file of a list, registered for removal on an interrupt.
bool create_temporary(const std::wstring& prefix, PendingList& list, DWORD& code) {
    interrupts::Held held;
    std::wstring path;
    // Read too: a copy in place is made from this handle, never by its name.
    if (!create_new(prefix, GENERIC_READ | GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, list.file, path,
                    code))
        return false;
    list.slot = interrupts::add(path);
    list.temporary = to_utf8(path);
    return true;
}

}  // namespace

Status rewind(File& file) {
    LARGE_INTEGER start{};
    return SetFilePointerEx(file.handle, start, nullptr, FILE_BEGIN) != 0 ? Status{} : failure();
}

void close(File& file) {
    if (file.is_open) CloseHandle(file.handle);
    file.is_open = false;
}

Status open_for_reading(const std::string& path, File& file) {
    std::wstring wide;
    if (Status named = to_wide(path, wide); !named.ok()) return named;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A folder is refused as "Access denied.", which it is not.
        DWORD code = GetLastError();
        DWORD attributes = GetFileAttributesW(wide.c_str());
        if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return Status::failure("the name is a folder");
        return Status::failure(error_text(code));
    }
    adopt(file, h);
    return {};
}

Status open_standard_input(File& file) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE copy = nullptr;
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return Status::failure("there is none");
    if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return failure();
    adopt(file, copy);
    return {};
}

Found found_open(const File& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.handle) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(file.handle, &info) == 0)
        return Found::other;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Found::folder : Found::file;
}

Status read_some(File& file, char* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    DWORD want = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    DWORD count = 0;
    if (!ReadFile(file.handle, buffer, want, &count, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) return {};
        return failure();
    }
    got = count;
    return {};
}

std::uint64_t size_hint(const File& file) {
    LARGE_INTEGER size{};
    if (GetFileType(file.handle) != FILE_TYPE_DISK || !GetFileSizeEx(file.handle, &size)) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

Status write_all(File& file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000
                                                : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.handle, bytes.data(), chunk, &written, nullptr)) return failure();
        bytes.remove_prefix(written);
    }
    return {};
}

Status truncate_at(File& file, std::uint64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(file.handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.handle))
        return failure();
    return {};
}

namespace {

// Opens a folder and holds it, so that it cannot be renamed or removed
// while the run works in it: its files' names keep meaning that folder.
Status open_folder(std::string_view prefix, File& dir) {
    std::wstring wide;
    if (Status named = to_wide(prefix.empty() ? std::string(".") : std::string(prefix), wide);
        !named.ok())
        return named;
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failure();
    adopt(dir, h);
    return {};
}

// The message for a refusal; `code` is the system's error behind it.
Status refuse(Refusal refusal, DWORD code, std::string_view folder) {
    return Status::failure(refusal_text(refusal, refusal == Refusal::folder ? "the name is a folder"
                                                                            : error_text(code),
                                        folder));
}

}  // namespace

// A fault the tests made at a pause point, or ok.
Status paused(std::string_view point, const PendingList& list) {
    int code = test_pauses::at(point, list.name);
    return code == 0 ? Status{} : Status::failure(error_text(static_cast<DWORD>(code)));
}

Status open_folder_of(const std::string& path, Folder& folder) {
    folder.prefix = std::string(split(path).first);
    return open_folder(folder.prefix, folder.dir);
}

Status open_for_reading(const Folder& /*folder*/, const std::string& path, File& file) {
    return open_for_reading(path, file);  // the folder is held meanwhile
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

}  // namespace

Status begin_list(const std::string& target, PendingList& list, const Folder* /*shared*/) {
    list.target = target;
    if (const wchar_t* device = device_for(target)) {
        HANDLE h = CreateFileW(device, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) return failure();
        adopt(list.file, h);
        list.route = Route::device;
        return {};
    }
    if (target == "-") {
        // Never named in a folder listing for long: the system removes it
        // when the tool ends, however it ends.
        std::wstring path;
        DWORD code = 0;
        std::string suffix_less = temporary_prefix_in({}, target);
        std::wstring prefix = system_temporary_folder() +
                              std::wstring(suffix_less.begin(), suffix_less.end());
        if (!create_new(prefix, GENERIC_READ | GENERIC_WRITE,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, list.file, path,
                        code))
            return Status::failure(error_text(code));
        list.route = Route::output;
        return {};
    }

    std::wstring wide;
    if (Status named = to_wide(target, wide); !named.ok()) return named;
    std::wstring prefix;
    if (Status named = to_wide(temporary_prefix(target), prefix); !named.ok()) return named;
    list.name = std::string(split(target).second);
    Status opened = open_folder(split(target).first, list.folder);
    if (opened.ok()) opened = paused("folder_opened", list);
    if (!opened.ok()) return opened;

    RouteFacts facts;
    facts.replace_keeps_all = true;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) return Status::failure(error_text(code));
    } else {
        facts.found = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Found::link
                      : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? Found::folder
                                                                       : Found::file;
        facts.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    }
    RouteChoice choice = choose_route(facts);
    if (choice.refusal != Refusal::none)
        return refuse(choice.refusal, ERROR_SUCCESS, split(target).first);
    if (facts.found == Found::file) {
        // May it be written at all, and is another program holding it? A
        // link or a device put there since is not followed nor written.
        HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            return Status::failure(code == ERROR_SHARING_VIOLATION ? in_use_text
                                                                   : error_text(code));
        }
        adopt(list.destination, h);
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == 0 ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) !=
                0)
            facts.found = Found::other;
        facts.links = static_cast<unsigned>(info.nNumberOfLinks);
        choice = choose_route(facts);
        if (choice.refusal != Refusal::none)
        return refuse(choice.refusal, ERROR_SUCCESS, split(target).first);
        // Replacing needs the old file's name free to go; a program that has
        // the file open without sharing that keeps it.
        HANDLE probe = CreateFileW(wide.c_str(), DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD code = probe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
        facts.in_use = code == ERROR_SHARING_VIOLATION;
        choice = choose_route(facts);
        if (choice.refusal != Refusal::none)
        return refuse(choice.refusal, ERROR_SUCCESS, split(target).first);
        // Held open only to be written in place.
        if (!facts.in_use) close(list.destination);
    }

    DWORD code = 0;
    bool made = create_temporary(prefix, list, code);
    facts.beside = made                          ? Creation::made
                   : code == ERROR_ACCESS_DENIED ? Creation::denied
                                                 : Creation::failed;
    if (choose_route(facts) == RouteChoice{}) {
        // A temporary file elsewhere, to copy from into the list file.
        if (!list.destination.is_open) {
            HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) adopt(list.destination, h);
        }
        DWORD second = 0;
        std::wstring elsewhere;
        facts.elsewhere = list.destination.is_open &&
                          to_wide(temporary_prefix_in({}, target), elsewhere).ok() &&
                          create_temporary(system_temporary_folder() + elsewhere, list, second);
    }
    choice = choose_route(facts);
    if (choice.refusal != Refusal::none) return refuse(choice.refusal, code, split(target).first);
    list.route = choice.route;
    return {};
}

// Flushes a file to the disk and closes it; the first failure is the one said.
Status flush_and_close(File& file) {
    Status flushed = FlushFileBuffers(file.handle) != 0 ? Status{} : failure();
    file.is_open = false;
    if (!CloseHandle(file.handle) && flushed.ok()) return failure();
    return flushed;
}

Status file_size(File& file, std::uint64_t& size) {
    LARGE_INTEGER got{};
    if (!GetFileSizeEx(file.handle, &got)) return failure();
    size = static_cast<std::uint64_t>(got.QuadPart);
    return {};
}

namespace {

std::wstring full_path(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return full;
}

}  // namespace

Status sync_file(File& file) { return FlushFileBuffers(file.handle) != 0 ? Status{} : failure(); }

// Puts a list in place so that it can be taken back: the old file keeps a
// backup name until every list of the run is in place.
Status put_in_place(PendingList& list) {
    if (Status fault = paused("renaming", list); !fault.ok()) return fault;
    close(list.file);  // a file open here cannot be moved
    std::wstring from, to;
    Status named = to_wide(list.temporary, from);
    if (named.ok()) named = to_wide(list.target, to);
    if (!named.ok()) return named;
    if (list.route == Route::replace) {
        std::wstring backup = from + L".old";
        // Keeps the old file's attributes and security. Given full paths, as
        // some implementations cannot work out a bare name's folder.
        if (ReplaceFileW(full_path(to).c_str(), full_path(from).c_str(),
                         full_path(backup).c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                         nullptr)) {
            list.temporary_name = to_utf8(backup);
            list.placed = PendingList::Placed::exchanged;
            return {};
        }
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return failure();
        // The old file went away meanwhile: a new name after all.
    }
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        list.placed = PendingList::Placed::renamed_new;
        return {};
    }
    // A link at the name, replaced for good.
    if (GetLastError() == ERROR_ALREADY_EXISTS &&
        MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        list.placed = PendingList::Placed::for_good;
        return {};
    }
    return failure();
}

void take_back(PendingList& list) {
    std::wstring temporary, target, backup;
    if (!to_wide(list.temporary, temporary).ok() || !to_wide(list.target, target).ok()) return;
    if (list.placed == PendingList::Placed::exchanged && to_wide(list.temporary_name, backup).ok() &&
        MoveFileExW(target.c_str(), temporary.c_str(), MOVEFILE_WRITE_THROUGH) &&
        MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        list.placed = PendingList::Placed::no;
    else if (list.placed == PendingList::Placed::renamed_new &&
             MoveFileExW(target.c_str(), temporary.c_str(), MOVEFILE_WRITE_THROUGH))
        list.placed = PendingList::Placed::no;
}

void settle(PendingList& list) {
    std::wstring backup;
    if (list.placed != PendingList::Placed::exchanged || !to_wide(list.temporary_name, backup).ok())
        return;
    if (!DeleteFileW(backup.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        list.left_behind = "cannot remove " + shown_name(list.temporary_name) + ": " +
                           error_text(GetLastError()) + " (it holds the old list; " +
                           shown_name(list.target) + " is written)";
}

Status may_copy_in_place(PendingList& list) { return paused("copying_in_place", list); }

void remove_temporary(PendingList& list) {
    close(list.file);  // Windows removes an open file only once it is closed
    std::wstring wide;
    if (!to_wide(list.temporary, wide).ok() || DeleteFileW(wide.c_str()) ||
        GetLastError() == ERROR_FILE_NOT_FOUND)
        return;
    list.left_behind = "cannot remove " + shown_name(list.temporary) + ": " +
                       error_text(GetLastError()) + " (" + shown_name(list.target) + " is written)";
}

Native standard_output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

Status reserve(File& /*file*/, std::uint64_t /*size*/) { return {}; }

Status append_file(File& from, File& to) {
    Status rewound = rewind(from);
    return rewound.ok() ? copy_rest(from, to) : rewound;
}

void remove_file(PendingList& list) {
    close(list.file);
    std::wstring wide;
    if (to_wide(list.temporary, wide).ok()) DeleteFileW(wide.c_str());
}

}  // namespace listitem::files
