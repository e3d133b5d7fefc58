#include "files.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "interrupts.h"
#include "win32.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

// The name a temporary file in the system's temporary folder gets for `target`.
std::string temporary_prefix_in(std::string folder, std::string_view target) {
    if (!folder.empty() && !is_separator(folder.back())) folder += '/';
    std::string_view name = target == "-" ? "list-item" : split(target).second;
    return folder + "." + std::string(name) + ".";
}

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
    if (!create_new(prefix, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, list.file, path, code))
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

bool begin_list(const std::string& target, PendingList& list, std::string& reason) {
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
        // May it be written at all, and is another program holding it?
        HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            reason = code == ERROR_SHARING_VIOLATION ? "the file is in use by another program"
                                                     : error_text(code);
            return false;
        }
        adopt(list.destination, h);
        BY_HANDLE_FILE_INFORMATION info{};
        bool single_name = GetFileInformationByHandle(h, &info) != 0 && info.nNumberOfLinks == 1;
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

bool put_in_place(PendingList& list, std::string& reason) {
    std::wstring from, to;
    if (!to_wide(list.temporary, from, reason) || !to_wide(list.target, to, reason)) return false;
    if (list.route == Route::replace) {
        // Keeps the old file's attributes and security. Given full paths, as
        // some implementations cannot work out a bare name's folder.
        if (ReplaceFileW(full_path(to).c_str(), full_path(from).c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
            return true;
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return fail(reason);
        // The old file went away meanwhile: a new name after all.
    }
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    return fail(reason);
}

Native standard_output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

void remove_file(const std::string& path) {
    std::wstring wide;
    std::string ignored;
    if (to_wide(path, wide, ignored)) DeleteFileW(wide.c_str());
}

}  // namespace

#else  // POSIX

namespace {

bool fail(std::string& reason) {
    reason = std::strerror(errno);
    return false;
}

void adopt(File& file, int fd) {
    file.handle = fd;
    file.is_open = true;
}

std::string system_temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// Creates a new file named `prefix` + a unique suffix, never opening an
// existing file or link. Returns false with errno set.
bool create_new(const std::string& prefix, mode_t mode, File& file, std::string& path) {
    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        std::string name = prefix + unique_suffix(attempt);
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            adopt(file, fd);
            path = std::move(name);
            return true;
        }
        if (errno != EEXIST && errno != EINTR) return false;
    }
    return false;
}

// The temporary file of a list, registered for removal on an interrupt.
// Returns 0, or the error.
int create_temporary(const std::string& prefix, mode_t mode, PendingList& list) {
    interrupts::Held held;
    if (!create_new(prefix, mode, list.file, list.temporary)) return errno;
    list.slot = interrupts::add(list.temporary);
    return 0;
}

