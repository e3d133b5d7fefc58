#include "files.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "interrupts.h"
#include "test_pauses.h"
#include "win32.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace listitem::files {

namespace {

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';  // ':' ends a drive: "D:weapon.txt"
#else
    return c == '/';
#endif
}

// The folder part of `path` with its separator, and the name after it.
std::pair<std::string_view, std::string_view> split(std::string_view path) {
    std::size_t at = path.size();
    while (at > 0 && !is_separator(path[at - 1])) --at;
    return {path.substr(0, at), path.substr(at)};
}

// A suffix that is unlikely to be taken; exclusive creation makes a clash
// harmless, and the caller simply tries the next one.
std::string unique_suffix(unsigned attempt) {
    static std::uint64_t calls = 0;
    auto now = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t mix = now ^ (static_cast<std::uint64_t>(attempt) << 48) ^ (++calls << 32) ^
                        reinterpret_cast<std::uintptr_t>(&attempt);
    mix *= 0x9E3779B97F4A7C15ull;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x.tmp", static_cast<unsigned>(mix >> 32));
    return suffix;
}

constexpr unsigned max_attempts = 100;
constexpr std::size_t copy_block = std::size_t{256} * 1024;

const char* const read_only_text = "the file is read-only";
const char* const not_a_file_text = "the name is not a plain file";

// Copies the rest of `from` to `to`.
bool copy_file_to(File& from, File& to, std::string& reason) {
    std::vector<char> buffer(copy_block);
    for (;;) {
        std::ptrdiff_t got = read_some(from, buffer.data(), buffer.size(), reason);
        if (got < 0) return false;
        if (got == 0) return true;
        if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)), reason))
            return false;
    }
}

// Standard output as a File that is not closed with it.
struct Borrowed {
    File file;
    explicit Borrowed(Native handle) {
        file.handle = handle;
        file.is_open = true;
    }
    ~Borrowed() { file.is_open = false; }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
};

std::string folder_refuses(const std::string& why) {
    return "the folder does not allow new files (" + why + ")";
}

std::string with_kept_copy(const std::string& why, const std::string& temporary) {
    return why + " (the complete list is in " + temporary + ")";
}

#ifdef _WIN32
// The name a temporary file in the system's temporary folder gets for `target`.
std::string temporary_prefix_in(std::string folder, std::string_view target) {
    if (!folder.empty() && !is_separator(folder.back())) folder += '/';
    std::string_view name = target == "-" ? "list-item" : split(target).second;
    return folder + "." + std::string(name) + ".";
}
#endif

}  // namespace

std::string temporary_prefix(std::string_view target) {
    auto [folder, name] = split(target);
    return std::string(folder) + "." + std::string(name) + ".";
}

#ifdef _WIN32

namespace {

using win32::to_utf8;

bool to_wide(const std::string& path, std::wstring& wide, std::string& reason) {
    wide.clear();
    if (path.empty()) {
        reason = "the name is empty";
        return false;
    }
    wide = win32::to_wide(path, true);
    if (wide.empty()) {
        reason = "the name is not valid UTF-8";
        return false;
    }
    return true;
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

bool fail(std::string& reason) {
    reason = error_text(GetLastError());
    return false;
}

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

bool rewind(File& file, std::string& reason) {
    LARGE_INTEGER start{};
    return SetFilePointerEx(file.handle, start, nullptr, FILE_BEGIN) != 0 || fail(reason);
}

}  // namespace

void close(File& file) {
    if (file.is_open) CloseHandle(file.handle);
    file.is_open = false;
}

bool open_for_reading(const std::string& path, File& file, std::string& reason) {
    std::wstring wide;
    if (!to_wide(path, wide, reason)) return false;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(reason);
    adopt(file, h);
    return true;
}

std::ptrdiff_t read_some(File& file, char* buffer, std::size_t capacity,
                         std::string& reason) {
    DWORD want = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (!ReadFile(file.handle, buffer, want, &got, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        fail(reason);
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::uint64_t size_hint(const File& file) {
    LARGE_INTEGER size{};
    if (GetFileType(file.handle) != FILE_TYPE_DISK || !GetFileSizeEx(file.handle, &size)) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool write_all(File& file, std::string_view bytes, std::string& reason) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000
                                                : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.handle, bytes.data(), chunk, &written, nullptr)) return fail(reason);
        bytes.remove_prefix(written);
    }
    return true;
}

bool truncate_at(File& file, std::uint64_t size, std::string& reason) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(file.handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.handle))
        return fail(reason);
    return true;
}

