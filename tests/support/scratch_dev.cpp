/*
 * Builds a small /dev inside a scratch folder and describes each entry in one line of text, so
 * that a test can later ask what a run did to it. The constructor makes the links first, which any
 * user can do, then the device nodes where it may, and takes its snapshot last. changes() takes a
 * second snapshot with the same code and compares the two by name, so a difference in the text
 * stands for a difference in kind, owner, mode, link target or device number.
 */
#include "scratch_dev.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

// An entry as the layout's checks see it: its kind, owner and mode, and
// where a link leads or which device a node is.
std::string described(const fs::path& path) {
    struct stat st {};
    // lstat looks at a link itself, so a link replaced by a copy of its target shows as changed.
    if (::lstat(path.c_str(), &st) != 0) return std::string("cannot be seen: ") + std::strerror(errno);
    std::string kind = S_ISLNK(st.st_mode)   ? "a link to " + fs::read_symlink(path).string()
                       : S_ISCHR(st.st_mode) ? "character device " + std::to_string(major(st.st_rdev)) +
                                                   "," + std::to_string(minor(st.st_rdev))
                       : S_ISREG(st.st_mode) ? "a plain file"
                       : S_ISDIR(st.st_mode) ? "a folder"
                                             : "a pipe, socket or block device";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return kind + ", " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) +
           (S_ISLNK(st.st_mode) ? "" : std::string(" ") + mode);
}

std::map<std::string, std::string> entries(const fs::path& dir) {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::directory_iterator(dir))
        all[entry.path().filename().string()] = described(entry.path());
    // directory_iterator never yields ".", so the name is free for the folder itself, whose own
    // owner and mode are watched too.
    all["."] = described(dir);
    return all;
}

void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("cannot lay out a /dev: " + what + ": " + std::strerror(errno));
}

}  // namespace

ScratchDev::ScratchDev() : path(scratch / "dev") {
    // Whatever the umask: none but the owner may write on the way.
    check(::chmod(scratch.path.c_str(), 0755) == 0, scratch.path.string());
    check(::mkdir(path.c_str(), 0755) == 0 && ::chmod(path.c_str(), 0755) == 0, path.string());
    for (const auto& [name, to] : {std::pair{"stdin", "/proc/self/fd/0"}, std::pair{"stdout", "/proc/self/fd/1"},
                                   std::pair{"stderr", "/proc/self/fd/2"}, std::pair{"fd", "/proc/self/fd"}})
        check(::symlink(to, (path / name).c_str()) == 0, name);
    // No exception here: an ordinary user keeps the links made above, and why_not tells the case
    // to skip.
    if (::geteuid() != 0) {
        why_not = "needs root, for a /dev of its own (root's links, device nodes, a mount namespace)";
    } else if (struct statvfs fs {}; ::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_NODEV) != 0) {
        why_not = "the scratch folder's file system takes no devices (nodev): TMPDIR may name another";
    } else {
        for (const auto& [name, number] : {std::pair{"null", 3u}, std::pair{"full", 7u}}) {
            const fs::path node = path / name;
            // The umask cuts the mode given to mknod (with 022, 0666 becomes 0644), so chmod sets
            // it again.
            check(::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, number)) == 0 &&
                      ::chmod(node.c_str(), 0666) == 0,
                  name);
        }
    }
    // This has to come after the last chmod, or changes() would report the constructor's own work.
    made_ = entries(path);
}

std::string ScratchDev::changes() const {
    std::string all;
    const std::map<std::string, std::string> now = entries(path);
    // This pass finds entries gone or changed, the one after it entries added. A null replaced by
    // a plain file would read "null: a plain file, 0:0 0644 (was character device 1,3, 0:0 0666)".
    for (const auto& [name, was] : made_) {
        auto at = now.find(name);
        if (at == now.end()) {
            all += name + ": gone (was " + was + ")\n";
        } else if (at->second != was) {
            all += name + ": " + at->second + " (was " + was + ")\n";
        }
    }
    for (const auto& [name, is] : now)
        if (!made_.contains(name)) all += name + ": added, " + is + "\n";
    return all;
}

}  // namespace testing_support
