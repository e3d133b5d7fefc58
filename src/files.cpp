#include "files.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace listitem::files {

namespace {

// A name that is unlikely to be taken; exclusive creation makes a clash
// harmless, and the caller simply tries the next one.
std::string temporary_name(const char* target, unsigned attempt) {
    auto now = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t mix = now ^ (static_cast<std::uint64_t>(attempt) << 48) ^
                        reinterpret_cast<std::uintptr_t>(&attempt);
    mix *= 0x9E3779B97F4A7C15ull;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp",
                  static_cast<unsigned>(mix >> 32));
    // The name goes in the target's own folder, so the rename stays on one file system.
    std::string_view path(target);
#ifdef _WIN32
    std::size_t base = path.find_last_of("/\\:") + 1;
#else
    std::size_t base = path.rfind('/') + 1;
#endif
    return std::string(path.substr(0, base)) + "." + std::string(path.substr(base)) + suffix;
}

constexpr unsigned max_attempts = 100;

}  // namespace

#ifdef _WIN32

namespace {

std::string last_error_text() {
    DWORD code = GetLastError();
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result;
    if (length != 0 && text != nullptr) {
        result.assign(text, length);
        LocalFree(text);
        // The system's texts end in a line end; the message must stay one line.
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                                   result.back() == ' '))
            result.pop_back();
    }
    if (result.empty()) result = "system error " + std::to_string(code);
    return result;
}

}  // namespace

void close(File& file) {
    if (file.is_open) CloseHandle(file.handle);
    file.is_open = false;
}

bool open_for_reading(const char* name, File& file, std::string& reason) {
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = last_error_text();
        return false;
    }
    file.handle = h;
    file.is_open = true;
    return true;
}

std::ptrdiff_t read_some(File& file, char* buffer, std::size_t capacity,
                         std::string& reason) {
    DWORD want = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (!ReadFile(file.handle, buffer, want, &got, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        reason = last_error_text();
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t read_at(File& file, char* buffer, std::size_t capacity, std::uint64_t offset,
                       std::string& reason) {
    DWORD want = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    DWORD got = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!ReadFile(file.handle, buffer, want, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        reason = last_error_text();
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

bool create_beside(const char* target, File& file, std::string& temp_name,
                   std::string& reason) {
    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        std::string name = temporary_name(target, attempt);
        // CREATE_NEW fails on any existing name, links included.
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            file.handle = h;
            file.is_open = true;
            temp_name = std::move(name);
            return true;
        }
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
    reason = last_error_text();
    return false;
}

bool write_all(File& file, std::string_view bytes, std::string& reason) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000
                                                : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.handle, bytes.data(), chunk, &written, nullptr)) {
            reason = last_error_text();
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool truncate_at(File& file, std::uint64_t size, std::string& reason) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (SetFilePointerEx(file.handle, at, nullptr, FILE_BEGIN) && SetEndOfFile(file.handle))
        return true;
    reason = last_error_text();
    return false;
}

bool is_regular_file(const File& file) { return GetFileType(file.handle) == FILE_TYPE_DISK; }

bool flush_and_close(File& file, std::string& reason) {
    bool ok = FlushFileBuffers(file.handle) != 0;
    if (!ok) reason = last_error_text();
    file.is_open = false;
    if (!CloseHandle(file.handle) && ok) {
        reason = last_error_text();
        ok = false;
    }
    return ok;
}

bool replace(const std::string& from, const char* to, std::string& reason) {
    // A plain rename refuses to replace an existing file here.
    if (MoveFileExA(from.c_str(), to,
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    reason = last_error_text();
    return false;
}

void remove_quietly(const std::string& name) { DeleteFileA(name.c_str()); }

#else  // POSIX

namespace {

bool fail(std::string& reason) {
    reason = std::strerror(errno);
    return false;
}

}  // namespace

void close(File& file) {
    if (file.is_open) ::close(file.handle);
    file.is_open = false;
}

bool open_for_reading(const char* name, File& file, std::string& reason) {
    int fd;
    do fd = ::open(name, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(reason);
    file.handle = fd;
    file.is_open = true;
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

std::ptrdiff_t read_at(File& file, char* buffer, std::size_t capacity, std::uint64_t offset,
                       std::string& reason) {
    ssize_t got;
    do got = ::pread(file.handle, buffer, capacity, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    if (got < 0) fail(reason);
    return got;
}

bool create_beside(const char* target, File& file, std::string& temp_name,
                   std::string& reason) {
    // The list file used to be rewritten in place, so it kept its
    // permissions and a file the user may not write stayed untouched.
    struct stat old;
    bool has_old = ::stat(target, &old) == 0 && S_ISREG(old.st_mode);
    if (has_old && ::access(target, W_OK) != 0) return fail(reason);

    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        std::string name = temporary_name(target, attempt);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        if (fd >= 0) {
            file.handle = fd;
            file.is_open = true;
            if (has_old && ::fchmod(fd, old.st_mode & 07777) != 0) {
                fail(reason);
                close(file);
                ::unlink(name.c_str());
                return false;
            }
            temp_name = std::move(name);
            return true;
        }
        if (errno != EEXIST && errno != EINTR) break;
    }
    return fail(reason);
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
    if (::ftruncate(file.handle, at) != 0 || ::lseek(file.handle, at, SEEK_SET) != at)
        return fail(reason);
    return true;
}

bool is_regular_file(const File& file) {
    struct stat st;
    return ::fstat(file.handle, &st) == 0 && S_ISREG(st.st_mode);
}

bool flush_and_close(File& file, std::string& reason) {
    bool ok = ::fsync(file.handle) == 0;
    if (!ok) fail(reason);
    file.is_open = false;
    if (::close(file.handle) != 0 && ok) ok = fail(reason);
    return ok;
}

bool replace(const std::string& from, const char* to, std::string& reason) {
    if (::rename(from.c_str(), to) == 0) return true;
    return fail(reason);
}

void remove_quietly(const std::string& name) { ::unlink(name.c_str()); }

#endif

File::~File() { close(*this); }

}  // namespace listitem::files
