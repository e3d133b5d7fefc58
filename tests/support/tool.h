// Runs the built list-item as a separate process, the way a user would.
//
// The command comes from two settings, so the same tests can drive another
// build of the tool:
//   LIST_ITEM_RUNNER  words put before the binary (for example "wine")
//   LIST_ITEM_EXE     the binary; defaults to the one built with the tests
// LIST_ITEM_CONSOLE_CRLF=1 says the tool writes its console text with
// carriage return + line feed, as a Windows program does.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "status.h"
#include <sys/types.h>

namespace testing_support {

// The line a failed dialogue shows after its message, before it waits for Enter.
inline constexpr std::string_view enter_closes = "Press Enter to close.\n";

bool runs_natively();        // no runner prefix: process-level checks apply
std::filesystem::path built_tool();  // the native build made with these tests
bool tests_another_build();  // the settings name a build other than the native one
std::string console_text(std::string_view lf_text);  // as the tool prints it

struct ToolOptions {
    long file_size_limit = -1;  // bytes; -1 for none
    bool terminal = false;      // standard output is a terminal
    bool native = false;        // the build made with these tests, not the setting's
    // Root without the power to pass over file permissions, so that they
    // hold for it too. The tool exits with 125 where that cannot be done.
    bool keep_file_permissions = false;
    // Run as this fixed unprivileged user and group (the usual "nobody"),
    // which leaves root's powers behind. The tool exits with 125 where the
    // switch cannot be made (not root, or under a runner).
    bool unprivileged = false;
    std::vector<std::string> args;  // words after the binary
    std::vector<std::pair<std::string, std::string>> env;  // set for the tool only
    bool closed_input = false;      // standard input is /dev/null from the start
    // Standard output is a pipe whose reader has gone before the tool starts,
    // however soon the tool writes.
    bool gone_reader = false;
    // A socket handed to the tool as its pause points' line (a test build's
    // LIST_ITEM_PAUSE_FD); -1 for none.
    int pause_socket = -1;
    // Standard output is this file, opened for appending (`>> FILE`), or
    // for reading and writing from its start (`1<> FILE`); empty: a pipe.
    std::string output_file;
    bool output_read_write = false;
    // Standard error goes where standard output goes (`2>&1`).
    bool errors_to_output = false;
    // The tool's umask; -1 keeps the tests' own.
    int umask = -1;
    // The tool runs where no /proc is mounted (a mount namespace of its
    // own). The tool exits with 125 where that cannot be made.
    bool without_proc = false;
    // Non-empty: the tool runs with this folder (a ScratchDev's) bound over
    // /dev, in a mount namespace of its own, so that whatever it does to a
    // name in /dev is done in the test's folder. The tool exits with 125
    // where that cannot be made.
    std::filesystem::path dev;
    // Non-empty: the tool runs with this folder bound over /proc, in a
    // mount namespace of its own (a /proc that is no system's, such as an
    // empty file system mounted there). The tool exits with 125 where that
    // cannot be made.
    std::filesystem::path proc;
    // Descriptors among 0, 1 and 2 closed when the tool starts (`>&-`).
    std::vector<int> closed;
    // The whole command in place of the built tool's, its first word a full
    // path (a tracer, then a copy of the tool); the args follow it.
    std::vector<std::string> command;
};

inline constexpr unsigned unprivileged_id = 65534;

// A running tool with its standard input, output and error on pipes (or
// all three on one terminal).
struct Tool {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
    std::string output;
    std::string errors;
    int status = -1;  // exit status once finished, -2 if killed by a signal
    int end_signal = 0;  // the signal that ended it, if one did

    Tool(const std::filesystem::path& folder, const ToolOptions& options = {});
    ~Tool();
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    void send(std::string_view bytes);
    void close_input();
    // Collects output until `text` has appeared on standard output, or the
    // time is up; returns whether it appeared.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds limit);
    // Collects output for `period`; returns whether the tool ended in it.
    bool ends_within(std::chrono::milliseconds period);
    // Waits up to `limit` for the tool to end, reading none of its output;
    // returns whether it ended.
    bool ends_unread_within(std::chrono::milliseconds limit);
    // Closes standard input, collects everything and waits for the end.
    void finish();

  private:
    bool pump(std::chrono::milliseconds limit);  // false once both outputs closed
    void reap(bool block);
};

struct ToolRun {
    int status;
    std::string output;
    std::string errors;
};

// Runs the tool in `folder` with `input` as everything typed.
ToolRun run_tool(const std::filesystem::path& folder, std::string_view input,
                 const ToolOptions& options = {});

// For root, whom file permissions do not hold back: hands `folder` and what
// is in it to the unprivileged user, runs `body` in a child process as that
// user, and returns what it returned. Throws where the switch cannot be made.
listitem::Status as_unprivileged(const std::filesystem::path& folder,
                                 const std::function<listitem::Status()>& body);

}  // namespace testing_support
