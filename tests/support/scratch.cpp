#include "scratch.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace testing_support {

namespace {

// What a test left closed, opened to its owner again so that it can be
// removed: on POSIX only folders need it, on Windows read-only files too.
// Never through a link: what it leads to may lie anywhere (a test's link
// to /dev/null once made the system's /dev/null 0766).
void make_removable(const fs::path& path) {
#ifdef _WIN32
    std::error_code ignored;
    if (!fs::is_symlink(fs::symlink_status(path, ignored)))
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
#else
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(AT_FDCWD, path.c_str(), (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
#endif
}

}  // namespace

ScratchDir::ScratchDir() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() /
                             ("list-item-test-" + std::to_string(seed()));
        // False means the name is already taken, so the next attempt draws another number; other
        // errors throw at once.
        if (fs::create_directory(candidate)) {
            path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder");
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Each folder is opened again before it is listed. The walk follows no
    // link (the iterator's default), nor does the removal, which takes a
    // link away itself.
    make_removable(path);
    for (auto it = fs::recursive_directory_iterator(path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        make_removable(it->path());
    fs::remove_all(path, ignored);
}

void ScratchDir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings out errors that buffering would hide until the file closes, such as a full
    // disk.
    if (!out.flush()) throw std::runtime_error("cannot write fixture " + std::string(name));
}

std::string ScratchDir::read(std::string_view name) const {
    std::ifstream in(path / name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + std::string(name));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ScratchDir::has(std::string_view name) const {
    std::error_code ignored;
    // symlink_status looks at the link itself, so a dangling link counts as present.
    return fs::exists(fs::symlink_status(path / name, ignored));
}

std::set<std::string> ScratchDir::names() const { return names_in(path); }

InDir::InDir(const fs::path& dir) : previous(fs::current_path()) { fs::current_path(dir); }
InDir::~InDir() { fs::current_path(previous); }

}  // namespace testing_support
