// A throw-away folder for one test, and small helpers for the files in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "extract.h"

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

// The list a dialogue answer asks for: `kind` (nullptr: none) keeping
// `grade`, beside itemdata.txt.
inline std::vector<listitem::ListRequest> answer(const listitem::Kind* kind, int grade) {
    if (!kind) return {};
    return {{kind, static_cast<listitem::Grade>(grade), kind->list_file}};
}

// Runs the extraction in `dir`.
inline listitem::RunResult extract_in(const ScratchDir& dir, const std::string& input,
                                      const std::vector<listitem::ListRequest>& lists) {
    InDir here(dir.path);
    return listitem::run_extraction(input, lists);
}
// The same for a dialogue answer, on itemdata.txt.
inline listitem::Status extract_in(const ScratchDir& dir, const listitem::Kind* kind, int grade) {
    return extract_in(dir, listitem::item_data_file, answer(kind, grade)).status;
}

// `lf_text` with every line feed preceded by a carriage return.
inline std::string with_crlf(std::string_view lf_text) {
    std::string out;
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The lines of a list file: its CR LF line ends.
inline std::uint64_t lines_in(std::string_view list) {
    std::uint64_t count = 0;
    for (std::size_t at = 0; (at = list.find("\r\n", at)) != std::string_view::npos; at += 2) ++count;
    return count;
}

}  // namespace testing_support
