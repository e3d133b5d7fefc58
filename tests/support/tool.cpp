/*
 * Starts the tool as a child process with its standard streams on pipes or on a pseudo-terminal,
 * feeds it, collects what it prints and learns how it ended. The constructor forks and prepares
 * the child in a fixed order, because later steps give up rights or descriptors that earlier ones
 * need. Afterwards pump() moves output into the buffers and reap() records the exit status, and
 * the waiting methods are loops around these two. as_unprivileged() forks as well, but runs a
 * function of the test as another user and sends its result back through a pipe.
 */
#include "tool.h"

#include "scratch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <optional>
#include <stdexcept>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <termios.h>
#include <thread>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

#ifndef LIST_ITEM_DEFAULT_EXE
#error "LIST_ITEM_DEFAULT_EXE must name the built tool"
#endif

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// However slow the runner, no test may hang on a tool that never ends.
constexpr std::chrono::seconds hard_limit{120};

// An unset variable and an empty one look the same to callers.
std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The words to execute, before any arguments. The runner setting is split at white space, so "a b"
// with no LIST_ITEM_EXE gives "a", "b" and the default tool; LIST_ITEM_EXE stays one word, even
// with spaces in it.
std::vector<std::string> command(bool native) {
    if (native) return {LIST_ITEM_DEFAULT_EXE};
    std::vector<std::string> words;
    std::istringstream runner(setting("LIST_ITEM_RUNNER"));
    for (std::string word; runner >> word;) words.push_back(word);
    std::string exe = setting("LIST_ITEM_EXE");
    words.push_back(exe.empty() ? LIST_ITEM_DEFAULT_EXE : exe);
    return words;
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The unprivileged user for good, in a forked child: the groups go first,
// as they cannot change once the user has. False where that cannot be done.
bool become_unprivileged() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(unprivileged_id) == 0 &&
           ::setuid(unprivileged_id) == 0;
}

}  // namespace

bool runs_natively() { return setting("LIST_ITEM_RUNNER").empty(); }

std::filesystem::path built_tool() { return LIST_ITEM_DEFAULT_EXE; }

// The whole commands are compared, so a runner in front of the default tool counts as another
// build too.
bool tests_another_build() { return command(false) != command(true); }

std::string console_text(std::string_view lf_text) {
    if (setting("LIST_ITEM_CONSOLE_CRLF") != "1") return std::string(lf_text);
    return with_crlf(lf_text);
}

