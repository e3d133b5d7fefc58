// A small tmpfs mounted for one test, to fill a disk on purpose.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>

namespace testing_support {

// A tmpfs of `bytes` mounted for one test, and unmounted at its end.
struct SmallDisk {
    std::filesystem::path path;
    bool mounted = false;
    std::string why_not;
    SmallDisk(const std::filesystem::path& where, std::size_t bytes) : path(where) {
        std::filesystem::create_directory(where);
        std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        mounted = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted) why_not = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};

}  // namespace testing_support