bool sync(int fd, std::string& reason) {
    int result;
    do result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 || fail(reason);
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

// A list file with no write permission at all is left alone, even by root;
// otherwise the system says whether this user may write it.
bool may_write(const std::string& path, const struct stat& st, std::string& reason) {
    if ((st.st_mode & 0222) == 0) {
        reason = read_only_text;
        return false;
    }
    return ::access(path.c_str(), W_OK) == 0 || fail(reason);
}

// Gives the new file the old one's owner, group and protection. Only root
// may give a file away, and only to a group the user is in; where that
// cannot be done, returns false with errno EPERM.
bool carry_over(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) return false;
    // After fchown, which may clear the set-user and set-group bits.
    return ::fchmod(fd, old.st_mode & 07777) == 0;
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

bool begin_list(const std::string& target, PendingList& list, std::string& reason) {
    list.target = target;
    if (target == "-") {
        // Unnamed at once: nothing is left behind, however the tool ends.
        interrupts::Held held;
        std::string path;
        if (!create_new(temporary_prefix_in(system_temporary_folder(), target), 0600, list.file,
                        path))
            return fail(reason);
        ::unlink(path.c_str());
        list.route = Route::output;
        return true;
    }

    struct stat old {};
    bool exists = ::lstat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return fail(reason);
    bool carry = false;           // give the new file the old one's owner and mode
    bool may_copy_in_place = false;
    if (exists && S_ISLNK(old.st_mode)) {
        // A link at the list's name is replaced by a plain file; what it
        // points to is left alone. A target that may not be written is
        // refused as before, and its protection goes to the new file.
        struct stat linked {};
        if (::stat(target.c_str(), &linked) == 0 && S_ISREG(linked.st_mode)) {
            if (!may_write(target, linked, reason)) return false;
            old = linked;
            carry = true;
        }
    } else if (exists && S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        return fail(reason);
    } else if (exists && !S_ISREG(old.st_mode)) {
        reason = not_a_file_text;
        return false;
    } else if (exists) {
        if (!may_write(target, old, reason)) return false;
        carry = true;
        // Writing in place into a file with other names would change those too.
        may_copy_in_place = old.st_nlink == 1;
    }

    int refused = create_temporary(temporary_prefix(target), 0666, list);
    if (refused == 0) {
        if (!carry || carry_over(list.file.handle, old)) {
            list.route = exists && may_copy_in_place ? Route::replace : Route::rename;
            return true;
        }
        if (errno != EPERM || !may_copy_in_place) {
            // A link or another name of the file: replaced as the user's
            // own file, with the protection carried over where it can be.
            if (errno == EPERM && ::fchmod(list.file.handle, old.st_mode & 0777) == 0) {
                list.route = Route::rename;
                return true;
            }
            return fail(reason);
        }
        // Another user's file, or a group the user is not in: written in
        // place, so it stays theirs.
    } else {
        bool no_room = refused == EACCES || refused == EPERM || refused == ENOSPC ||
                       refused == EDQUOT;
        std::string why = std::strerror(refused);
        if (!no_room || !may_copy_in_place ||
            create_temporary(temporary_prefix_in(system_temporary_folder(), target), 0600,
                             list) != 0) {
            reason = refused == EACCES || refused == EPERM ? folder_refuses(why) : why;
            return false;
        }
    }
    int fd;
    do fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(reason);
    adopt(list.destination, fd);
    list.route = Route::in_place;
    return true;
}

namespace {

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

bool file_size(File& file, std::uint64_t& size, std::string& reason) {
    struct stat st {};
    if (::fstat(file.handle, &st) != 0) return fail(reason);
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool put_in_place(PendingList& list, std::string& reason) {
    return ::rename(list.temporary.c_str(), list.target.c_str()) == 0 || fail(reason);
}

Native standard_output() { return STDOUT_FILENO; }

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace

#endif

bool finish_list(PendingList& list, std::string& reason) {
    return list.route == Route::output || flush_and_close(list.file, reason);
}

namespace {

bool copy_in_place(PendingList& list, std::string& reason) {
    File copy;
    std::uint64_t size = 0;
    if (!open_for_reading(list.temporary, copy, reason) || !file_size(copy, size, reason))
        return false;
    // From here on the list file is being changed: the temporary file is the
    // one complete copy until the end. Writing over the old bytes before
    // cutting the file to size needs no more room than the longer of the two.
    list.keep_temporary = true;
    if (!rewind(list.destination, reason) || !copy_file_to(copy, list.destination, reason) ||
        !truncate_at(list.destination, size, reason) ||
        !flush_and_close(list.destination, reason)) {
        reason = with_kept_copy(reason, list.temporary);
        return false;
    }
    close(copy);  // Windows removes an open file only once it is closed
    list.keep_temporary = false;
    remove_file(list.temporary);
    return true;
}

}  // namespace

bool commit_list(PendingList& list, std::string& reason) {
    if (list.route == Route::output) {
        std::fflush(stdout);
        Borrowed out(standard_output());
        bool ok = rewind(list.file, reason) && copy_file_to(list.file, out.file, reason);
        close(list.file);
        return ok;
    }
    interrupts::hold_until_all_dropped();
    interrupts::Held held;
    bool ok = list.route == Route::in_place ? copy_in_place(list, reason)
                                            : put_in_place(list, reason);
    if (ok) list.temporary.clear();
    if (ok || list.keep_temporary) {
        interrupts::drop(list.slot);
        list.slot = -1;
    }
    return ok;
}

PendingList::~PendingList() {
    close(file);
    close(destination);
    interrupts::Held held;
    if (!temporary.empty() && !keep_temporary) remove_file(temporary);
    interrupts::drop(slot);
}

void install_interrupt_cleanup() { interrupts::install(); }

File::~File() { close(*this); }

}  // namespace listitem::files
