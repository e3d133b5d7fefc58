// The five lists of one -k all run, for the all-or-none cases: a data file
// with one item of each kind, each list's old and new bytes, and what a run
// beside the old lists must say and leave when nothing can be swapped back
// or removed from the third swap on.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "scratch.h"
#include "tool.h"

namespace testing_support {

inline const std::string all_kinds =
    "item_begin\tweapon\t1\t[w]\n"
    "item_begin\tarmor\t2\t[a]\n"
    "item_begin\tetcitem\t3\t[e]\n"
    "item_begin\taccessary\t4\t[c]\n"
    "item_begin\tquestitem\t5\t[q]\n";
inline const char* const list_names[] = {"weapon.txt", "armor.txt", "etcitem.txt",
                                         "accessary.txt", "questitem.txt"};

inline std::string old_list_of(const std::string& name) { return "old " + name + "\r\n"; }

inline void write_old_lists(const std::filesystem::path& dir) {
    for (const char* name : list_names) std::ofstream(dir / name, std::ios::binary) << old_list_of(name);
}

// The new lists of all_kinds, as a run alone writes them.
inline std::map<std::string, std::string> new_lists_of_all_kinds() {
    ScratchDir alone;
    alone.write("itemdata.txt", all_kinds);
    ToolOptions options;
    options.args = {"-k", "all"};
    options.closed_input = true;
    EXPECT_EQ(run_tool(alone.path, "", options).status, 0);
    std::map<std::string, std::string> lists;
    for (const char* name : list_names) lists[name] = alone.read(name);
    return lists;
}

// What -k all beside old lists in `dir` must say once nothing can be
// swapped back or removed from the third swap on (the file system turned
// read-only), checking what it left: the first two lists new, their old
// lists in their temporary files; the other three as they were, their new
// lists in theirs; a line for each, then what each list is.
inline std::string read_only_from_the_third_swap(const std::filesystem::path& dir) {
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    const auto lists = new_lists_of_all_kinds();
    std::map<std::string, std::string> temporary;
    for (const std::string& name : names_in(dir))
        if (name.ends_with(".tmp")) temporary[name.substr(1, name.find(".txt.") + 3)] = name;
    EXPECT_EQ(temporary.size(), 5u) << "a temporary file for each list";
    const std::string read_only = std::strerror(EROFS);
    std::string text = "list-item: cannot write etcitem.txt: " + read_only + "\n";
    for (int i = 0; i < 5; ++i) {
        const std::string name = list_names[i];
        const bool swapped = i < 2;
        EXPECT_EQ(read(dir / name), swapped ? lists.at(name) : old_list_of(name)) << name;
        EXPECT_EQ(read(dir / temporary[name]), swapped ? old_list_of(name) : lists.at(name))
            << temporary[name];
        text += swapped ? "list-item: cannot put back the old " + name + ": " + read_only +
                              " (the old list is in " + temporary[name] + ")\n"
                        : "list-item: cannot remove " + temporary[name] + ": " + read_only +
                              " (it holds the new " + name + ", never put in place)\n";
    }
    return text + "list-item: weapon.txt and armor.txt are new; etcitem.txt, accessary.txt and "
                  "questitem.txt are as they were\n";
}

}  // namespace testing_support
