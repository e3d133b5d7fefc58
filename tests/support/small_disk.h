// Small file systems mounted for one test: a tmpfs to fill a disk on
// purpose, an ext4 image to see a run on a disk file system.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>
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

// An ext4 file system of `bytes` in an image file beside `where`, mounted
// there for one test (a loop device), and unmounted at its end.
struct Ext4Disk {
    std::filesystem::path path, image;
    bool mounted = false;
    std::string why_not;
    Ext4Disk(const std::filesystem::path& where, std::size_t bytes)
        : path(where), image(where.string() + ".img") {
        std::filesystem::create_directory(where);
        std::string make = "truncate -s " + std::to_string(bytes) + " '" + image.string() +
                           "' && mkfs.ext4 -q -F '" + image.string() + "' >/dev/null 2>&1 && mount -o loop '" +
                           image.string() + "' '" + where.string() + "' 2>/dev/null";
        mounted = std::system(make.c_str()) == 0;
        if (!mounted) why_not = "mkfs.ext4 or a loop mount failed";
    }
    ~Ext4Disk() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove(image, ignored);
    }
    Ext4Disk(const Ext4Disk&) = delete;
    Ext4Disk& operator=(const Ext4Disk&) = delete;
};

}  // namespace testing_support
