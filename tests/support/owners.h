// Owners and permissions of the files a test makes, for the cases that run
// as root and hand files to other users.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

// Gives `path` (a link itself, not its target) an owner, a group and a mode.
inline void own(const std::filesystem::path& path, unsigned user, unsigned group, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path << ": " << std::strerror(errno);
    // A link has no mode of its own; chmod would give it to what it leads to.
    if (std::filesystem::is_symlink(path)) return;
    ASSERT_EQ(::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The permissions a new file gets here (the tool inherits the umask).
inline mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace testing_support
