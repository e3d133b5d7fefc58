// Every file-layer system call of a run failed once, in turn, by the
// system call tracer's fault injection, as storage code is tested: whatever
// fails, the status says what is on the disk. Status 0: every list new and
// no file left anywhere; status 1: every list as it was, or named in the
// message as new or part written (with the file that holds the complete
// list), and every file left named; any other end, a crash or a hang fails.
// And what shows only at a power cut, the order of the flushes, renames and
// removals, read from the tracer's log of a run.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "five_lists.h"
#include "owners.h"
#include "scratch.h"
#include "tool.h"

using namespace std::string_literals;
using testing_support::all_kinds;
using testing_support::list_names;
using testing_support::names_in;
using testing_support::old_list_of;
using testing_support::own;
using testing_support::ScratchDir;
using testing_support::Tool;
using testing_support::ToolOptions;
using testing_support::unprivileged_id;
namespace fs = std::filesystem;

namespace {

constexpr unsigned nobody = unprivileged_id;
constexpr unsigned other_user = 4321;
constexpr unsigned other_group = 4331;

// Sanitized builds: their run-time library makes calls of its own, and
// reads /proc of the tool it is in.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer);
#else
constexpr bool sanitized = false;
#endif

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The tracer by its full path, or "" where there is none.
std::string tracer() {
    for (const char* path : {"/usr/bin/strace", "/bin/strace"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

// Why the tracer cannot trace the tool here, or "" where it can.
std::string why_untraceable() {
    if (!testing_support::runs_natively() || testing_support::tests_another_build())
        return "traces the native build's own process, not a runner's";
    if (sanitized) return "the sanitizers' run-time makes calls of its own";
    return {};
}

// The calls that are no file's: the process, its memory, its signals.
const std::set<std::string> not_files = {
    "execve", "brk", "mmap", "munmap", "mremap", "mprotect", "madvise", "arch_prctl",
    "set_tid_address", "set_robust_list", "rseq", "prlimit64", "getrandom", "exit_group",
    "exit", "rt_sigprocmask", "rt_sigaction", "rt_sigreturn", "kill", "tgkill", "getpid",
    "gettid", "getuid", "geteuid", "getgid", "getegid", "clone", "clone3", "futex",
    "sched_getaffinity", "sched_yield", "clock_gettime", "clock_nanosleep", "nanosleep",
    "sysinfo", "uname", "readlink"};

// One run's folders and what it is asked.
struct Layout {
    ScratchDir scratch;
    fs::path work = scratch / "work", tmp = scratch / "tmp";
    fs::path run_in = work;
    // Each list as the messages name it, its path, and its old bytes (none:
    // no list there before).
    struct List {
        std::string shown;
        fs::path path;
        std::optional<std::string> old;
    };
    std::vector<List> lists;
    std::vector<fs::path> watched;   // folders where nothing may be left unnamed
    std::set<fs::path> fixtures;     // what belongs there before and after
    std::map<fs::path, std::string> fixture_state;  // and what each is, once made
    enum class Output { none, standard, pipe } output = Output::none;
    int pipe_reader = -1;
    ToolOptions options;

    Layout() {
        fs::create_directory(work);
        fs::create_directory(tmp);
        ::chmod(tmp.c_str(), 01777);
        ::chmod(scratch.path.c_str(), 0755);
        watched = {work, tmp};
        options.closed_input = true;
        options.env = {{"TMPDIR", tmp.string()}};
        // A copy of the tool that the unprivileged user may run too.
        fs::copy_file(testing_support::built_tool(), scratch / "list-item");
        ::chmod((scratch / "list-item").c_str(), 0755);
    }
    ~Layout() {
        if (pipe_reader >= 0) ::close(pipe_reader);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    void data_in(const fs::path& folder) {
        write_file(folder / "itemdata.txt", all_kinds);
        fixtures.insert(folder / "itemdata.txt");
    }
    void list(const std::string& shown, const fs::path& path, bool old) {
        if (old) write_file(path, old_list_of(path.filename().string()));
        lists.push_back({shown, path,
                         old ? std::optional(old_list_of(path.filename().string())) : std::nullopt});
    }
};

// What is at a name: a link and its target, a pipe, a file and its bytes.
std::string what_is_at(const fs::path& path) {
    std::error_code none;
    const auto status = fs::symlink_status(path, none);
    if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path, none).string();
    if (fs::is_fifo(status)) return "pipe";
    if (fs::is_regular_file(status)) return "file: " + read_file(path);
    return fs::exists(status) ? "something" : "nothing";
}

// The runs: each file-layer route, with and without lists before.
struct RunCase {
    const char* name;
    bool needs_root;
    void (*make)(Layout&);
};

const RunCase run_cases[] = {
    {"all_beside_old_lists", false,
     [](Layout& l) {
         l.data_in(l.work);
         for (const char* name : list_names) l.list(name, l.work / name, true);
         l.options.args = {"-k", "all"};
     }},
    {"all_onto_new_names", false,
     [](Layout& l) {
         l.data_in(l.work);
         for (const char* name : list_names) l.list(name, l.work / name, false);
         l.options.args = {"-k", "all"};
     }},
    // The unprivileged user in a team's folder: another member's list is
    // copied in place (its owner cannot be given), the user's own replaced,
    // the others new.
    {"all_into_a_team_folder", true,
     [](Layout& l) {
         l.run_in = l.scratch.path;
         l.data_in(l.scratch.path);
         const fs::path out = l.scratch / "out";
         fs::create_directory(out);
         l.watched.push_back(out);
         for (const char* name : list_names) {
             const bool old = name == "weapon.txt"s || name == "armor.txt"s;
             l.list("out/"s + name, out / name, old);
         }
         own(out / "weapon.txt", other_user, nobody, 0664);
         own(out / "armor.txt", nobody, nobody, 0644);
         own(out, 0, nobody, 0775);
         l.options.unprivileged = true;
         l.options.args = {"-k", "all", "-o", "out/", "itemdata.txt"};
     }},
    // The unprivileged user's lists in a folder that takes no new files:
    // all copied in place from temporary files in TMPDIR, one that may be
    // written but not read among them.
    {"all_in_place_from_the_temporary_folder", true,
     [](Layout& l) {
         l.data_in(l.work);
         for (const char* name : list_names) {
             l.list(name, l.work / name, true);
             own(l.work / name, nobody, nobody, name == "armor.txt"s ? 0200 : 0644);
         }
         own(l.work, 0, 0, 0555);
         l.options.unprivileged = true;
         l.options.args = {"-k", "all"};
     }},
    {"weapon_to_standard_output", false,
     [](Layout& l) {
         l.data_in(l.work);
         l.output = Layout::Output::standard;
         l.options.args = {"-k", "weapon", "-o", "-"};
     }},
    {"weapon_into_a_named_pipe", false,
     [](Layout& l) {
         l.data_in(l.work);
         ASSERT_EQ(::mkfifo((l.work / "out").c_str(), 0600), 0);
         l.fixtures.insert(l.work / "out");
         // Open before the tool, so that its open never waits; the list fits
         // in the pipe.
         l.pipe_reader = ::open((l.work / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         l.output = Layout::Output::pipe;
         l.options.args = {"-k", "weapon", "-o", "out"};
     }},
    // The same pipe through a link of the system's (root's, in a folder
    // only root may write), read and followed step by step.
    {"weapon_into_a_pipe_through_the_systems_link", true,
     [](Layout& l) {
         l.data_in(l.work);
         ASSERT_EQ(::mkfifo((l.work / "out").c_str(), 0600), 0);
         l.fixtures.insert(l.work / "out");
         const fs::path links = l.scratch / "links";
         fs::create_directory(links);
         fs::create_symlink(l.work / "out", links / "out");
         l.watched.push_back(links);
         l.fixtures.insert(links / "out");
         l.pipe_reader = ::open((l.work / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         l.output = Layout::Output::pipe;
         l.options.args = {"-k", "weapon", "-o", (links / "out").string()};
     }},
};

// Makes the run's layout and notes what its fixtures are.
void make(const RunCase& c, Layout& l) {
    c.make(l);
    for (const fs::path& path : l.fixtures) l.fixture_state[path] = what_is_at(path);
}

struct Outcome {
    int status = -1, end_signal = 0;
    std::string output, errors, piped;
};

Outcome run_traced(Layout& l, const std::vector<std::string>& trace) {
    ToolOptions options = l.options;
    options.command = {tracer(), "-f", "-qq"};
    options.command.insert(options.command.end(), trace.begin(), trace.end());
    options.command.push_back((l.scratch / "list-item").string());
    Tool tool(l.run_in, options);
    tool.finish();
    Outcome out{tool.status, tool.end_signal, tool.output, tool.errors, ""};
    if (l.pipe_reader >= 0) {
        char buffer[65536];
        for (ssize_t n; (n = ::read(l.pipe_reader, buffer, sizeof buffer)) > 0;)
            out.piped.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Each file-layer call a run makes, and how often, from one traced run.
std::map<std::string, int> calls_of(Layout& l) {
    const fs::path log = l.tmp / "calls.log";
    Outcome out = run_traced(l, {"-o", log.string()});
    EXPECT_EQ(out.status, 0) << out.errors;
    std::map<std::string, int> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        // "1234 openat(...) = 3": a pid, then the call's name.
        std::istringstream words(line);
        std::string pid, call;
        words >> pid >> call;
        const auto paren = call.find('(');
        if (paren == std::string::npos || paren == 0) continue;
        call.resize(paren);
        if (not_files.count(call) == 0) ++calls[call];
    }
    fs::remove(log);
    return calls;
}

// "a, b and c" back into names.
std::vector<std::string> names_of(std::string text) {
    std::vector<std::string> names;
    if (const auto last = text.rfind(" and "); last != std::string::npos) {
        names.push_back(text.substr(last + 5));
        text.resize(last);
    }
    for (std::size_t at = 0; at <= text.size();) {
        const auto end = std::min(text.find(", ", at), text.size());
        names.insert(names.end() - (names.empty() ? 0 : 1), text.substr(at, end - at));
        at = end + 2;
    }
    return names;
}

enum class Said { nothing, as_it_was, now_new, part_written };

// The last line's word on each list ("weapon.txt and armor.txt are new;
// ..."), or nothing where the last line is no such line.
std::map<std::string, Said> summary_of(const std::string& line) {
    static const std::pair<const char*, Said> endings[] = {
        {" is new", Said::now_new},         {" are new", Said::now_new},
        {" is part written", Said::part_written}, {" are part written", Said::part_written},
        {" is as it was", Said::as_it_was}, {" are as they were", Said::as_it_was}};
    std::map<std::string, Said> said;
    for (std::size_t at = 0; at <= line.size();) {
        const auto end = std::min(line.find("; ", at), line.size());
        const std::string group = line.substr(at, end - at);
        bool known = false;
        for (const auto& [ending, what] : endings) {
            if (!group.ends_with(ending)) continue;
            for (const std::string& name : names_of(group.substr(0, group.size() - std::strlen(ending))))
                said[name] = what;
            known = true;
            break;
        }
        if (!known) return {};
        at = end + 2;
    }
    return said;
}

// The file a message line names after `marker` up to its ")".
std::optional<fs::path> named_after(const std::string& line, const std::string& marker,
                                    const fs::path& from) {
    const auto at = line.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + marker.size();
    const auto end = line.find(')', start);
    return from / line.substr(start, end - start);
}

// What is wrong with what a run left and said, given each list's new bytes;
// empty when the run kept its promise.
std::vector<std::string> broken_promises(const Layout& l, const Outcome& out,
                                         const std::map<std::string, std::string>& new_lists) {
    std::vector<std::string> wrong;
    if (out.end_signal != 0) wrong.push_back("ended by signal " + std::to_string(out.end_signal));
    if (out.status != 0 && out.status != 1) wrong.push_back("status " + std::to_string(out.status));
    if (!wrong.empty()) return wrong;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.errors.size();) {
        const auto end = std::min(out.errors.find('\n', at), out.errors.size());
        std::string line = out.errors.substr(at, end - at);
        if (!line.starts_with("list-item: ")) wrong.push_back("a line without the program: " + line);
        else line.erase(0, 11);
        lines.push_back(line);
        at = end + 1;
    }
    if (out.status == 0 && !out.errors.empty()) wrong.push_back("status 0 with a message");
    if (out.status == 1 && lines.empty()) wrong.push_back("status 1 without a message");
    const std::map<std::string, Said> summary =
        lines.empty() ? std::map<std::string, Said>{} : summary_of(lines.back());
    auto says = [&](const std::string& shown) {
        if (auto it = summary.find(shown); it != summary.end()) return it->second;
        Said said = Said::nothing;
        for (const std::string& line : lines) {
            if (line.find("(the complete list is in ") != std::string::npos &&
                (line.starts_with("cannot write " + shown + ":") ||
                 line.starts_with("cannot put back the old " + shown + ":")))
                return Said::part_written;
            if (line.starts_with("cannot put back the old " + shown + ":") ||
                line.starts_with("cannot remove the new " + shown + ",") ||
                line.find("(" + shown + " is written") != std::string::npos ||
                line.find("; " + shown + " is written)") != std::string::npos)
                said = Said::now_new;
        }
        return said;
    };
    std::set<fs::path> known;
    for (const auto& [path, was] : l.fixture_state) {
        known.insert(path);
        if (what_is_at(path) != was) wrong.push_back(path.string() + " has changed: " + what_is_at(path));
    }
    for (const auto& list : l.lists) {
        known.insert(list.path);
        const std::string& fresh = new_lists.at(list.path.filename().string());
        std::error_code none;
        const bool there = fs::exists(fs::symlink_status(list.path, none));
        const std::optional<std::string> now = there ? std::optional(read_file(list.path)) : std::nullopt;
        const Said said = out.status == 0 ? Said::now_new : says(list.shown);
        const bool as_it_was = now == list.old;
        const bool is_new = now == fresh;
        if (said == Said::now_new && !is_new) wrong.push_back(list.shown + " is said new, but is not");
        if (said == Said::as_it_was && !as_it_was) wrong.push_back(list.shown + " is said as it was, but is not");
        if (said == Said::nothing && !as_it_was)
            wrong.push_back(list.shown + (is_new ? " is new" : " is changed") + ", and nothing says so");
        if (said == Said::part_written) {
            bool kept = false;
            for (const std::string& line : lines)
                if (line.find(list.shown) != std::string::npos)
                    if (auto copy = named_after(line, "(the complete list is in ", l.run_in))
                        kept = kept || read_file(*copy) == fresh;
            if (!kept) wrong.push_back(list.shown + " is part written, and no file named holds its list");
        }
    }
    for (const std::string& line : lines)
        if (auto old = named_after(line, "(the old list is in ", l.run_in); old && !fs::exists(*old))
            wrong.push_back("no such file as the one named: " + line);
    for (const fs::path& folder : l.watched)
        for (const std::string& name : names_in(folder))
            if (known.count(folder / name) == 0 && out.errors.find(name) == std::string::npos)
                wrong.push_back((folder / name).string() + " is left, and nothing names it");
    if (l.output != Layout::Output::none) {
        const std::string& sent = l.output == Layout::Output::standard ? out.output : out.piped;
        const std::string& fresh = new_lists.at("weapon.txt");
        if (out.status == 0 && sent != fresh) wrong.push_back("status 0, and the list did not all arrive");
        if (fresh.compare(0, sent.size(), sent) != 0) wrong.push_back("what arrived is no part of the list");
    }
    return wrong;
}

// The injections to try: each occurrence of each call failed once with
// EIO; writes and room also with ENOSPC, renames and removals with EROFS.
std::vector<std::string> injections_for(const std::map<std::string, int>& calls) {
    std::vector<std::string> all;
    for (const auto& [call, count] : calls) {
        std::vector<const char*> errors = {"EIO"};
        if (call == "write" || call == "fallocate" || call == "pwrite64") errors.push_back("ENOSPC");
        if (call == "renameat2" || call == "unlinkat") errors.push_back("EROFS");
        for (const char* error : errors)
            for (int n = 1; n <= count; ++n)
                all.push_back(call + ":error=" + error + ":when=" + std::to_string(n));
    }
    return all;
}

// Skips a traced case of `c` where it cannot run here; fails it where
// strace is missing.
void require_tracing(const RunCase& c) {
    if (std::string why = why_untraceable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(tracer().empty()) << "strace is not installed (./setup.sh quick installs it)";
    if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
}

class FaultInjection : public ::testing::TestWithParam<RunCase> {};

TEST_P(FaultInjection, EveryCallFailedOnceAndTheStatusSaysWhatIsLeft) {
    const RunCase& c = GetParam();
    require_tracing(c);
    if (IsSkipped() || HasFatalFailure()) return;
    const auto new_lists = testing_support::new_lists_of_all_kinds();
    std::map<std::string, int> calls;
    {
        Layout l;
        make(c, l);
        if (::system((tracer() + " -f -o /dev/null true").c_str()) != 0)
            GTEST_SKIP() << "strace cannot trace here";
        calls = calls_of(l);
        if (HasFailure()) return;
    }
    ASSERT_GT(calls.size(), 5u) << "the traced run made no file calls";
    int runs = 0, broken = 0;
    for (const std::string& injection : injections_for(calls)) {
        Layout l;
        make(c, l);
        const Outcome out = run_traced(l, {"-o", "/dev/null", "--inject=" + injection});
        if (out.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
        ++runs;
        for (const std::string& why : broken_promises(l, out, new_lists)) {
            if (++broken <= 30)
                ADD_FAILURE() << injection << ": " << why << "\n  status " << out.status
                              << ", said:\n" << out.errors;
        }
    }
    std::cout << c.name << ": " << runs << " runs, each failing one call once:";
    for (const auto& [call, count] : calls) std::cout << " " << call << " " << count;
    std::cout << "\n";
    EXPECT_EQ(broken, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultInjection, ::testing::ValuesIn(run_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// From the third swap on nothing can be swapped nor removed (the file
// system turned read-only): each list's state and each file left is said.
TEST(FaultInjection, ReadOnlyFromTheThirdSwapIsToldListByList) {
    if (std::string why = why_untraceable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(tracer().empty()) << "strace is not installed (./setup.sh quick installs it)";
    Layout l;
    make(run_cases[0], l);
    const Outcome out = run_traced(l, {"-o", "/dev/null", "--inject=renameat2:error=EROFS:when=3+",
                                       "--inject=unlinkat:error=EROFS"});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.errors, testing_support::read_only_from_the_third_swap(l.work));
}

// One call of a traced run as the tracer writes it with -y: its name, each
// argument that names a file (a descriptor's path, or a quoted name), and
// its result.
struct Call {
    std::string name;
    std::vector<std::string> files;
    long result = -1;
};

// The calls of a log, in the order they were made. A call cut in two by
// another thread's is never one of those looked for: the commit runs in the
// main thread alone, once the reading threads are done.
std::vector<Call> calls_in(const fs::path& log) {
    std::vector<Call> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("<unfinished") != std::string::npos || line.find("resumed>") != std::string::npos)
            continue;
        // "1234  fsync(3</a/b>)     = 0": a pid, padded, the call, its
        // arguments, and after more padding its result.
        const auto open = line.find('('), equals = line.rfind(" = ");
        const auto start = line.find_first_not_of(' ', line.find(' '));
        if (open == std::string::npos || equals == std::string::npos || start >= open) continue;
        const auto close = line.find_last_not_of(' ', equals);
        if (close == std::string::npos || line[close] != ')' || close < open) continue;
        Call call;
        call.name = line.substr(start, open - start);
        call.result = std::strtol(line.c_str() + equals + 3, nullptr, 10);
        const std::string args = line.substr(open + 1, close - open - 1);
        for (std::size_t at = 0; at < args.size(); ++at) {
            const char close = args[at] == '<' ? '>' : args[at] == '"' ? '"' : '\0';
            if (close == '\0') continue;
            const auto end = args.find(close, at + 1);
            if (end == std::string::npos) break;
            call.files.push_back(args.substr(at + 1, end - at - 1));
            at = end;
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

constexpr std::size_t none = std::string::npos;

// The first call at or after `from` that succeeded, of `name`, whose
// arguments' files satisfy `is`; none where there is no such call.
template <typename Is>
std::size_t find_call(const std::vector<Call>& calls, const std::string& name, Is is,
                      std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i)
        if (calls[i].name == name && calls[i].result == 0 && is(calls[i].files)) return i;
    return none;
}

bool is_temporary_of(const std::string& name, const std::string& list) {
    return name.starts_with("." + list + ".") && name.ends_with(".tmp");
}

// How a run's lists reach their names, and so what must come before what.
enum class Placing {
    renamed,  // each temporary file flushed, renamed to its list's name, the folder flushed after
    copied,   // each list file flushed before its temporary file is removed, that folder flushed after
};

struct OrderCase {
    const char* run;  // one of run_cases
    Placing placing;
};

const OrderCase order_cases[] = {
    {"all_beside_old_lists", Placing::renamed},
    {"all_onto_new_names", Placing::renamed},
    {"all_in_place_from_the_temporary_folder", Placing::copied},
};

// What is out of order for `list` (a name in `work`) in the calls of a run
// whose temporary files are in `tmp`; empty when all is in order.
std::vector<std::string> out_of_order(const std::vector<Call>& calls, Placing placing,
                                      const std::string& list, const fs::path& work,
                                      const fs::path& tmp) {
    std::vector<std::string> wrong;
    if (placing == Placing::renamed) {
        const std::size_t renamed = find_call(calls, "renameat2", [&](const auto& f) {
            return f.size() == 4 && is_temporary_of(f[1], list) && f[3] == list;
        });
        if (renamed == none) return {list + ": no rename of its temporary file to its name"};
        const std::string temporary = (work / calls[renamed].files[1]).string();
        const std::size_t flushed = find_call(calls, "fsync", [&](const auto& f) {
            return f.size() == 1 && f[0] == temporary;
        });
        if (flushed == none || flushed > renamed)
            wrong.push_back(list + ": its temporary file is not flushed before the rename");
        if (find_call(calls, "fsync", [&](const auto& f) { return f == std::vector{work.string()}; },
                      renamed) == none)
            wrong.push_back(list + ": its folder is not flushed after the rename");
        return wrong;
    }
    const std::size_t flushed = find_call(calls, "fsync", [&](const auto& f) {
        return f == std::vector{(work / list).string()};
    });
    const std::size_t removed = find_call(calls, "unlinkat", [&](const auto& f) {
        return f.size() == 2 && f[0] == tmp.string() && is_temporary_of(f[1], list);
    });
    if (flushed == none) return {list + ": the list file is never flushed"};
    if (removed == none) return {list + ": its temporary file is never removed"};
    if (flushed > removed) wrong.push_back(list + ": its temporary file is removed before the list is flushed");
    if (find_call(calls, "fsync", [&](const auto& f) { return f == std::vector{tmp.string()}; },
                  removed) == none)
        wrong.push_back(list + ": the temporary folder is not flushed after the removal");
    return wrong;
}

// Where the system cannot be asked of an open whether the user may write
// it (a kernel without faccessat2, told here by the tracer), the mode
// says it: the owner's bits for a list of the user's own, the group's for
// one of the user's group. Both may be written, one replaced, the other
// copied in place, and the run ends well.
TEST(WithoutAskingAnOpen, TheModeSaysWhoMayWrite) {
    const RunCase asked{"mode_alone", true, nullptr};
    require_tracing(asked);
    if (IsSkipped() || HasFatalFailure()) return;
    Layout l;
    l.data_in(l.work);
    l.list("weapon.txt", l.work / "weapon.txt", true);
    l.list("armor.txt", l.work / "armor.txt", true);
    // Owner, group and the user's own numbers all differ.
    own(l.work / "weapon.txt", nobody, other_group, 0644);
    own(l.work / "armor.txt", other_user, nobody, 0664);
    own(l.work, nobody, nobody, 0755);
    l.options.unprivileged = true;
    l.options.args = {"-k", "all"};
    const fs::path log = l.tmp / "calls.log";
    const Outcome out = run_traced(l, {"-e", "trace=faccessat2", "-e", "inject=faccessat2:error=ENOSYS",
                                       "-o", log.string()});
    if (out.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(out.errors, "");
    EXPECT_NE(read_file(log).find("(INJECTED)"), std::string::npos) << "the system was asked no open";
    const auto lists = testing_support::new_lists_of_all_kinds();
    for (const char* name : {"weapon.txt", "armor.txt"}) {
        EXPECT_EQ(read_file(l.work / name), lists.at(name)) << name;
    }
}

// The lines of a tracer's log that are opens creating a file.
std::vector<std::string> creations_in(const fs::path& log) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("openat(") != std::string::npos && line.find("O_CREAT") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// What only a name guessed by luck would show: every file a run makes is
// made new (O_EXCL: never a file or link another user put at its name
// first), with the rights it is made for: the temporary files of old
// lists and a named scratch file, where the file system takes no unnamed
// one (here the tracer says so of the first), the user's alone.
TEST(NewFiles, AreMadeNewAndTheUsersAloneWhereTheyMustBe) {
    const RunCase asked{"new_files", false, nullptr};
    require_tracing(asked);
    if (IsSkipped() || HasFatalFailure()) return;
    {
        Layout l;
        make(run_cases[0], l);  // all beside old lists
        const fs::path log = l.tmp / "calls.log";
        const Outcome out = run_traced(l, {"-e", "trace=openat", "-o", log.string()});
        ASSERT_EQ(out.status, 0) << out.errors;
        const std::vector<std::string> made = creations_in(log);
        EXPECT_EQ(made.size(), std::size(list_names)) << "a temporary file for each list";
        for (const std::string& line : made) {
            EXPECT_NE(line.find("O_EXCL"), std::string::npos) << line;
            EXPECT_NE(line.find(", 0600)"), std::string::npos) << line;
        }
    }
    Layout l;
    l.data_in(l.work);
    l.output = Layout::Output::standard;
    l.options.args = {"-k", "weapon", "-o", "-"};
    const fs::path log = l.tmp / "calls.log";
    // The run's opens, to find the one of its unnamed file.
    ASSERT_EQ(run_traced(l, {"-e", "trace=openat", "-o", log.string()}).status, 0);
    std::ifstream in(log);
    int opens = 0, unnamed = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("openat(") != std::string::npos) {
            ++opens;
            if (line.find("O_TMPFILE") != std::string::npos && unnamed == 0) unnamed = opens;
        }
    in.close();
    ASSERT_NE(unnamed, 0) << "no unnamed file made";
    const Outcome out = run_traced(l, {"-e", "trace=openat,unlinkat", "-e",
                                       "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed),
                                       "-o", log.string()});
    EXPECT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(out.output, testing_support::new_lists_of_all_kinds().at("weapon.txt"));
    const std::vector<std::string> made = creations_in(log);
    ASSERT_EQ(made.size(), 1u) << "a named scratch file in its place";
    EXPECT_NE(made[0].find("O_EXCL"), std::string::npos) << made[0];
    EXPECT_NE(made[0].find(", 0600)"), std::string::npos) << made[0];
    EXPECT_EQ(names_in(l.tmp), std::set<std::string>{"calls.log"}) << "removed at once";
}

class PowerCut : public ::testing::TestWithParam<OrderCase> {};

// A power cut may keep any of the calls made before it: a rename of a file
// whose bytes are not on the disk yet would leave an empty or part list at
// its name, and a removal before the list file's bytes are would leave
// neither copy whole. So each list's bytes reach the disk before the name
// that makes them the list, and the folder's names after.
TEST_P(PowerCut, EachListIsFlushedBeforeItsNameAndTheFolderAfter) {
    const OrderCase& o = GetParam();
    const RunCase* c = nullptr;
    for (const RunCase& each : run_cases)
        if (each.name == std::string(o.run)) c = &each;
    ASSERT_NE(c, nullptr) << o.run;
    require_tracing(*c);
    if (IsSkipped() || HasFatalFailure()) return;
    Layout l;
    make(*c, l);
    if (::system((tracer() + " -f -o /dev/null true").c_str()) != 0)
        GTEST_SKIP() << "strace cannot trace here";
    // Where the tracer, run as the unprivileged user too, may write.
    const fs::path log = l.tmp / "calls.log";
    const Outcome out = run_traced(l, {"-y", "-e", "trace=fsync,fdatasync,renameat2,rename,renameat,openat,unlinkat",
                                       "-o", log.string()});
    if (out.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    ASSERT_EQ(out.status, 0) << out.errors;
    const std::vector<Call> calls = calls_in(log);
    ASSERT_FALSE(calls.empty()) << "the traced run made no such calls";
    for (const auto& list : l.lists)
        for (const std::string& why : out_of_order(calls, o.placing, list.path.filename().string(),
                                                   l.work, l.tmp))
            ADD_FAILURE() << why;
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCut, ::testing::ValuesIn(order_cases),
                         [](const auto& info) { return std::string(info.param.run); });

// A data file large enough to be read in parts has each list's later parts
// appended to it. Where the system cannot copy between the two files
// itself (another file system, an older kernel: EXDEV, EINVAL, ENOSYS,
// EOPNOTSUPP at the first try), the part goes through a buffer, whole:
// every list as a run where it can.
class NoSystemCopy : public ::testing::TestWithParam<const char*> {};

TEST_P(NoSystemCopy, APartGoesThroughABufferWhole) {
    require_tracing(run_cases[0]);
    if (IsSkipped() || HasFatalFailure()) return;
    // Past the size from which a file is read in parts.
    std::string big;
    while (big.size() < (std::size_t{9} << 20)) big += all_kinds;
    std::map<std::string, std::string> lists[2];
    for (int injected = 0; injected < 2; ++injected) {
        Layout l;
        make(run_cases[0], l);
        write_file(l.work / "itemdata.txt", big);
        std::vector<std::string> trace = {"-e", "trace=copy_file_range", "-o", "/dev/null"};
        if (injected) trace.push_back("--inject=copy_file_range:error="s + GetParam());
        const Outcome out = run_traced(l, trace);
        ASSERT_EQ(out.status, 0) << out.errors;
        EXPECT_EQ(out.errors, "");
        for (const auto& list : l.lists) lists[injected][list.shown] = read_file(list.path);
    }
    EXPECT_EQ(lists[1], lists[0]);
}

INSTANTIATE_TEST_SUITE_P(Parts, NoSystemCopy,
                         ::testing::Values("EXDEV", "EINVAL", "ENOSYS", "EOPNOTSUPP"),
                         [](const auto& info) { return std::string(info.param); });

// What went out of weapon.txt's name at the exchange cannot even be looked
// at (no descriptor left): it is swapped back, every list stays old, and
// the message gives the system's reason, not a replacement nobody made.
TEST(FaultInjection, WhatWentOutThatCannotBeLookedAtIsToldByItsReason) {
    if (std::string why = why_untraceable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(tracer().empty()) << "strace is not installed (./setup.sh quick installs it)";
    Layout l;
    make(run_cases[0], l);
    // The main thread's opens up to the first after weapon.txt's exchange,
    // counted from one traced run: the tracer counts each thread's calls.
    const fs::path log = l.tmp / "calls.log";
    Outcome out = run_traced(l, {"-y", "-e", "trace=openat,renameat2", "-o", log.string()});
    ASSERT_EQ(out.status, 0) << out.errors;
    std::ifstream in(log);
    std::string main_pid, line;
    int opens = 0, target = 0;
    bool exchanged = false;
    while (target == 0 && std::getline(in, line)) {
        std::istringstream words(line);
        std::string pid;
        words >> pid;
        if (main_pid.empty()) main_pid = pid;
        if (pid != main_pid) continue;
        if (line.find("RENAME_EXCHANGE") != std::string::npos &&
            line.find("\"weapon.txt\"") != std::string::npos)
            exchanged = true;
        if (line.find(" openat(") == std::string::npos) continue;
        ++opens;
        if (exchanged) target = opens;
    }
    ASSERT_NE(target, 0) << "no open after weapon.txt's exchange";
    for (const auto& list : l.lists) write_file(list.path, old_list_of(list.path.filename().string()));
    out = run_traced(l, {"-e", "trace=openat",
                         "--inject=openat:error=EMFILE:when=" + std::to_string(target), "-o",
                         "/dev/null"});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.errors, "list-item: cannot write weapon.txt: Too many open files\n");
    for (const auto& list : l.lists)
        EXPECT_EQ(read_file(list.path), old_list_of(list.path.filename().string())) << list.path;
}

}  // namespace
