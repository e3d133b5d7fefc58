// The few file operations the tool needs, in binary mode, on POSIX and on
// Windows. Every operation that can fail returns false and fills `reason`
// with the system's own text for the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace listitem::files {

#ifdef _WIN32
using Native = void*;  // HANDLE
#else
using Native = int;  // file descriptor
#endif

// An open file, closed when it goes out of scope.
struct File {
    Native handle;
    bool is_open = false;

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
};

void close(File& file);

bool open_for_reading(const char* name, File& file, std::string& reason);

// Reads up to `capacity` bytes. Returns the count, 0 at the end of the
// file, or -1 on failure.
std::ptrdiff_t read_some(File& file, char* buffer, std::size_t capacity,
                         std::string& reason);

// The same from `offset` in a file on a disk, leaving the position alone, so
// that several threads may read one file at once.
std::ptrdiff_t read_at(File& file, char* buffer, std::size_t capacity, std::uint64_t offset,
                       std::string& reason);

// Creates a new, uniquely named file beside `target`, in the target's own
// folder, never opening an existing file or link. If `target` exists its permissions are
// carried over, and a target that may not be written is refused.
bool create_beside(const char* target, File& file, std::string& temp_name,
                   std::string& reason);

bool write_all(File& file, std::string_view bytes, std::string& reason);

// Sets the size of a file open for writing and moves its position there
// (takes back bytes written for an entry that is then rejected).
bool truncate_at(File& file, std::uint64_t size, std::string& reason);

// A file on a disk, rather than a pipe or a device: reads never wait on
// another program.
bool is_regular_file(const File& file);

// Flushes the file to the disk and closes it, reporting either failure.
bool flush_and_close(File& file, std::string& reason);

// Puts `from` in the place of `to`, replacing an existing file.
bool replace(const std::string& from, const char* to, std::string& reason);

void remove_quietly(const std::string& name);

}  // namespace listitem::files
