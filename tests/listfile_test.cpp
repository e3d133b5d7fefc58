// The list file as a shared, protected file: whose it stays, which folders
// take it, which lists are left alone, and what an interrupted run or a
// closed console leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "owners.h"
#include "scratch.h"
#include "small_disk.h"
#include "tool.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing_support::console_text;
using testing_support::run_tool;
using testing_support::names_in;
using testing_support::new_file_mode;
using testing_support::own;
using testing_support::ScratchDir;
using testing_support::SmallDisk;
using testing_support::Tool;
using testing_support::ToolOptions;
using testing_support::unprivileged_id;
namespace fs = std::filesystem;

namespace {

const std::string items =
    "item_begin\tweapon\t1\t[w_none]\tcrystal_type=none\n"
    "item_begin\tweapon\t2\t[w_b]\tcrystal_type=b\n";
const std::string new_list = "weapon\t2\t[w_b]\r\n";
const std::string old_list = "the old list, longer than the new one\r\n";
const std::string done = "- DONE -";

constexpr unsigned other_user = 4321;
constexpr unsigned other_group = 8765;
constexpr unsigned nobody = unprivileged_id;

// The tool runs in work/ of the scratch folder, with TMPDIR set to tmp/.
struct Folders {
    ScratchDir scratch;
    fs::path work = scratch / "work";
    fs::path tmp = scratch / "tmp";
    Folders() {
        fs::create_directory(work);
        fs::create_directory(tmp);
        ::chmod(tmp.c_str(), 01777);
    }
    void write(const std::string& name, const std::string& bytes) const {
        scratch.write("work/" + name, bytes);
    }
    std::string read(const std::string& name) const { return scratch.read("work/" + name); }
};

struct Owner {
    unsigned user, group;
    mode_t mode;
    bool operator==(const Owner&) const = default;
};

Owner owner_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {0, 0, 0};
    return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

std::ostream& operator<<(std::ostream& out, const Owner& owner) {
    return out << owner.user << ":" << owner.group << " mode 0" << std::oct << owner.mode
               << std::dec;
}

struct ListCase {
    const char* name;
    bool unprivileged;  // run as nobody; otherwise as the tests' own user
    bool under_wine;    // means the same for the Windows build under Wine
    void (*make)(const Folders&);
    const char* message;  // after "cannot write weapon.txt: "; nullptr: written
    Owner after;          // of weapon.txt at the end
    const char* other;    // another name in work/ that must keep the old list
};

const ListCase list_cases[] = {
    {"root_keeps_another_users_owner_group_and_mode", false, false,
     [](const Folders& f) {
         f.write("weapon.txt", old_list);
         own(f.work / "weapon.txt", other_user, other_group, 0640);
     },
     nullptr, {other_user, other_group, 0640}, nullptr},
    // Only root may give a file away: nobody writes it in place instead.
    {"shared_group_list_of_another_user_written_in_place", true, false,
     [](const Folders& f) {
         own(f.work, 0, nobody, 0775);
         f.write("weapon.txt", old_list);
         own(f.work / "weapon.txt", other_user, nobody, 0664);
     },
     nullptr, {other_user, nobody, 0664}, nullptr},
    {"folder_without_new_files_uses_the_temporary_folder", true, false,
     [](const Folders& f) {
         f.write("weapon.txt", old_list);
         own(f.work / "weapon.txt", nobody, nobody, 0644);
         own(f.work, 0, 0, 0555);
     },
     nullptr, {nobody, nobody, 0644}, nullptr},
    {"neither_folder_takes_a_new_file", true, false,
     [](const Folders& f) {
         f.write("weapon.txt", old_list);
         own(f.work / "weapon.txt", nobody, nobody, 0644);
         own(f.work, 0, 0, 0555);
         own(f.tmp, 0, 0, 0555);
     },
     "the current folder does not allow new files (Permission denied)", {nobody, nobody, 0644},
     nullptr},
    {"new_list_in_a_folder_without_new_files", true, false,
     [](const Folders& f) { own(f.work, 0, 0, 0555); },
     "the current folder does not allow new files (Permission denied)", {0, 0, 0}, nullptr},
    // Read-only for everyone, root (or an administrator) included.
    {"read_only_list_left_alone", false, true,
     [](const Folders& f) {
         f.write("weapon.txt", old_list);
         if (testing_support::runs_natively()) {
             ::chmod((f.work / "weapon.txt").c_str(), 0444);
         } else {
             // The read-only attribute, set the Windows way.
             std::string command = "cd '" + f.work.string() + "' && " +
                                   std::getenv("LIST_ITEM_RUNNER") + " attrib +r weapon.txt";
             ASSERT_EQ(std::system(command.c_str()), 0) << command;
         }
     },
     "the file is read-only", {::geteuid(), ::getegid(), 0444}, nullptr},
    // (In the list owner's team folder: one of another group elsewhere is
    // refused by the trust rule before the system's say.)
    {"list_of_another_user_left_alone", true, false,
     [](const Folders& f) {
         own(f.work, other_user, nobody, 0775);
         f.write("weapon.txt", old_list);
         own(f.work / "weapon.txt", other_user, other_group, 0644);
     },
     "Permission denied", {other_user, other_group, 0644}, nullptr},
    // A copy in place would write into the file's other name too: the
    // name is replaced instead, and becomes the user's own, with what a new
    // file of the user's gets, nothing of the other user's mode.
    {"hard_link_replaced_other_name_untouched", true, false,
     [](const Folders& f) {
         own(f.work, 0, nobody, 0775);
         f.write("other.txt", old_list);
         own(f.work / "other.txt", other_user, nobody, 0664);
         fs::create_hard_link(f.work / "other.txt", f.work / "weapon.txt");
     },
     nullptr, {nobody, nobody, new_file_mode()}, "other.txt"},
    // The user is not in the list's group: the new file's group (the
    // user's) gets none of the rights the old group had, nor do others get
    // the old "other" bits. (The list's owner's team folder: a list of
    // another group is refused in any other.)
    {"hard_link_whose_group_cannot_be_kept_loses_the_group_rights", true, false,
     [](const Folders& f) {
         own(f.work, other_user, nobody, 0775);
         f.write("other.txt", old_list);
         own(f.work / "other.txt", other_user, other_group, 0666);
         fs::create_hard_link(f.work / "other.txt", f.work / "weapon.txt");
     },
     nullptr, {nobody, nobody, new_file_mode()}, "other.txt"},
    // The link gives nothing of its target: a new file of the user's own.
    {"symbolic_link_replaced_its_target_untouched", false, false,
     [](const Folders& f) {
         f.write("other.txt", old_list);
         own(f.work / "other.txt", other_user, other_group, 0640);
         fs::create_symlink("other.txt", f.work / "weapon.txt");
     },
     nullptr, {0, 0, new_file_mode()}, "other.txt"},
};

class ListFiles : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListFiles, OwnerProtectionAndWhatIsLeft) {
    const ListCase& c = GetParam();
    bool wine = !testing_support::runs_natively();
    if (wine && !c.under_wine) GTEST_SKIP() << "owners and folder permissions of the POSIX build";
    if (::geteuid() != 0 && !c.under_wine) GTEST_SKIP() << "needs root to set owners";
    Folders f;
    f.write("itemdata.txt", items);
    c.make(f);
    std::set<std::string> before = names_in(f.work);
    before.insert("weapon.txt");
    ToolOptions options;
    options.unprivileged = c.unprivileged;
    // The Windows build takes its temporary folder from Windows' own settings.
    if (!wine) options.env = {{"TMPDIR", f.tmp.string()}};