namespace {

// Opens a folder and holds it, so that it cannot be renamed or removed
// while the run works in it: its files' names keep meaning that folder.
bool open_folder(std::string_view prefix, File& dir, std::string& reason) {
    std::wstring wide;
    if (!to_wide(prefix.empty() ? std::string(".") : std::string(prefix), wide, reason))
        return false;
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(reason);
    adopt(dir, h);
    return true;
}

// A fault the tests made at a pause point.
bool paused_fails(std::string_view point, const PendingList& list, std::string& reason) {
    int code = test_pauses::at(point, list.name);
    if (code == 0) return false;
    reason = error_text(static_cast<DWORD>(code));
    return true;
}

}  // namespace

bool open_folder_of(const std::string& path, Folder& folder, std::string& reason) {
    folder.prefix = std::string(split(path).first);
    return open_folder(folder.prefix, folder.dir, reason);
}

bool open_for_reading(const Folder& /*folder*/, const std::string& path, File& file,
                      std::string& reason) {
    return open_for_reading(path, file, reason);  // the folder is held meanwhile
}

bool begin_list(const std::string& target, PendingList& list, std::string& reason,
                const Folder* /*shared*/) {
    list.target = target;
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
                        code)) {
            reason = error_text(code);
            return false;
        }
        list.route = Route::output;
        return true;
    }

    std::wstring wide;
    if (!to_wide(target, wide, reason)) return false;
    std::wstring prefix;
    if (!to_wide(temporary_prefix(target), prefix, reason)) return false;
    list.name = std::string(split(target).second);
    if (!open_folder(split(target).first, list.folder, reason) ||
        paused_fails("folder_opened", list, reason))
        return false;

    DWORD attributes = GetFileAttributesW(wide.c_str());
    Route route = Route::rename;
    bool may_copy_in_place = false;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) {
            reason = error_text(code);
            return false;
        }
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A link at the list's name is replaced by a plain file; what it
        // points to is left alone.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            reason = read_only_text;
            return false;
        }
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        reason = "the name is a folder";
        return false;
    } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        reason = read_only_text;
        return false;
    } else {
        // May it be written at all, and is another program holding it? A
        // link or a device put there since is not followed nor written.
        HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            reason = code == ERROR_SHARING_VIOLATION ? "the file is in use by another program"
                                                     : error_text(code);
            return false;
        }
        adopt(list.destination, h);
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == 0 ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) !=
                0) {
            reason = not_a_file_text;
            return false;
        }
        bool single_name = info.nNumberOfLinks == 1;
        // Replacing needs the old file's name free to go; a program that has
        // the file open without sharing that keeps it.
        HANDLE probe = CreateFileW(wide.c_str(), DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD code = probe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
        if (code == ERROR_SHARING_VIOLATION) {
            if (!single_name) {
                // Writing in place would change the file's other names too.
                reason = "the file is in use by another program";
                return false;
            }
            route = Route::in_place;
        } else {
            route = Route::replace;
            may_copy_in_place = single_name;
        }
        if (route != Route::in_place) close(list.destination);
    }

    DWORD code = 0;
    if (!create_temporary(prefix, list, code)) {
        if (code != ERROR_ACCESS_DENIED) {
            reason = error_text(code);
            return false;
        }
        if (may_copy_in_place && !list.destination.is_open) {
            HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) adopt(list.destination, h);
        }
        DWORD second = 0;
        std::wstring elsewhere;
        if (!list.destination.is_open ||
            !to_wide(temporary_prefix_in({}, target), elsewhere, reason) ||
            !create_temporary(system_temporary_folder() + elsewhere, list, second)) {
            reason = folder_refuses(error_text(code));
            return false;
        }
        route = Route::in_place;
    }
    list.route = route;
    return true;
}

namespace {

// Flushes a file to the disk and closes it; the first failure is the reason.
bool flush_and_close(File& file, std::string& reason) {
    bool ok = FlushFileBuffers(file.handle) != 0 || fail(reason);
    file.is_open = false;
    if (!CloseHandle(file.handle) && ok) ok = fail(reason);
    return ok;
}

bool file_size(File& file, std::uint64_t& size, std::string& reason) {
    LARGE_INTEGER got{};
    if (!GetFileSizeEx(file.handle, &got)) return fail(reason);
    size = static_cast<std::uint64_t>(got.QuadPart);
    return true;
}

std::wstring full_path(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return full;
}

bool sync_file(File& file, std::string& reason) {
    return FlushFileBuffers(file.handle) != 0 || fail(reason);
}

// Puts a list in place so that it can be taken back: the old file keeps a
// backup name until every list of the run is in place.
bool put_in_place(PendingList& list, std::string& reason) {
    if (paused_fails("renaming", list, reason)) return false;
    close(list.file);  // a file open here cannot be moved
    std::wstring from, to;
    if (!to_wide(list.temporary, from, reason) || !to_wide(list.target, to, reason)) return false;
    if (list.route == Route::replace) {
        std::wstring backup = from + L".old";
        // Keeps the old file's attributes and security. Given full paths, as
        // some implementations cannot work out a bare name's folder.
        if (ReplaceFileW(full_path(to).c_str(), full_path(from).c_str(),
                         full_path(backup).c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                         nullptr)) {
            list.temporary_name = to_utf8(backup);
            list.placed = PendingList::Placed::exchanged;
            return true;
        }
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return fail(reason);
        // The old file went away meanwhile: a new name after all.
    }
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        list.placed = PendingList::Placed::renamed_new;
        return true;
    }
    // A link at the name, replaced for good.
    if (GetLastError() == ERROR_ALREADY_EXISTS &&
        MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        list.placed = PendingList::Placed::for_good;
        return true;
    }
    return fail(reason);
}