// Only a failure on the parent's side throws. A child that cannot be set up as asked ends with
// 125, with 126 if it cannot enter the folder and with 127 if the tool cannot be executed, and the
// caller finds that number in status.
Tool::Tool(const std::filesystem::path& folder, const ToolOptions& options) {
    // Writing to a tool that has already ended must fail the test, not kill it.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words = options.command.empty() ? command(options.native)
                                                              : options.command;
    words.insert(words.end(), options.args.begin(), options.args.end());
    // These pointers lead into the strings of `words`, which must not change or grow from here
    // until the exec.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    int terminal_side = -1;
    if (options.terminal) {
        // On a terminal one descriptor serves as both in and out, which is why other methods
        // compare the two before closing. The tool's errors arrive in output as well.
        out = ::posix_openpt(O_RDWR | O_NOCTTY);
        check(out >= 0 && ::grantpt(out) == 0 && ::unlockpt(out) == 0, "posix_openpt");
        terminal_side = ::open(::ptsname(out), O_RDWR | O_NOCTTY);
        check(terminal_side >= 0, "open terminal");
        // No echo and no output processing: the bytes read are the bytes written.
        termios mode;
        check(::tcgetattr(terminal_side, &mode) == 0, "tcgetattr");
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        check(::tcsetattr(terminal_side, TCSANOW, &mode) == 0, "tcsetattr");
        in = out;
    } else {
        check(::pipe(in_pipe) == 0 && ::pipe(out_pipe) == 0 && ::pipe(err_pipe) == 0, "pipe");
        in = in_pipe[1];
        out = out_pipe[0];
        err = err_pipe[0];
        // Closed before the fork, so the child inherits no read end either and the tool's writes
        // to its output find no reader. The -1 makes pump() skip the stream.
        if (options.gone_reader) {
            ::close(out);
            out = -1;
        }
    }

    pid = ::fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        // setsid comes first because only a session leader without a controlling terminal can take
        // one with TIOCSCTTY.
        if (options.terminal) {
            ::setsid();
            ::ioctl(terminal_side, TIOCSCTTY, 0);
            ::dup2(terminal_side, 0);
            ::dup2(terminal_side, 1);
            ::dup2(terminal_side, 2);
        } else {
            if (options.closed_input) {
                // Reading from here gives the end of input at once, while descriptor 0 itself
                // stays open.
                int null = ::open("/dev/null", O_RDONLY);
                ::dup2(null, 0);
            } else {
                ::dup2(in_pipe[0], 0);
            }
            ::dup2(out_pipe[1], 1);
            ::dup2(err_pipe[1], 2);
        }
        if (!options.output_file.empty()) {
            // Without O_CREAT the file must already exist. It is opened before the change of
            // folder, so a relative path counts from the test's own working directory, and before
            // the mounts below, so a name under /dev means the machine's.
            int file = ::open(options.output_file.c_str(),
                              options.output_read_write ? O_RDWR : O_WRONLY | O_APPEND);
            if (file < 0 || ::dup2(file, 1) < 0) ::_exit(125);
            ::close(file);
        }
        // Placed after the output file has taken over descriptor 1, so that errors go there too,
        // through the same file offset.
        if (options.errors_to_output) ::dup2(1, 2);
        if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
        // A mount namespace of the tool's own, whose mounts the machine
        // never sees.
        if ((options.without_proc || !options.dev.empty() || !options.proc.empty()) &&
            (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
            ::_exit(125);
        if (!options.dev.empty() &&
            ::mount(options.dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(125);
        if (!options.proc.empty() &&
            ::mount(options.proc.c_str(), "/proc", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(125);
        // One unmount may only uncover another /proc beneath it, so the child also checks that
        // nothing is left to see.
        if (options.without_proc &&
            (::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self", F_OK) == 0))
            ::_exit(125);
        // Closing the rest matters for more than tidiness: the child also inherited the writing
        // end of its own input pipe, and while it held that, the tool would never see its input
        // end. The tool's file is opened further down, or it would be closed here.
        if (options.pause_socket >= 0) {
            ::dup2(options.pause_socket, 3);
            ::setenv("LIST_ITEM_PAUSE_FD", "3", 1);
            ::closefrom(4);
        } else {
            ::closefrom(3);
        }
        // The tool starts with the usual signal actions, not the tests' own.
        for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
        if (options.file_size_limit >= 0) {
            // SIGXFSZ keeps its usual action: the tool must turn writing past
            // the limit into an ordinary write error itself.
            ::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Dropped from the bounding set, the capabilities do not come back at exec.
        if (options.keep_file_permissions &&
            (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
             ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
            ::_exit(125);
        // Set in the child alone, so the test's own environment stays as it was. Coming after
        // LIST_ITEM_PAUSE_FD, an entry of that name would win.
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        // Opened while still root: the build folder may be closed to the
        // unprivileged user (a checkout under /root), the binary itself is not.
        int tool_file = options.unprivileged ? ::open(argv[0], O_RDONLY | O_CLOEXEC) : -1;
        // Root's rights end here, so the mounts and the capability drops have to come earlier. A
        // runner is refused because argv[0] would then be the runner, not the tool.
        if (options.unprivileged &&
            (!runs_natively() || tool_file < 0 || !become_unprivileged()))
            ::_exit(125);
        // Entered only after the change of user, so the folder must be open to the user the tool
        // runs as.
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        // Left until last because open() hands out the lowest free number: with 0 closed earlier,
        // the tool's file could have landed on it.
        for (int fd : options.closed) ::close(fd);
        if (tool_file >= 0)
            ::fexecve(tool_file, argv.data(), environ);
        else
            ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent must let go of the child's ends. Its own copy of a writing end would keep pump()
    // from ever reading the end of that stream.
    if (options.terminal) {
        ::close(terminal_side);
    } else {
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
    }
}

Tool::~Tool() {
    // The blocking reap after the kill leaves no zombie behind. A status other than -1 means the
    // process was already collected, and its number may belong to another by now.
    if (status == -1 && pid > 0) {
        ::kill(pid, SIGKILL);
        reap(true);
    }
    for (int fd : {in, out, err})
        if (fd >= 0 && !(fd == in && in == out)) ::close(fd);
}

void Tool::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(in, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // the tool has gone; what it did is checked later
        // write() may take only part of what it is given, so the loop goes on with the remainder.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Tool::close_input() {
    // On a terminal this does nothing, as closing in would cut off the output as well.
    if (in >= 0 && in != out) {
        ::close(in);
        in = -1;
    }
}

// Waits up to `limit` for output and reads at most one buffer from each stream that has some.
// False means that no stream was left open when it was called; a timeout gives true, and so does
// the call that closes the last stream.
bool Tool::pump(std::chrono::milliseconds limit) {
    pollfd fds[2];
    std::string* sinks[2];
    int count = 0;
    for (auto [fd, sink] : {std::pair{out, &output}, std::pair{err, &errors}}) {
        // Closed streams leave no gap: with out gone, err sits at index 0. Hence the sink, not the
        // index, tells below which descriptor ended.
        if (fd < 0) continue;
        fds[count] = {fd, POLLIN, 0};
        sinks[count++] = sink;
    }
    if (count == 0) return false;
    if (::poll(fds, static_cast<nfds_t>(count), static_cast<int>(limit.count())) <= 0)
        return true;
    for (int i = 0; i < count; ++i) {
        // A hang-up without data sets revents too, and the read then reports the end of the
        // stream.
        if (fds[i].revents == 0) continue;
        char buffer[65536];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {  // a terminal reports its end as EIO
            int& fd = sinks[i] == &output ? out : err;
            // On a terminal in is the same descriptor, and its number would go stale with the
            // close.
            if (fd == in) in = -1;
            ::close(fd);
            fd = -1;
        }
    }
    return true;
}

// Collects the exit status at most once; until then status is -1. An exit with 3 gives 3, while a
// death by SIGKILL gives -2 with end_signal 9. Without `block` a tool still running changes
// nothing.
void Tool::reap(bool block) {
    if (status != -1) return;
    int raw = 0;
    if (::waitpid(pid, &raw, block ? 0 : WNOHANG) != pid) return;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -2;
    if (WIFSIGNALED(raw)) end_signal = WTERMSIG(raw);
}

// Searches everything printed so far, so text that came before the call counts, even with a limit
// of zero. Gives up early once all streams have ended.
bool Tool::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (output.find(text) == std::string::npos) {
        if (Clock::now() >= deadline || !pump(std::chrono::milliseconds(20))) break;
    }
    return output.find(text) != std::string::npos;
}

bool Tool::ends_within(std::chrono::milliseconds period) {
    auto deadline = Clock::now() + period;
    while (Clock::now() < deadline) {
        // With no stream left pump() returns at once, and the sleep keeps the loop from spinning
        // until the tool exits.
        if (!pump(std::chrono::milliseconds(20))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reap(false);
        if (status != -1) return true;
    }
    return false;
}

// Reads nothing, so a tool blocked on a full pipe stays blocked. The status is asked for before
// the clock, so a limit of zero still makes one check.
bool Tool::ends_unread_within(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        reap(false);
        if (status != -1) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ends the input, then collects output until the tool has exited and its streams are closed. Past
// hard_limit the tool is killed and the call throws.
void Tool::finish() {
    close_input();
    auto deadline = Clock::now() + hard_limit;
    std::optional<Clock::time_point> ended;
    while (Clock::now() < deadline) {
        bool open = pump(std::chrono::milliseconds(20));
        reap(false);
        if (status != -1 && !ended) ended = Clock::now();
        // A runner's helpers may keep the pipes open after the tool ended.
        if (ended && (!open || Clock::now() - *ended > std::chrono::seconds(2))) return;
    }
    ::kill(pid, SIGKILL);
    // Collected before the throw, so the destructor finds a status and does not kill again.
    reap(true);
    throw std::runtime_error("the tool did not end in time");
}

ToolRun run_tool(const std::filesystem::path& folder, std::string_view input,
                 const ToolOptions& options) {
    Tool tool(folder, options);
    tool.send(input);
    tool.finish();
    return {tool.status, tool.output, tool.errors};
}

// `body` runs in a forked copy of the test: what it does to files lasts, but variables it changes
// keep their old values in the caller. Only its Status comes back.
listitem::Status as_unprivileged(const std::filesystem::path& folder,
                                 const std::function<listitem::Status()>& body) {
    check(::lchown(folder.c_str(), unprivileged_id, unprivileged_id) == 0, "chown");
    // The iterator does not yield the folder itself, hence the separate call above. lchown gives
    // away a link, not what it leads to.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        check(::lchown(entry.path().c_str(), unprivileged_id, unprivileged_id) == 0, "chown");
    int result[2];
    check(::pipe(result) == 0, "pipe");
    pid_t child = ::fork();
    check(child >= 0, "fork");
    if (child == 0) {
        // The child answers with a first byte: 'f' and why it failed, or 'o' for ok.
        ::close(result[0]);
        // The test's own folder may be closed to that user (say, under /root).
        if (::chdir(folder.c_str()) != 0 || !become_unprivileged()) ::_exit(125);
        listitem::Status value = body();
        std::string answer = value.ok() ? "o" : "f" + value.why();
        bool sent = ::write(result[1], answer.data(), answer.size()) ==
                    static_cast<ssize_t>(answer.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(result[1]);
    std::string answer;
    char buffer[256];
    // Read to the end before waiting for the child: an answer longer than the pipe holds would
    // block its write, and each side would wait for the other.
    for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(result[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
        throw std::runtime_error(WIFEXITED(status) && WEXITSTATUS(status) == 125
                                     ? "cannot switch to the unprivileged user"
                                     : "the unprivileged child failed");
    if (answer[0] == 'o') return {};
    // A reason "disk full" travels as "fdisk full" and loses its first letter again here.
    return listitem::Status::failure(answer.substr(1));
}

}  // namespace testing_support