    auto run = run_tool(f.work, "1\n4\n\n", options);
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";

    if (c.message) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, console_text("cannot write weapon.txt: "s + c.message + "\n" +
                                           std::string(testing_support::enter_closes)));
        EXPECT_EQ(run.output.find(done), std::string::npos);
        if (fs::exists(f.work / "weapon.txt")) { EXPECT_EQ(f.read("weapon.txt"), old_list); }
    } else {
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_NE(run.output.find(done), std::string::npos);
        EXPECT_EQ(f.read("weapon.txt"), new_list);
        EXPECT_FALSE(fs::is_symlink(f.work / "weapon.txt"));
    }
    if (c.other) { EXPECT_EQ(f.read(c.other), old_list); }
    if (!wine && fs::exists(f.work / "weapon.txt")) { EXPECT_EQ(owner_of(f.work / "weapon.txt"), c.after); }
    if (c.message && !fs::exists(f.work / "weapon.txt")) before.erase("weapon.txt");
    EXPECT_EQ(names_in(f.work), before) << "no temporary file is left";
    if (!wine) {
        EXPECT_EQ(names_in(f.tmp), std::set<std::string>{}) << "nor in the temporary folder";
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, ListFiles, ::testing::ValuesIn(list_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy in place onto a disk without room for the new list: the room is
// asked for first, so the run fails before the list file is touched, and
// the temporary file goes.
TEST(CopyInPlace, FullDiskFailsBeforeTheListIsTouched) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "owners and a small disk of the POSIX build";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for a small disk and owners";
    ScratchDir scratch;
    SmallDisk disk(scratch / "disk", 1 << 20);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why_not << ")";
    fs::path tmp = scratch / "tmp";
    fs::create_directory(tmp);
    own(tmp, 0, 0, 01777);
    std::string input;
    for (int i = 0; input.size() < 300000; ++i)
        input += "item_begin\tweapon\t" + std::to_string(i) + "\t[a_weapon_with_a_long_name]\n";
    scratch.write("disk/itemdata.txt", input);
    scratch.write("disk/weapon.txt", old_list);
    own(disk.path / "weapon.txt", nobody, nobody, 0644);
    // Leave 64 KiB, far less than the new list needs, and no new files.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(disk.path.c_str(), &space), 0);
    std::size_t free_bytes = static_cast<std::size_t>(space.f_bavail) * space.f_frsize;
    ASSERT_GT(free_bytes, std::size_t{128 << 10});
    scratch.write("disk/filler", std::string(free_bytes - (64 << 10), 'f'));
    own(disk.path, 0, 0, 0555);

    ToolOptions options;
    options.unprivileged = true;
    options.env = {{"TMPDIR", tmp.string()}};
    auto run = run_tool(disk.path, "1\n0\n\n", options);
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "cannot write weapon.txt: "s + std::strerror(ENOSPC) + "\n" +
                              std::string(testing_support::enter_closes));
    EXPECT_EQ(scratch.read("disk/weapon.txt"), old_list);
    EXPECT_EQ(names_in(tmp), std::set<std::string>{}) << "the temporary file goes";
    EXPECT_EQ(owner_of(disk.path / "weapon.txt"), (Owner{nobody, nobody, 0644}));
    EXPECT_EQ(names_in(disk.path), (std::set<std::string>{"itemdata.txt", "weapon.txt", "filler"}));
}

