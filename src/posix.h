// What the POSIX file code shares: a call made again while a signal cuts
// it short, the system's error as a Status, and a file's identity from its
// status.
#pragma once

#ifndef _WIN32
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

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

}  // namespace listitem::files::posix
#endif
