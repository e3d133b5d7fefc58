// What the POSIX file code shares: a call made again while a signal cuts
// it short, the system's error as a Status, a file's identity from its
// status, and the run's own descriptor folder.
#pragma once

#ifndef _WIN32
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "file.h"
#include "status.h"

namespace listitem::files::posix {

// Makes `call` (a system call that returns a negative number on failure)
// again for as long as it fails with EINTR. Never for close(), which has
// released its descriptor however it ends.
template <typename Call>
auto retried(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) result = call();
    return result;
}

// The system's words for `code`, by default the last error.
inline Status failure(int code = errno) { return Status::failure(std::strerror(code)); }

inline FileId id_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The run's own descriptor folder, /proc/self/fd, opened as a path and
// checked to be the proc file system's: a /proc that is not (an empty
// folder that anyone may write, where none is mounted) is none, for
// another user could put links of their own in it. Opened once a run (a
// fresh process's first look into /proc costs more than the rest of a
// small run's opens) and held to its end: the descriptor, never to be
// closed, or -1 with errno (ENOENT where there is none).
inline int descriptor_folder() {
    static const int code_or_fd = [] {
        const int fd = retried([] { return ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC); });
        if (fd < 0) return -errno;
        struct statfs fs {};
        if (::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) return fd;
        ::close(fd);
        return -ENOENT;
    }();
    if (code_or_fd >= 0) return code_or_fd;
    errno = -code_or_fd;
    return -1;
}

}  // namespace listitem::files::posix
#endif