// An interrupt while a large list is being written: the old list stays,
// its temporary file goes, and the tool ends as that signal ends it.
class Interrupted : public ::testing::TestWithParam<int> {};

TEST_P(Interrupted, LeavesTheOldListAndNoTemporaryFile) {
    const int signal = GetParam();
    // Wine turns SIGINT into the console's Ctrl-C event, and ends the
    // process at once for the others, which Windows does not have.
    const bool wine = !testing_support::runs_natively();
    if (wine && signal != SIGINT) GTEST_SKIP() << "no such event on Windows";
    std::string input;
    for (int i = 0; input.size() < (24 << 20); ++i)
        input += "item_begin\tweapon\t" + std::to_string(i) + "\t[" + std::string(200, 'n') +
                 "]\tcrystal_type=a\n";
    ScratchDir dir;
    dir.write("itemdata.txt", input);
    dir.write("weapon.txt", old_list);

    auto temporary_size = [&]() -> std::uintmax_t {
        for (const auto& entry : fs::directory_iterator(dir.path)) {
            std::error_code gone;
            std::uintmax_t size = fs::file_size(entry.path(), gone);
            if (!gone && entry.path().filename().string().rfind(".weapon.txt.", 0) == 0) return size;
        }
        return 0;
    };
    Tool tool(dir.path);
    tool.send("1\n0\n");
    auto give_up = std::chrono::steady_clock::now() + 60s;
    while (temporary_size() < (1 << 20) && !tool.ends_within(0ms) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(100us);
    ASSERT_EQ(tool.status, -1) << "the tool ended before the list was part written";
    ::kill(tool.pid, signal);
    tool.finish();

    if (!wine) {
        EXPECT_EQ(tool.end_signal, signal);
    }
    EXPECT_EQ(dir.read("weapon.txt"), old_list);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"itemdata.txt", "weapon.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A signal while the list is copied to an output that does not read it
// (the pipe full) ends the run at once, as it ends any program: the list
// there is cut short, as `cat` would leave it, and nothing is left behind.
// Signals wait only while lists are swapped or copied in place.
class SignalWhileOutputBlocks : public ::testing::TestWithParam<const char*> {};

TEST_P(SignalWhileOutputBlocks, EndsTheRunAtOnce) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "signals and pipes of the tool's own process";
    const bool named_pipe = GetParam() == "named_pipe"s;
    std::string input;
    for (int i = 0; input.size() < (1 << 20); ++i)
        input += "item_begin\tweapon\t" + std::to_string(i) + "\t[w]\n";
    ScratchDir dir, temp;
    dir.write("itemdata.txt", input);
    int reader = -1;
    if (named_pipe) {
        ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0600), 0);
        reader = ::open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    }
    ToolOptions options;
    options.args = {"-k", "weapon", "-o", named_pipe ? "out" : "-"};
    options.closed_input = true;
    options.env = {{"TMPDIR", temp.path.string()}};
    Tool tool(dir.path, options);
    // Blocked in the copy once the pipe is full: then the signal is sent.
    const int pipe = named_pipe ? reader : tool.out;
    const int capacity = ::fcntl(pipe, F_GETPIPE_SZ);
    int queued = 0;
    for (int look = 0; look < 3000 && ::ioctl(pipe, FIONREAD, &queued) == 0 && queued < capacity;
         ++look)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(queued, capacity) << "the tool never filled the pipe";
    ::kill(tool.pid, SIGTERM);
    EXPECT_TRUE(tool.ends_unread_within(60s)) << "the signal waits for a reader";
    if (reader >= 0) ::close(reader);
    tool.finish();
    EXPECT_EQ(tool.end_signal, SIGTERM);
    EXPECT_EQ(temp.names(), std::set<std::string>{}) << "left behind";
    EXPECT_EQ(dir.names(), (named_pipe ? std::set<std::string>{"itemdata.txt", "out"}
                                       : std::set<std::string>{"itemdata.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, SignalWhileOutputBlocks,
                         ::testing::Values("standard_output", "named_pipe"),
                         [](const auto& info) { return std::string(info.param); });

// The temporary file of a list that is not in the list's folder (standard
// output's, a device's, a copy in place's in TMPDIR) cannot be written: the
// message says so, and where, for the list's own place may be fine.
struct ElsewhereCase {
    const char* name;
    const char* output;  // -o; nullptr: beside the data file, copied in place
    const char* shown;
};

const ElsewhereCase elsewhere_cases[] = {
    {"standard_output", "-", "standard output"},
    {"dev_null", "/dev/null", "/dev/null"},
    {"copy_in_place", nullptr, "weapon.txt"},
};

class FullTemporaryFolder : public ::testing::TestWithParam<ElsewhereCase> {};

TEST_P(FullTemporaryFolder, IsNamedInTheMessage) {
    const ElsewhereCase& c = GetParam();
    if (!testing_support::runs_natively()) GTEST_SKIP() << "TMPDIR of the POSIX build";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for a small disk";
    Folders f;
    SmallDisk disk(f.scratch / "disk", 1 << 20);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why_not << ")";
    f.write("itemdata.txt", items);
    struct statvfs space {};
    ASSERT_EQ(::statvfs(disk.path.c_str(), &space), 0);
    f.scratch.write("disk/filler",
                    std::string(static_cast<std::size_t>(space.f_bavail) * space.f_frsize, 'f'));
    ToolOptions options;
    options.args = {"-k", "weapon", "-g", "b"};
    if (c.output) options.args.insert(options.args.end(), {"-o", c.output});
    options.closed_input = true;
    options.env = {{"TMPDIR", disk.path.string()}};
    if (!c.output) {
        // nobody's list in a folder without new files: its temporary file
        // goes to TMPDIR.
        f.write("weapon.txt", old_list);
        own(f.work / "weapon.txt", nobody, nobody, 0644);
        own(f.work, 0, 0, 0555);
        options.unprivileged = true;
    }
    auto run = run_tool(f.work, "", options);
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "list-item: cannot write "s + c.shown + ": cannot write its temporary file in " +
                              disk.path.string() + "/: " + std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(names_in(disk.path), std::set<std::string>{"filler"}) << "left behind";
    if (!c.output) { EXPECT_EQ(f.read("weapon.txt"), old_list); }
}

INSTANTIATE_TEST_SUITE_P(Lists, FullTemporaryFolder, ::testing::ValuesIn(elsewhere_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// `list-item | true` and `list-item | head -c 100`: the console is gone, or
// goes part way, and the list is written all the same.
struct ClosedConsole {
    const char* name;
    const char* close_after;  // close standard output once this is shown; "": at once
};

class ConsoleClosed : public ::testing::TestWithParam<ClosedConsole> {};

TEST_P(ConsoleClosed, ListIsWrittenAndStatusIsZero) {
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    std::string_view shown = GetParam().close_after;
    ToolOptions options;
    options.gone_reader = shown.empty();
    Tool tool(dir.path, options);
    if (!shown.empty()) {
        ASSERT_TRUE(tool.wait_for_output(shown, 60s)) << tool.output;
        ::close(tool.out);
        tool.out = -1;
    }
    tool.send("1\n4\n\n");
    tool.finish();
    EXPECT_EQ(tool.status, 0) << "ended by signal " << tool.end_signal;
    EXPECT_EQ(dir.read("weapon.txt"), new_list);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"itemdata.txt", "weapon.txt"}));
}

const ClosedConsole closed_consoles[] = {{"before_the_menu", ""}, {"after_the_sort_menu", "Sort: "}};

INSTANTIATE_TEST_SUITE_P(Console, ConsoleClosed, ::testing::ValuesIn(closed_consoles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
