// An open file or folder that closes itself, and a file's identity: the
// two primitives every step of the file layer is made of.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

namespace listitem::files {

#ifdef _WIN32
using Native = void*;  // HANDLE
#else
using Native = int;  // file descriptor
#endif

// An open file, closed when it goes out of scope, is reset or is moved
// over. `File(handle)` is the one way a handle comes to a File, and
// `release()` the one way one leaves it unclosed.
class File {
public:
    File() = default;
    explicit File(Native handle) noexcept : handle_(handle), open_(true) {}
    File(File&& other) noexcept : handle_(other.handle_), open_(std::exchange(other.open_, false)) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.handle_;
            open_ = std::exchange(other.open_, false);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { reset(); }

    bool is_open() const { return open_; }
    Native handle() const { return handle_; }
    // Closes it, if it is open (each system's close).
    void reset() noexcept;
    // Lets go of the handle without closing it: to a close that reports
    // how it went, or back to whoever lent it.
    Native release() noexcept {
        open_ = false;
        return handle_;
    }

private:
    Native handle_{};
    bool open_ = false;
};

// What makes a file the file it is, whatever names it has and however it
// is opened: its device and inode (POSIX), its volume and file ID
// (Windows, where a handle the run was given may say no volume: 0).
struct FileId {
#ifdef _WIN32
    std::uint64_t volume = 0;
    std::array<unsigned char, 16> id{};
#else
    std::uint64_t device = 0, inode = 0;
#endif
    bool operator==(const FileId&) const = default;
};

// The one test of whether two identities are one file.
inline bool same_file(const FileId& a, const FileId& b) { return a == b; }

// The identity of an open file; false where the system cannot say it.
bool identity_of(Native handle, FileId& id);
inline bool identity_of(const File& file, FileId& id) {
    return file.is_open() && identity_of(file.handle(), id);
}

}  // namespace listitem::files
