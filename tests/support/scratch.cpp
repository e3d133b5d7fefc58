#include "scratch.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

ScratchDir::ScratchDir() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() /
                             ("list-item-test-" + std::to_string(seed()));
        if (fs::create_directory(candidate)) {
            path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder");
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Tests may leave read-only entries behind; make them removable first.
    // A link is passed over: the permissions would go to what it leads to
    // (a test's link to /dev/null made the system's /dev/null 0766).
    for (auto it = fs::recursive_directory_iterator(path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

void ScratchDir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write fixture " + std::string(name));
}

std::string ScratchDir::read(std::string_view name) const {
    std::ifstream in(path / name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + std::string(name));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ScratchDir::has(std::string_view name) const {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path / name, ignored));
}

std::set<std::string> ScratchDir::names() const { return names_in(path); }

InDir::InDir(const fs::path& dir) : previous(fs::current_path()) { fs::current_path(dir); }
InDir::~InDir() { fs::current_path(previous); }

}  // namespace testing_support
