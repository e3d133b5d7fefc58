// A /dev of a test's own, for the cases about the system's links and
// devices, so that no test writes through, replaces or changes what the
// machine's /dev holds (POSIX only).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "scratch.h"

namespace testing_support {

// A folder dev/ in a scratch folder, laid out as the system lays out its
// /dev for the names the tests use: stdin, stdout and stderr, links to
// /proc/self/fd/0, 1 and 2, and fd, a link to /proc/self/fd; null (1, 3)
// and full (1, 7), character devices of mode 0666. Made by root, all of it
// is root's, in a folder only root may write: the system's kind of links.
// Given to the tool as its /dev (ToolOptions::dev), it stands there in a
// mount namespace of the tool's own; a test's own process names its
// entries by their path here.
struct ScratchDev {
    ScratchDir scratch;
    std::filesystem::path path;  // scratch / "dev"
    // Empty where it was made whole; else why not (then, for a user, the
    // links alone, the user's own): a case that needs it whole skips with it.
    std::string why_not;

    ScratchDev();
    std::filesystem::path operator/(std::string_view name) const { return path / name; }
    // What is no longer as it was made: each entry changed, gone or added,
    // one a line; empty where nothing is.
    std::string changes() const;

  private:
    std::map<std::string, std::string> made_;
};

// Why a case skips where the tool exits with 125 when given one.
inline constexpr const char* no_own_dev_here = "cannot give the tool a /dev of its own here";

}  // namespace testing_support
