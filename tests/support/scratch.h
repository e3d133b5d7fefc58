// A throw-away folder for one test, and small helpers for the files in it.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace testing_support {

struct ScratchDir {
    std::filesystem::path path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::filesystem::path operator/(std::string_view name) const { return path / name; }
    void write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;
    bool has(std::string_view name) const;
    std::set<std::string> names() const;  // everything in the folder
};

// The names in any folder.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Switches the working directory for a scope; the extraction works there.
struct InDir {
    std::filesystem::path previous;
    explicit InDir(const std::filesystem::path& dir);
    ~InDir();
};

// `lf_text` with every line feed preceded by a carriage return.
inline std::string with_crlf(std::string_view lf_text) {
    std::string out;
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace testing_support