void take_back(PendingList& list) {
    std::wstring temporary, target, backup;
    std::string ignored;
    if (!to_wide(list.temporary, temporary, ignored) || !to_wide(list.target, target, ignored))
        return;
    if (list.placed == PendingList::Placed::exchanged && to_wide(list.temporary_name, backup, ignored) &&
        MoveFileExW(target.c_str(), temporary.c_str(), MOVEFILE_WRITE_THROUGH) &&
        MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        list.placed = PendingList::Placed::no;
    else if (list.placed == PendingList::Placed::renamed_new &&
             MoveFileExW(target.c_str(), temporary.c_str(), MOVEFILE_WRITE_THROUGH))
        list.placed = PendingList::Placed::no;
}

void settle(PendingList& list) {
    std::wstring backup;
    std::string ignored;
    if (list.placed != PendingList::Placed::exchanged || !to_wide(list.temporary_name, backup, ignored))
        return;
    if (!DeleteFileW(backup.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        list.left_behind = "cannot remove " + list.temporary_name + ": " + error_text(GetLastError()) +
                           " (it holds the old list; " + list.target + " is written)";
}

bool may_copy_in_place(PendingList& list, std::string& reason) {
    return !paused_fails("copying_in_place", list, reason);
}

void remove_temporary(PendingList& list) {
    close(list.file);  // Windows removes an open file only once it is closed
    std::wstring wide;
    std::string ignored;
    if (!to_wide(list.temporary, wide, ignored) || DeleteFileW(wide.c_str()) ||
        GetLastError() == ERROR_FILE_NOT_FOUND)
        return;
    list.left_behind = "cannot remove " + list.temporary + ": " + error_text(GetLastError()) +
                       " (" + list.target + " is written)";
}

Native standard_output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool reserve(File& /*file*/, std::uint64_t /*size*/, std::string& /*reason*/) { return true; }

void remove_file(PendingList& list) {
    close(list.file);
    std::wstring wide;
    std::string ignored;
    if (to_wide(list.temporary, wide, ignored)) DeleteFileW(wide.c_str());
}

}  // namespace

#else  // POSIX

namespace {

bool fail(std::string& reason) {
    reason = std::strerror(errno);
    return false;
}

bool fail_with(int code, std::string& reason) {
    reason = std::strerror(code);
    return false;
}

void adopt(File& file, int fd) {
    file.handle = fd;
    file.is_open = true;
}

const char* const replaced_text = "the list file was replaced by another meanwhile";

std::string system_temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// Opens a folder by the path given, once. One that may be searched but not
// read is still reached, though it then cannot be flushed.
bool open_folder(std::string_view prefix, File& dir, std::string& reason) {
    std::string path = prefix.empty() ? "." : std::string(prefix);
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(reason);
    adopt(dir, fd);
    return true;
}

bool duplicate(const File& from, File& to, std::string& reason) {
    int fd = ::fcntl(from.handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(reason);
    adopt(to, fd);
    return true;
}

bool same_file(const struct stat& st, std::uint64_t device, std::uint64_t inode) {
    return static_cast<std::uint64_t>(st.st_dev) == device &&
           static_cast<std::uint64_t>(st.st_ino) == inode;
}

// Whether `name` in `dir` is still the file `device`/`inode` (never
// following a link).
bool still_there(int dir, const std::string& name, std::uint64_t device, std::uint64_t inode) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(st, device, inode);
}

bool identify(const File& file, std::uint64_t& device, std::uint64_t& inode) {
    struct stat st {};
    if (::fstat(file.handle, &st) != 0) return false;
    device = static_cast<std::uint64_t>(st.st_dev);
    inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

// Removes the file `name` in `dir` if it is still the one open as `file`;
// something else put at the name is not the tool's to remove.
int remove_own(int dir, const std::string& name, const File& file) {
    std::uint64_t device = 0, inode = 0;
    if (file.is_open && identify(file, device, inode) && !still_there(dir, name, device, inode))
        return 0;
    return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

// Creates a new file named `prefix` + a unique suffix in `dir`, readable
// and writable by the user alone, never opening an existing file or link.
// Returns false with errno set.
bool create_new(int dir, const std::string& prefix, File& file, std::string& name) {
    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        std::string candidate = prefix + unique_suffix(attempt);
        int fd = ::openat(dir, candidate.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            adopt(file, fd);
            name = std::move(candidate);
            return true;
        }
        if (errno != EEXIST && errno != EINTR) return false;
    }
    return false;
}

// The temporary file of a list in `list.temporary_folder`, named for the
// user as `shown` + its name, registered for removal on an interrupt.
// Returns 0, or the error.
int create_temporary(const std::string& shown, PendingList& list) {
    interrupts::Held held;
    std::string prefix = "." + list.name + ".";
    if (!create_new(list.temporary_folder.handle, prefix, list.file, list.temporary_name))
        return errno;
    list.temporary = shown + list.temporary_name;
    list.slot = interrupts::add(list.temporary_folder.handle, list.temporary_name);
    return 0;
}

bool sync(int fd, std::string& reason) {
    int result;
    do result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 || fail(reason);
}

// A folder opened only to reach what is in it cannot be flushed; the files
// in it were.
void sync_folder(const File& dir) {
    std::string ignored;
    if (dir.is_open && (::fcntl(dir.handle, F_GETFL) & O_PATH) == 0) sync(dir.handle, ignored);
}

// An interrupted close has still released the descriptor (closing it again
// could close another file), and the data was flushed before.
bool close_checked(File& file, std::string& reason) {
    file.is_open = false;
    return ::close(file.handle) == 0 || errno == EINTR || fail(reason);
}

bool rewind(File& file, std::string& reason) {
    return ::lseek(file.handle, 0, SEEK_SET) == 0 || fail(reason);
}

// The name of an open descriptor that reaches the very file it is open on.
std::string descriptor_path(const File& file) {
    return "/proc/self/fd/" + std::to_string(file.handle);
}

// Opens the name as it is, never following a link nor waiting on a pipe:
// the run holds what it checked. Returns false with errno ENOENT when
// nothing is there.
bool hold(int dir, const std::string& name, File& held, struct stat& st, std::string& reason) {
    int fd;
    do fd = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(reason);
    adopt(held, fd);
    return ::fstat(fd, &st) == 0 || fail(reason);
}

// A list file with no write permission at all is left alone, even by root;
// otherwise the system says whether this user may write it (the file held
// since the check where it is held, else the one at the name).
bool may_write(int dir, const std::string& name, const struct stat& st, const File& held,
               std::string& reason) {
    if ((st.st_mode & 0222) == 0) {
        reason = read_only_text;
        return false;
    }
    if (held.is_open && ::faccessat(AT_FDCWD, descriptor_path(held).c_str(), W_OK, 0) == 0)
        return true;
    if (held.is_open && errno != ENOENT) return fail(reason);  // ENOENT: no /proc here
    return ::faccessat(dir, name.c_str(), W_OK, 0) == 0 || fail(reason);
}

// Opens the list checked before, never following a link and never waiting
// on a pipe or device put there meanwhile: it must still be that plain file.
bool open_checked(const PendingList& list, int flags, File& file, std::string& reason) {
    int fd;
    do fd = ::openat(list.folder.handle, list.name.c_str(),
                     flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno != ELOOP && errno != ENXIO) return fail(reason);
        reason = not_a_file_text;
        errno = EINVAL;
        return false;
    }
    adopt(file, fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(reason);
    if (!S_ISREG(st.st_mode) || !same_file(st, list.device, list.inode)) {
        reason = S_ISREG(st.st_mode) ? replaced_text : not_a_file_text;
        errno = EINVAL;
        return false;
    }
    return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 || fail(reason);
}

// The mode a new file gets here.
mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The names of a file's extended attributes; false where they cannot be
// read (a file system without any has none).
bool attribute_names(int fd, std::vector<std::string>& names) {
    names.clear();
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0 && errno == ENOTSUP) return true;
    if (size <= 0) return size == 0;
    std::string all(static_cast<std::size_t>(size), '\0');
    size = ::flistxattr(fd, all.data(), all.size());
    if (size < 0) return false;
    all.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        if (end > at) names.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// Gives `to` the extended attributes of `from` (its ACL among them) and
// no others, such as an ACL the folder handed down to the new file.
bool copy_attributes(int from, int to) {
    std::vector<std::string> wanted, present;
    if (!attribute_names(from, wanted) || !attribute_names(to, present)) return false;
    for (const std::string& name : present) {
        bool kept = false;
        for (const std::string& w : wanted) kept = kept || w == name;
        if (!kept && ::fremovexattr(to, name.c_str()) != 0) return false;
    }
    std::string value;
    for (const std::string& name : wanted) {
        ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        size = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (size < 0) return false;
        if (::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0)
            return false;
    }
    return true;
}

// Takes from a new temporary file the access ACL the folder may have
// handed down: its entries would count as soon as the file's group bits
// are set.
void drop_inherited_acl(int fd) {
    (void)::fremovexattr(fd, "system.posix_acl_access");  // none, or none possible: fine
}

// Gives the new file the permissions `final` (never set-user-ID,
// set-group-ID or sticky) and the old file's extended attributes, its ACL
// among them, with no moment of more rights than `final`: the owner's bits
// first, then the attributes, then the rest. Returns false with errno.
bool give_permissions(int fd, const File& old_file, mode_t final, const std::string& name) {
    if (::fchmod(fd, final & 0700) != 0) return false;
    if (int code = test_pauses::at("owner_given", name); code != 0) {
        errno = code;
        return false;
    }
    return (!old_file.is_open || copy_attributes(old_file.handle, fd)) && ::fchmod(fd, final) == 0;
}

// Gives the new file the old one's owner and group, then its permissions
// and attributes. Where any of that cannot be done, returns false with
// errno.
bool carry_over(int fd, const File& old_file, const struct stat& old, const std::string& name) {
    if (!old_file.is_open) {
        errno = EACCES;  // the old list could not be read for its attributes
        return false;
    }
    return ::fchown(fd, old.st_uid, old.st_gid) == 0 &&
           give_permissions(fd, old_file, old.st_mode & 0777, name);
}

bool cannot_be_kept(int code) {
    return code == EPERM || code == ENOTSUP || code == EACCES || code == ENOSPC || code == E2BIG;
}

// A fault the tests made at a pause point.
bool paused_fails(std::string_view point, const PendingList& list, std::string& reason) {
    int code = test_pauses::at(point, list.name);
    return code != 0 && !fail_with(code, reason);
}

}  // namespace

void close(File& file) {
    if (file.is_open) ::close(file.handle);
    file.is_open = false;
}

bool open_for_reading(const std::string& path, File& file, std::string& reason) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(reason);
    adopt(file, fd);
    return true;
}

bool open_folder_of(const std::string& path, Folder& folder, std::string& reason) {
    folder.prefix = std::string(split(path).first);
    return open_folder(folder.prefix, folder.dir, reason);
}

namespace {

bool open_in(int dir, const std::string& name, File& file, std::string& reason) {
    int fd;
    do fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(reason);
    adopt(file, fd);
    return true;
}

// Someone besides this user (and root) may add names to the folder.
bool others_may_write(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) return true;
    return (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0;
}

}  // namespace

bool open_for_reading(const Folder& folder, const std::string& path, File& file,
                      std::string& reason) {
    // "dir/": the folder itself, which is no file to read.
    std::string_view part = split(path).second;
    std::string name(part.empty() ? std::string_view(".") : part);
    const int dir = folder.dir.handle;
    if (!others_may_write(dir)) return open_in(dir, name, file, reason);
    // A link or a pipe there may be another user's way to make this run
    // read what only its user may read, or wait for ever: only the user's
    // own are followed. The name is looked at once; what is opened is what
    // was looked at.
    File held;
    struct stat st {};
    if (!hold(dir, name, held, st, reason)) return false;
    bool link = S_ISLNK(st.st_mode);
    if ((link || S_ISFIFO(st.st_mode)) && st.st_uid != ::geteuid() && st.st_uid != 0) {
        reason = link ? "a link of another user's in a folder others can write"
                      : "a pipe of another user's in a folder others can write";
        return false;
    }
    if (link) {
        char target[4096];
        ssize_t size = ::readlinkat(held.handle, "", target, sizeof target - 1);
        if (size < 0) return fail(reason);
        return open_in(dir, std::string(target, static_cast<std::size_t>(size)), file, reason);
    }
    int fd;
    do fd = ::open(descriptor_path(held).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOENT) return open_in(dir, name, file, reason);  // no /proc here
    if (fd < 0) return fail(reason);
    adopt(file, fd);
    return true;
}

std::ptrdiff_t read_some(File& file, char* buffer, std::size_t capacity,
                         std::string& reason) {
    ssize_t got;
    do got = ::read(file.handle, buffer, capacity);
    while (got < 0 && errno == EINTR);
    if (got < 0) fail(reason);
    return got;
}

std::uint64_t size_hint(const File& file) {
    struct stat st;
    if (::fstat(file.handle, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool write_all(File& file, std::string_view bytes, std::string& reason) {
    while (!bytes.empty()) {
        ssize_t written = ::write(file.handle, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(reason);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool truncate_at(File& file, std::uint64_t size, std::string& reason) {
    auto at = static_cast<off_t>(size);
    int result;
    do result = ::ftruncate(file.handle, at);
    while (result != 0 && errno == EINTR);
    if (result != 0) return fail(reason);
    return ::lseek(file.handle, at, SEEK_SET) == at || fail(reason);
}

namespace {

// A list for standard output, unnamed at once: nothing is left behind,
// however the tool ends.
bool begin_output(PendingList& list, std::string& reason) {
    interrupts::Held held;
    File dir;
    std::string name;
    list.name = "list-item";
    if (!open_folder(system_temporary_folder(), dir, reason)) return false;
    if (!create_new(dir.handle, ".list-item.", list.file, name)) return fail(reason);
    ::unlinkat(dir.handle, name.c_str(), 0);
    list.route = Route::output;
    return true;
}

}  // namespace

bool begin_list(const std::string& target, PendingList& list, std::string& reason,
                const Folder* shared) {
    list.target = target;
    if (target == "-") return begin_output(list, reason);

    // One folder, opened once: every later step is in it, by name in it.
    auto [prefix, name] = split(target);
    list.name = name.empty() ? "." : std::string(name);
    bool opened = shared != nullptr && shared->dir.is_open && shared->prefix == prefix
                      ? duplicate(shared->dir, list.folder, reason)
                      : open_folder(prefix, list.folder, reason);
    if (!opened || paused_fails("folder_opened", list, reason)) return false;
    const int dir = list.folder.handle;

    struct stat old {};
    bool exists = hold(dir, list.name, list.checked, old, reason);
    if (!exists && errno != ENOENT) return false;
    if (!exists) close(list.checked);
    list.existed = exists;
    list.device = static_cast<std::uint64_t>(old.st_dev);
    list.inode = static_cast<std::uint64_t>(old.st_ino);
    bool is_file = false;         // a plain file, which keeps its owner and mode
    bool may_copy_in_place = false;
    if (exists && S_ISLNK(old.st_mode)) {
        // A link at the list's name is replaced by a plain file, which gets
        // nothing from what the link points to; that is left alone. One
        // pointing to something other than a plain file, or to a file that
        // may not be written, is refused.
        // A link to this run's own standard output (/dev/stdout, /dev/fd/1)
        // is standard output: the list goes there, as for "-".
        struct stat linked {};
        if (::fstatat(dir, list.name.c_str(), &linked, 0) == 0) {
            struct stat out {};
            if (::fstat(STDOUT_FILENO, &out) == 0 &&
                same_file(linked, static_cast<std::uint64_t>(out.st_dev),
                          static_cast<std::uint64_t>(out.st_ino)))
                return begin_output(list, reason);
            if (!S_ISREG(linked.st_mode)) {
                reason = not_a_file_text;
                return false;
            }
            if (!may_write(dir, list.name, linked, File{}, reason)) return false;
        }
    } else if (exists && S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        return fail(reason);
    } else if (exists && !S_ISREG(old.st_mode)) {
        reason = not_a_file_text;
        return false;
    } else if (exists) {
        if (!may_write(dir, list.name, old, list.checked, reason)) return false;
        is_file = true;
        // Writing in place into a file with other names would change those too.
        may_copy_in_place = old.st_nlink == 1;
    }
    if (paused_fails("checked", list, reason)) return false;

    // The old list, to take its attributes from; one that may be written
    // but not read can only be written in place.
    File old_file;
    if (is_file && (paused_fails("opening_list", list, reason) ||
                    (!open_checked(list, O_RDONLY, old_file, reason) && errno != EACCES)))
        return false;

    int refused = duplicate(list.folder, list.temporary_folder, reason)
                      ? create_temporary(std::string(prefix), list)
                      : errno;
    if (refused == 0) {
        const int fd = list.file.handle;
        if (!is_file) {
            if (::fchmod(fd, new_file_mode()) != 0) return fail(reason);
            list.route = Route::rename;
            return true;
        }
        drop_inherited_acl(fd);
        if (carry_over(fd, old_file, old, list.name)) {
            list.route = may_copy_in_place ? Route::replace : Route::rename;
            return true;
        }
        if (!cannot_be_kept(errno)) return fail(reason);
        if (!may_copy_in_place) {
            // Another name of the file: replaced as the user's own file,
            // with the permissions and attributes carried over where they
            // can be. Its group stays where the user may keep it; a group
            // it cannot keep gets none of the old group's rights.
            bool group_kept = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
            mode_t final = old.st_mode & (group_kept ? 0777 : 0707);
            if (!give_permissions(fd, old_file, final, list.name) &&
                (!cannot_be_kept(errno) || ::fchmod(fd, final) != 0))
                return fail(reason);
            list.route = Route::rename;
            return true;
        }
        // Another user's file, a group the user is not in, or attributes
        // the new file cannot get: written in place, so it keeps them all.
        // The temporary file stays the user's alone.
        if (::fchmod(fd, 0600) != 0) return fail(reason);
    } else {
        bool no_room = refused == EACCES || refused == EPERM || refused == ENOSPC ||
                       refused == EDQUOT;
        std::string why = std::strerror(refused);
        std::string elsewhere = system_temporary_folder();
        if (!elsewhere.empty() && elsewhere.back() != '/') elsewhere += '/';
        close(list.temporary_folder);
        if (!no_room || !may_copy_in_place ||
            !open_folder(elsewhere, list.temporary_folder, reason) ||
            create_temporary(elsewhere, list) != 0) {
            reason = refused == EACCES || refused == EPERM ? folder_refuses(why) : why;
            return false;
        }
    }
    if (paused_fails("opening_list", list, reason) ||
        !open_checked(list, O_WRONLY, list.destination, reason))
        return false;
    list.route = Route::in_place;
    return true;
}

namespace {

bool file_size(File& file, std::uint64_t& size, std::string& reason) {
    struct stat st {};
    if (::fstat(file.handle, &st) != 0) return fail(reason);
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool sync_file(File& file, std::string& reason) { return sync(file.handle, reason); }

// Flushes a file to the disk and closes it; the first failure is the reason.
bool flush_and_close(File& file, std::string& reason) {
    bool ok = sync(file.handle, reason);
    std::string close_reason;
    if (!close_checked(file, close_reason) && ok) {
        reason = close_reason;
        ok = false;
    }
    return ok;
}

// The name is still what was checked: the same file or link, or nothing.
bool unchanged(const PendingList& list, std::string& reason) {
    struct stat st {};
    bool exists = ::fstatat(list.folder.handle, list.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists == list.existed && (!exists || same_file(st, list.device, list.inode))) return true;
    reason = replaced_text;
    return false;
}

// The temporary file's name still holds the temporary file.
bool temporary_unchanged(const PendingList& list, std::string& reason) {
    std::uint64_t device = 0, inode = 0;
    if (identify(list.file, device, inode) &&
        still_there(list.temporary_folder.handle, list.temporary_name, device, inode))
        return true;
    reason = "its temporary file " + list.temporary + " was replaced meanwhile";
    return false;
}

// Puts a list in place by name, in a way that can be taken back: swapped
// with the old file or link, whose name the temporary file's becomes, or
// moved to a name that must still be free. Where the file system cannot
// do either, it is renamed for good, after one more look at the name.
bool put_in_place(PendingList& list, std::string& reason) {
    if (paused_fails("renaming", list, reason) || !temporary_unchanged(list, reason)) return false;
    const int dir = list.folder.handle;
    const char* temporary = list.temporary_name.c_str();
    const char* name = list.name.c_str();
    if (list.existed) {
        if (::renameat2(dir, temporary, dir, name, RENAME_EXCHANGE) == 0) {
            list.placed = PendingList::Placed::exchanged;
            // What went out is what was checked, or it goes back.
            if (still_there(dir, list.temporary_name, list.device, list.inode)) return true;
            if (::renameat2(dir, temporary, dir, name, RENAME_EXCHANGE) == 0)
                list.placed = PendingList::Placed::no;
            reason = replaced_text;
            return false;
        }
    } else if (::renameat2(dir, temporary, dir, name, RENAME_NOREPLACE) == 0) {
        list.placed = PendingList::Placed::renamed_new;
        return true;
    } else if (errno == EEXIST) {
        reason = replaced_text;
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(reason);
    if (!unchanged(list, reason)) return false;
    if (::renameat(dir, temporary, dir, name) != 0) return fail(reason);
    list.placed = PendingList::Placed::for_good;
    return true;
}

// Undoes put_in_place, as far as it can be.
void take_back(PendingList& list) {
    const int dir = list.folder.handle;
    const char* temporary = list.temporary_name.c_str();
    const char* name = list.name.c_str();
    if ((list.placed == PendingList::Placed::exchanged &&
         ::renameat2(dir, temporary, dir, name, RENAME_EXCHANGE) == 0) ||
        (list.placed == PendingList::Placed::renamed_new &&
         ::renameat2(dir, name, dir, temporary, RENAME_NOREPLACE) == 0))
        list.placed = PendingList::Placed::no;
}

// After every list is in place: the old lists swapped out are removed, and
// the folder is flushed, so that the new names survive a power cut.
void settle(PendingList& list) {
    if (list.placed == PendingList::Placed::exchanged) {
        // The temporary file's name now holds the old list.
        if (still_there(list.folder.handle, list.temporary_name, list.device, list.inode) &&
            ::unlinkat(list.folder.handle, list.temporary_name.c_str(), 0) != 0 && errno != ENOENT)
            list.left_behind = "cannot remove " + list.temporary + ": " + std::strerror(errno) +
                               " (it holds the old list; " + list.target + " is written)";
    }
    sync_folder(list.folder);
}

// The in-place route's last step: the temporary file goes, or says why not.
// A name that no longer holds it (moved away by another user, something
// else put there) is not removed, and the file is reported as left.
void remove_temporary(PendingList& list) {
    int code = test_pauses::at("removing", list.name);
    std::uint64_t device = 0, inode = 0;
    std::string why;
    if (code != 0) {
        why = std::strerror(code);
    } else if (!identify(list.file, device, inode) ||
               !still_there(list.temporary_folder.handle, list.temporary_name, device, inode)) {
        why = "it was moved or replaced meanwhile";
    } else if (::unlinkat(list.temporary_folder.handle, list.temporary_name.c_str(), 0) != 0) {
        why = std::strerror(errno);
    } else {
        sync_folder(list.temporary_folder);
        return;
    }
    list.left_behind = "cannot remove " + list.temporary + ": " + why + " (" + list.target +
                       " is written)";
}

// Room for the whole new list in the list file, before its first byte is
// overwritten: a full disk then fails with the old list whole. Where the
// file system cannot set room aside, the copy goes on without.
bool reserve(File& file, std::uint64_t size, std::string& reason) {
    if (size == 0) return true;
    int result;
    do result = ::fallocate(file.handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    while (result != 0 && errno == EINTR);
    return result == 0 || (errno != ENOSPC && errno != EDQUOT && errno != EFBIG) || fail(reason);
}

// Before the copy in place: the list's name still holds the file open for it.
bool may_copy_in_place(PendingList& list, std::string& reason) {
    return !paused_fails("copying_in_place", list, reason) && unchanged(list, reason);
}

Native standard_output() { return STDOUT_FILENO; }

void remove_file(PendingList& list) {
    remove_own(list.temporary_folder.handle, list.temporary_name, list.file);
}

}  // namespace

#endif

bool finish_list(PendingList& list, std::string& reason) {
    return list.route == Route::output || sync_file(list.file, reason);
}

namespace {

// Copies the complete list from its open temporary file, never by its name,
// into the list file, open since it was checked.
bool copy_in_place(PendingList& list, std::string& reason) {
    std::uint64_t size = 0;
    if (!may_copy_in_place(list, reason) || !file_size(list.file, size, reason) ||
        !rewind(list.file, reason) || !reserve(list.destination, size, reason))
        return false;
    // From here on the list file is being changed: the temporary file is the
    // one complete copy until the end. Writing over the old bytes before
    // cutting the file to size needs no more room than the longer of the two.
    list.keep_temporary = true;
    if (paused_fails("writing_in_place", list, reason) || !rewind(list.destination, reason) || !copy_file_to(list.file, list.destination, reason) ||
        !truncate_at(list.destination, size, reason) ||
        !flush_and_close(list.destination, reason)) {
        reason = with_kept_copy(reason, list.temporary);
        return false;
    }
    list.keep_temporary = false;
    remove_temporary(list);
    close(list.file);
    return true;
}

enum class Phase { reversible, in_place, output };

Phase phase_of(Route route) {
    return route == Route::in_place ? Phase::in_place
           : route == Route::output ? Phase::output
                                    : Phase::reversible;
}

bool to_output(PendingList& list, std::string& reason) {
    std::fflush(stdout);
    Borrowed out(standard_output());
    bool ok = rewind(list.file, reason) && copy_file_to(list.file, out.file, reason);
    close(list.file);
    return ok;
}

}  // namespace

bool commit_lists(PendingList* const* lists, std::size_t count, std::size_t& failed,
                  std::string& reason) {
    interrupts::hold_until_all_dropped();
    interrupts::Held held;
    auto take_all_back = [&] {
        for (std::size_t i = count; i-- > 0;) take_back(*lists[i]);
    };
    // Those that can be taken back first, then those that cannot.
    for (Phase phase : {Phase::reversible, Phase::in_place, Phase::output}) {
        for (std::size_t i = 0; i < count; ++i) {
            PendingList& list = *lists[i];
            if (phase_of(list.route) != phase) continue;
            bool ok = phase == Phase::reversible ? put_in_place(list, reason)
                      : phase == Phase::in_place ? copy_in_place(list, reason)
                                                 : to_output(list, reason);
            if (!ok) {
                failed = i;
                take_all_back();
                if (list.keep_temporary) {
                    interrupts::drop(list.slot);
                    list.slot = -1;
                }
                return false;
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        PendingList& list = *lists[i];
        if (list.route == Route::output) continue;
        if (list.route != Route::in_place) settle(list);
        list.temporary.clear();
        interrupts::drop(list.slot);
        list.slot = -1;
    }
    return true;
}

bool commit_list(PendingList& list, std::string& reason) {
    PendingList* one = &list;
    std::size_t failed = 0;
    return commit_lists(&one, 1, failed, reason);
}

PendingList::~PendingList() {
    close(destination);
    interrupts::Held held;
    // A list that could not be swapped back keeps its old file under the
    // temporary file's name, rather than losing it.
    if (!temporary.empty() && !keep_temporary && placed != Placed::exchanged) remove_file(*this);
    close(file);
    interrupts::drop(slot);
}

void install_interrupt_cleanup() { interrupts::install(); }

File::~File() { close(*this); }

}  // namespace listitem::files
