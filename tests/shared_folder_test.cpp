// The list file in a folder another user can write: that user swaps names
// under a run at each of the file layer's pause points (a test build's), and
// the run never writes or reads outside its folder, never waits, and never
// gives a file more permission; plus links, ACLs, limits and the all-or-none
// of -k all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <vector>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "five_lists.h"
#include "itemgen.h"
#include "owners.h"
#include "scratch.h"
#include "scratch_dev.h"
#include "small_disk.h"
#include "tool.h"

using namespace std::string_literals;
using testing_support::all_kinds;
using testing_support::list_names;
using testing_support::names_in;
using testing_support::new_lists_of_all_kinds;
using testing_support::write_old_lists;
using testing_support::new_file_mode;
using testing_support::own;
using testing_support::ScratchDev;
using testing_support::ScratchDir;
using testing_support::SmallDisk;
using testing_support::Tool;
using testing_support::ToolOptions;
using testing_support::unprivileged_id;
namespace fs = std::filesystem;

namespace {

constexpr unsigned nobody = unprivileged_id;
constexpr unsigned other_user = 4321;
// Never the same number as a user: a slip that takes an owner for a group,
// or a group for an owner, fails a case.
constexpr unsigned other_group = 4331;

const std::string items =
    "item_begin\tweapon\t1\t[w_none]\tcrystal_type=none\n"
    "item_begin\tweapon\t2\t[w_b]\tcrystal_type=b\n";
const std::string new_list = "weapon\t1\t[w_none]\r\nweapon\t2\t[w_b]\r\n";
const std::string old_list = "the old list\r\n";
const std::string secret = "only its owner may read this\n";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// What a file is: its owner, group, mode and bytes (a link: its target).
struct FileState {
    unsigned user, group;
    mode_t mode;
    std::string content;
    bool operator==(const FileState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileState& f) {
    return out << f.user << ":" << f.group << " 0" << std::oct << f.mode << std::dec << " \""
               << f.content << "\"";
}

std::map<std::string, FileState> snapshot(const fs::path& dir) {
    std::map<std::string, FileState> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        FileState state{st.st_uid, st.st_gid, st.st_mode & 07777, ""};
        if (S_ISLNK(st.st_mode)) {
            state.content = fs::read_symlink(entry.path()).string();
        } else if (S_ISREG(st.st_mode)) {
            state.content = read_file(entry.path());
        }
        files[fs::relative(entry.path(), dir).string()] = state;
    }
    return files;
}

bool pauses_built() {
#ifdef LIST_ITEM_TEST_PAUSES
    return testing_support::runs_natively() && !testing_support::tests_another_build();
#else
    return false;
#endif
}

// The test's end of the tool's pause points: each stop is answered, after
// `act` has run at the one named.
struct PauseLine {
    int test_side = -1, tool_side = -1;
    PauseLine() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
            test_side = pair[0];
            tool_side = pair[1];
        }
    }
    ~PauseLine() {
        for (int fd : {test_side, tool_side})
            if (fd >= 0) ::close(fd);
    }
    PauseLine(const PauseLine&) = delete;
    PauseLine& operator=(const PauseLine&) = delete;

    // The next stop, "point name"; nullopt once the tool has gone. A tool
    // that neither stops nor ends is one that hangs: the test fails.
    std::optional<std::string> next() {
        std::string line;
        char c = 0;
        for (;;) {
            pollfd wait{test_side, POLLIN, 0};
            if (::poll(&wait, 1, 60000) != 1) {
                ADD_FAILURE() << "the tool neither stops nor ends: it waits on something";
                return std::nullopt;
            }
            if (::read(test_side, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
    }
    // A tool killed at the stop has no one to read the answer.
    void answer(const std::string& text) {
        std::string line = text + "\n";
        ssize_t sent = ::send(test_side, line.data(), line.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EPIPE) return;
        ASSERT_EQ(sent, static_cast<ssize_t>(line.size()));
    }
};

// The tool stopped at a pause point, for the test's `act` to look at, and
// the signal that ended it, if one did.
pid_t paused_tool = -1;
int paused_end_signal = 0;

// Runs the tool with `options`, stopping at every pause point ("point
// name"), each answered with what `answer` returns for it ("go", "fail
// <errno>" or "oom").
testing_support::ToolRun run_answering(const fs::path& folder, ToolOptions options,
                                       const std::function<std::string(const std::string&)>& answer) {
    PauseLine line;
    options.pause_socket = line.tool_side;
    options.closed_input = true;
    Tool tool(folder, options);
    paused_tool = tool.pid;
    ::close(line.tool_side);
    line.tool_side = -1;
    while (auto point = line.next()) line.answer(answer(*point));
    tool.finish();
    paused_end_signal = tool.end_signal;
    return {tool.status, tool.output, tool.errors};
}

// The same, where only the first stop named `stop` runs `act` and is
// answered with what it returns; the others go on.
testing_support::ToolRun run_with_pauses(const fs::path& folder, ToolOptions options,
                                         const std::string& stop,
                                         const std::function<std::string()>& act,
                                         std::set<std::string>* seen = nullptr) {
    bool acted = false;
    auto run = run_answering(folder, std::move(options), [&](const std::string& point) {
        if (seen) seen->insert(point);
        if (acted || point != stop) return "go"s;
        acted = true;
        return act();
    });
    // 125: the run could not be set up as asked (the test skips it).
    if (run.status != 125) {
        EXPECT_TRUE(acted) << "the run never stopped at " << stop;
    }
    return run;
}

// The shared folder work/, the user's private folder outside/ beside it.
struct SharedFolder {
    ScratchDir scratch;
    fs::path work = scratch / "work";
    fs::path outside = scratch / "outside";
    SharedFolder() {
        fs::create_directory(work);
        fs::create_directory(outside);
        scratch.write("work/itemdata.txt", items);
        scratch.write("outside/secret.txt", secret);
        scratch.write("outside/weapon.txt", "a list in the private folder\r\n");
        scratch.write("outside/itemdata.txt", "item_begin\tweapon\t9\t[other]\n");
    }
    std::string read(const std::string& name) const { return scratch.read(name); }
};

// What the other user does.
enum class Swap {
    list_for_link,       // the list's name becomes a link to the private file
    list_for_fifo,       // the list's name becomes a FIFO
    folder_for_link,     // the folder's name becomes a link to the private folder
    temporary_for_link,  // the temporary file's name becomes a link to the private file
    list_for_new_file,   // the list is removed and a new file of the other user's made there
    // the same, the new file in the runner's group: still another user's
    list_for_new_file_in_the_runners_group,
    free_name_taken,     // a file of the other user's made at the list's name, free till then
    temporary_for_link_to_itself,  // the temporary file moved, and a link to it at its name
    // the temporary file moved, and a hard link to the runner's private
    // file at its name: a file of the runner's, but not the run's
    temporary_for_hard_link,
};

// Whether a file is moved from its name (renamed, or exchanged with
// another) from now on, even where it is put back: another user's file is
// never the run's to move, however it comes out.
struct MoveWatch {
    int fd = -1;
    // `link_itself`: a link at `file` is watched, not what it leads to.
    explicit MoveWatch(const fs::path& file, bool link_itself = false)
        : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd, 0) << std::strerror(errno);
        const std::uint32_t mask = IN_MOVE_SELF | (link_itself ? IN_DONT_FOLLOW : 0);
        if (fd >= 0) { EXPECT_GE(::inotify_add_watch(fd, file.c_str(), mask), 0) << file; }
    }
    ~MoveWatch() {
        if (fd >= 0) ::close(fd);
    }
    MoveWatch(const MoveWatch&) = delete;
    MoveWatch& operator=(const MoveWatch&) = delete;
    bool moved() const {
        alignas(inotify_event) char events[4096];
        return fd >= 0 && ::read(fd, events, sizeof events) > 0;
    }
};

// Whether the paused tool has `path` open (a file removed since included).
bool tool_holds(const fs::path& path) {
    fs::path fds = "/proc/" + std::to_string(paused_tool) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        std::string target = fs::read_symlink(entry.path(), error).string();
        if (target == path.string() || target == path.string() + " (deleted)") return true;
    }
    return false;
}

void swap(const SharedFolder& f, Swap what) {
    switch (what) {
        case Swap::list_for_link:
            fs::rename(f.work / "weapon.txt", f.work / "weapon.moved");
            fs::create_symlink(f.outside / "secret.txt", f.work / "weapon.txt");
            break;
        case Swap::list_for_fifo:
            fs::rename(f.work / "weapon.txt", f.work / "weapon.moved");
            ASSERT_EQ(::mkfifo((f.work / "weapon.txt").c_str(), 0666), 0);
            break;
        case Swap::folder_for_link:
            fs::rename(f.work, f.scratch / "work.moved");
            fs::create_directory_symlink(f.outside, f.work);
            break;
        case Swap::temporary_for_link:
            for (const std::string& name : names_in(f.work)) {
                if (name.rfind(".weapon.txt.", 0) != 0) continue;
                fs::rename(f.work / name, f.work / "temporary.moved");
                fs::create_symlink(f.outside / "secret.txt", f.work / name);
            }
            break;
        case Swap::temporary_for_hard_link:
            for (const std::string& name : names_in(f.work)) {
                if (name.rfind(".weapon.txt.", 0) != 0) continue;
                fs::rename(f.work / name, f.work / "temporary.moved");
                fs::create_hard_link(f.outside / "secret.txt", f.work / name);
            }
            break;
        case Swap::list_for_new_file:
            // The file checked is held, so its inode number cannot be given
            // to the new file, which the run would then take for it.
            EXPECT_TRUE(tool_holds(f.work / "weapon.txt")) << "the checked list is not held";
            fs::remove(f.work / "weapon.txt");
            write_file(f.work / "weapon.txt", "the other user's file\r\n");
            own(f.work / "weapon.txt", other_user, other_group, 0666);
            break;
        case Swap::list_for_new_file_in_the_runners_group:
            EXPECT_TRUE(tool_holds(f.work / "weapon.txt")) << "the checked list is not held";
            fs::remove(f.work / "weapon.txt");
            write_file(f.work / "weapon.txt", "the other user's file\r\n");
            own(f.work / "weapon.txt", other_user, ::getegid(), 0666);
            break;
        case Swap::temporary_for_link_to_itself:
            for (const std::string& name : names_in(f.work)) {
                if (name.rfind(".weapon.txt.", 0) != 0) continue;
                fs::rename(f.work / name, f.work / "temporary.moved");
                fs::create_symlink("temporary.moved", f.work / name);
            }
            break;
        case Swap::free_name_taken:
            EXPECT_FALSE(fs::exists(f.work / "weapon.txt"));
            write_file(f.work / "weapon.txt", "the other user's file\r\n");
            own(f.work / "weapon.txt", other_user, other_group, 0666);
            break;
    }
}

struct RaceCase {
    const char* name;
    const char* point;
    Swap swap;
    bool in_place;        // nobody's run on another user's group list; else root's
    const char* message;  // after "cannot write weapon.txt: "; nullptr: the run succeeds
    const char* written;  // where the new list is then, under the scratch folder
    bool old_list = true;  // a list is at the name before the run
};

const char* const not_a_file = "the name is not a plain file";
const char* const replaced = "the list file was replaced by another meanwhile";

const RaceCase race_cases[] = {
    {"link_after_folder_opened", "folder_opened", Swap::list_for_link, false, nullptr,
     "work/weapon.txt"},
    {"fifo_after_folder_opened", "folder_opened", Swap::list_for_fifo, false, not_a_file, nullptr},
    {"folder_after_folder_opened", "folder_opened", Swap::folder_for_link, false, nullptr,
     "work.moved/weapon.txt"},
    {"link_after_check", "checked", Swap::list_for_link, false, not_a_file, nullptr},
    {"new_file_after_check", "checked", Swap::list_for_new_file, false, replaced, nullptr},
    {"new_file_before_rename", "renaming", Swap::list_for_new_file, false, replaced, nullptr},
    {"new_file_in_the_runners_group_before_rename", "renaming",
     Swap::list_for_new_file_in_the_runners_group, false, replaced, nullptr},
    {"fifo_after_check", "checked", Swap::list_for_fifo, false, not_a_file, nullptr},
    {"folder_after_check", "checked", Swap::folder_for_link, false, nullptr,
     "work.moved/weapon.txt"},
    {"link_before_open", "opening_list", Swap::list_for_link, false, not_a_file, nullptr},
    {"fifo_before_open", "opening_list", Swap::list_for_fifo, false, not_a_file, nullptr},
    {"fifo_before_open_in_place", "opening_list", Swap::list_for_fifo, true, not_a_file,
     nullptr},
    {"folder_before_open", "opening_list", Swap::folder_for_link, false, nullptr,
     "work.moved/weapon.txt"},
    {"link_before_copy_in_place", "copying_in_place", Swap::list_for_link, true, replaced,
     nullptr},
    {"fifo_before_copy_in_place", "copying_in_place", Swap::list_for_fifo, true, replaced,
     nullptr},
    {"temporary_before_copy_in_place", "copying_in_place", Swap::temporary_for_link, true,
     nullptr, "work/weapon.txt"},
    {"folder_before_copy_in_place", "copying_in_place", Swap::folder_for_link, true, nullptr,
     "work.moved/weapon.txt"},
    {"link_before_rename", "renaming", Swap::list_for_link, false, replaced, nullptr},
    {"fifo_before_rename", "renaming", Swap::list_for_fifo, false, replaced, nullptr},
    {"temporary_before_rename", "renaming", Swap::temporary_for_link, false, nullptr, nullptr},
    // The link leads to the very temporary file: a link all the same,
    // never put at the list's name.
    {"temporary_moved_and_linked_before_rename", "renaming", Swap::temporary_for_link_to_itself,
     false, nullptr, nullptr},
    {"folder_before_rename", "renaming", Swap::folder_for_link, false, nullptr,
     "work.moved/weapon.txt"},
    // After the last look at the name, just before the rename: what is
    // there now is taken back out of the name, never kept as the old list
    // (and then removed); a name that was free is never written over.
    {"new_file_after_the_look", "placing", Swap::list_for_new_file, false, replaced, nullptr},
    {"free_name_taken_after_the_look", "placing", Swap::free_name_taken, false, replaced, nullptr,
     false},
    // The temporary file's name swapped after its last look, just before
    // the rename: what the rename moves to the list's name is then not the
    // run's list, and is never left there as if it were.
    {"temporary_after_the_look", "placing", Swap::temporary_for_link, false, nullptr, nullptr},
    {"temporary_after_the_look_onto_a_free_name", "placing", Swap::temporary_for_link, false,
     nullptr, nullptr, false},
    {"temporary_moved_and_linked_after_the_look", "placing", Swap::temporary_for_link_to_itself,
     false, nullptr, nullptr},
    {"temporary_for_a_hard_link_after_the_look", "placing", Swap::temporary_for_hard_link, false,
     nullptr, nullptr},
    {"temporary_for_a_hard_link_after_the_look_onto_a_free_name", "placing",
     Swap::temporary_for_hard_link, false, nullptr, nullptr, false},
};

bool temporary_swap(Swap swap) {
    return swap == Swap::temporary_for_link || swap == Swap::temporary_for_link_to_itself ||
           swap == Swap::temporary_for_hard_link;
}

bool new_file_of_theirs(Swap swap) {
    return swap == Swap::list_for_new_file || swap == Swap::list_for_new_file_in_the_runners_group;
}

class SharedFolderRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(SharedFolderRace, NothingOutsideChangesNothingWaitsNothingGainsPermission) {
    const RaceCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    SharedFolder f;
    // nobody's private file, and a root-only folder around it.
    own(f.outside / "secret.txt", c.in_place ? nobody : 0, c.in_place ? nobody : 0, 0600);
    own(f.outside, 0, 0, c.in_place ? 0755 : 0700);
    if (c.old_list) f.scratch.write("work/weapon.txt", old_list);
    if (c.in_place) {
        // A group list of another user in a group folder: nobody writes it in place.
        own(f.work, 0, nobody, 0775);
        own(f.work / "weapon.txt", other_user, nobody, 0664);
    } else {
        // Root's own list in a folder anyone may write (another user's there
        // is refused from the start).
        own(f.work, 0, 0, 0777);
        if (c.old_list) own(f.work / "weapon.txt", 0, 0, 0640);
    }
    auto outside_before = snapshot(f.outside);

    ToolOptions options;
    options.unprivileged = c.in_place;
    options.args = {"-k", "weapon"};
    std::optional<MoveWatch> theirs;
    auto run = run_with_pauses(f.work, options, c.point + " weapon.txt"s, [&] {
        swap(f, c.swap);
        // Before the last look, it is never moved; after, it may be
        // swapped in and out again.
        if (new_file_of_theirs(c.swap) && c.point != "placing"s)
            theirs.emplace(f.work / "weapon.txt");
        // What another user put at the temporary file's name before its
        // last look is never moved either.
        if (temporary_swap(c.swap) && c.point == "renaming"s)
            for (const std::string& name : names_in(f.work))
                if (name.rfind(".weapon.txt.", 0) == 0) theirs.emplace(f.work / name, true);
        return "go"s;
    });
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";

    if (c.message) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "list-item: cannot write weapon.txt: "s + c.message + "\n");
    } else if (c.swap == Swap::temporary_for_link || c.swap == Swap::temporary_for_link_to_itself ||
               c.swap == Swap::temporary_for_hard_link) {
        // The temporary file is the user's to check, not to trust: the run
        // either refuses it or has copied from its own open file.
        EXPECT_TRUE(run.status == 0 || run.errors.find("replaced meanwhile") != std::string::npos)
            << run.errors;
    } else {
        EXPECT_EQ(run.status, 0) << run.errors;
    }
    if (c.written) { EXPECT_EQ(f.read(c.written), new_list); }
    if (new_file_of_theirs(c.swap) || c.swap == Swap::free_name_taken) {
        EXPECT_EQ(f.read("work/weapon.txt"), "the other user's file\r\n");
        EXPECT_FALSE(theirs && theirs->moved()) << "the other user's file is never moved";
    }
    if (c.swap == Swap::temporary_for_link || c.swap == Swap::temporary_for_link_to_itself) {
        EXPECT_FALSE(fs::is_symlink(f.work / "weapon.txt")) << "a link at the list's name";
    }
    if (temporary_swap(c.swap)) {
        EXPECT_FALSE(theirs && theirs->moved()) << "what the other user put there is never moved";
    }
    if (c.swap == Swap::temporary_for_hard_link) {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find("was replaced meanwhile"), std::string::npos) << run.errors;
        std::error_code none;
        EXPECT_FALSE(fs::equivalent(f.work / "weapon.txt", f.outside / "secret.txt", none))
            << "the private file at the list's name";
    }
    if (c.swap == Swap::temporary_for_link && c.in_place) {
        EXPECT_EQ(f.read("work/weapon.txt"), new_list) << "never the private file's bytes";
    }
    EXPECT_EQ(snapshot(f.outside), outside_before) << "nothing outside the folder changes";
    for (const auto& [name, file] : snapshot(f.scratch.path)) {
        EXPECT_EQ(file.mode & 07000, 0u) << name;
        if (name.rfind("outside", 0) != 0 && file.content != f.outside.string() &&
            file.content != (f.outside / "secret.txt").string()) {
            EXPECT_EQ(file.mode & ~mode_t{0777}, 0u) << name << " gained permission";
        }
    }
    if (fs::is_directory(f.scratch / "work.moved")) {
        for (const std::string& name : names_in(f.scratch / "work.moved"))
            EXPECT_NE(name.rfind(".weapon.txt.", 0), 0u) << "left behind: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Swaps, SharedFolderRace, ::testing::ValuesIn(race_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Another file of the runner's own (one link, as another run's list would
// be) put at the temporary file's name after its last look: what the
// rename then moves to the list's name is not this run's list, and the run
// never says it wrote the list.
TEST(SharedFolderPlacing, RunnersOtherFileAtTheTemporaryNameIsNeverPlacedAsTheList) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    for (const bool had_old : {true, false}) {
        SCOPED_TRACE(had_old ? "an old list" : "no old list");
        SharedFolder f;
        own(f.work, 0, 0, 0777);
        if (had_old) {
            f.scratch.write("work/weapon.txt", old_list);
            own(f.work / "weapon.txt", 0, 0, 0640);
        }
        f.scratch.write("work/notes.txt", "the runner's notes\n");
        own(f.work / "notes.txt", 0, 0, 0600);
        ToolOptions options;
        options.args = {"-k", "weapon"};
        auto run = run_with_pauses(f.work, options, "placing weapon.txt", [&] {
            for (const std::string& name : names_in(f.work)) {
                if (name.rfind(".weapon.txt.", 0) != 0) continue;
                fs::rename(f.work / name, f.work / "temporary.moved");
                fs::rename(f.work / "notes.txt", f.work / name);
            }
            return "go"s;
        });
        // What came in goes back: the list's name as it was before the run.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find("was replaced meanwhile"), std::string::npos) << run.errors;
        if (had_old) {
            EXPECT_EQ(f.read("work/weapon.txt"), old_list);
        } else {
            EXPECT_FALSE(fs::exists(f.work / "weapon.txt"));
        }
    }
}

// The data file in a folder: another user's link or pipe there, where
// others may write, is refused (without waiting); the user's own link, and
// any in a folder only the user (or root) may write, is followed.
struct DataCase {
    const char* name;
    unsigned folder_owner;
    mode_t folder_mode;
    bool fifo;            // a pipe at the name; else a link to the private items
    unsigned data_owner;  // of the link or pipe
    const char* message;  // after "cannot read itemdata.txt: "; nullptr: read
};

const DataCase data_cases[] = {
    {"other_users_link_in_their_folder", nobody, 0755, false, nobody,
     "a link of another user's in a folder others can write"},
    {"other_users_link_in_a_shared_folder", 0, 01777, false, nobody,
     "a link of another user's in a folder others can write"},
    {"other_users_pipe_in_their_folder", nobody, 0755, true, nobody,
     "a pipe of another user's in a folder others can write"},
    {"own_link_in_a_shared_folder", 0, 0777, false, 0, nullptr},
    {"other_users_link_in_a_folder_of_the_users_own", 0, 0755, false, nobody, nullptr},
};

// A run on the data file in `work`: refused with `message` (nullptr: it
// lists `list`), and never waiting on a pipe.
void expect_data_run(const SharedFolder& f, const char* message, const std::string& list) {
    ToolOptions options;
    options.args = {"-k", "weapon"};
    options.closed_input = true;
    Tool tool(f.work, options);
    bool ended = tool.ends_within(std::chrono::seconds(30));
    if (!ended) ::kill(tool.pid, SIGKILL);
    tool.finish();
    ASSERT_TRUE(ended) << "the run waits on the pipe";
    if (message) {
        EXPECT_EQ(tool.status, 1);
        EXPECT_EQ(tool.errors, "list-item: cannot read itemdata.txt: "s + message + "\n");
        EXPECT_FALSE(fs::exists(f.work / "weapon.txt"));
    } else {
        EXPECT_EQ(tool.status, 0) << tool.errors;
        EXPECT_EQ(f.read("work/weapon.txt"), list);
    }
}

class DataFileInFolder : public ::testing::TestWithParam<DataCase> {};

TEST_P(DataFileInFolder, OnlyTrustedLinksAndPipesAreFollowed) {
    const DataCase& c = GetParam();
    if (!testing_support::runs_natively()) GTEST_SKIP() << "owners of the POSIX build";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    SharedFolder f;
    const std::string private_items = "item_begin\tweapon\t7\t[root_only]\n";
    f.scratch.write("outside/items.txt", private_items);
    own(f.outside / "items.txt", 0, 0, 0600);
    fs::remove(f.work / "itemdata.txt");
    if (c.fifo) {
        ASSERT_EQ(::mkfifo((f.work / "itemdata.txt").c_str(), 0644), 0);
    } else {
        fs::create_symlink(f.outside / "items.txt", f.work / "itemdata.txt");
    }
    ASSERT_EQ(::lchown((f.work / "itemdata.txt").c_str(), c.data_owner, c.data_owner), 0);
    own(f.work, c.folder_owner, c.folder_owner, c.folder_mode);
    expect_data_run(f, c.message, "weapon\t7\t[root_only]\r\n");
}

INSTANTIATE_TEST_SUITE_P(Data, DataFileInFolder, ::testing::ValuesIn(data_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The temporary file is the user's alone while the list is being written,
// whatever the list's and the data's permissions.
TEST(TemporaryFile, IsTheUsersAloneBeforeACopyInPlace) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    SharedFolder f;
    own(f.work, 0, nobody, 0770);
    own(f.work / "itemdata.txt", other_user, nobody, 0660);
    f.scratch.write("work/weapon.txt", old_list);
    own(f.work / "weapon.txt", other_user, nobody, 0660);
    ToolOptions options;
    options.unprivileged = true;
    options.args = {"-k", "weapon"};
    std::optional<mode_t> mode;
    auto run = run_with_pauses(f.work, options, "copying_in_place weapon.txt", [&] {
        for (const std::string& name : names_in(f.work)) {
            struct stat st {};
            if (name.rfind(".weapon.txt.", 0) == 0 && ::lstat((f.work / name).c_str(), &st) == 0)
                mode = st.st_mode & 07777;
        }
        return "go"s;
    });
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(run.status, 0) << run.errors;
    ASSERT_TRUE(mode.has_value()) << "no temporary file beside the list";
    EXPECT_EQ(*mode, 0600u);
    EXPECT_EQ(f.read("work/weapon.txt"), new_list);
}

std::optional<std::string> attribute(const fs::path& path, const char* name) {
    char value[4096];
    ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(size));
}

bool has_setfacl() { return ::system("command -v setfacl >/dev/null 2>&1") == 0; }

// While root gives the new list the old one's owner, ACL and mode, it never
// has more rights than at the end: not the group's before the ACL's mask
// holds them back, nor the entries of an ACL the folder hands down.
TEST(TemporaryFile, NeverMoreRightsThanTheListWhileTheyAreGiven) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    if (!has_setfacl()) GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
    SharedFolder f;
    fs::path list = f.work / "weapon.txt";
    f.scratch.write("work/weapon.txt", old_list);
    own(f.work, 0, nobody, 0775);
    own(list, other_user, nobody, 0640);
    // A folder whose new files get write access for another user, and a
    // list whose ACL gives another user write access, its group read.
    std::string acls = "setfacl -d -m u:4323:rw '" + f.work.string() + "' && setfacl -m u:4322:rw '" +
                       list.string() + "'";
    if (::system(acls.c_str()) != 0) GTEST_SKIP() << "this file system takes no ACL";
    auto acl = attribute(list, "system.posix_acl_access");
    struct stat before {};
    ASSERT_EQ(::lstat(list.c_str(), &before), 0);
    ToolOptions options;
    options.args = {"-k", "weapon"};
    bool looked = false;
    auto run = run_with_pauses(f.work, options, "owner_given weapon.txt", [&] {
        for (const std::string& name : names_in(f.work)) {
            if (name.rfind(".weapon.txt.", 0) != 0) continue;
            looked = true;
            struct stat st {};
            EXPECT_EQ(::lstat((f.work / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, other_user);
            EXPECT_EQ(st.st_mode & 077, 0u) << "the group or others have rights already";
            EXPECT_EQ(attribute(f.work / name, "system.posix_acl_access"), std::nullopt)
                << "the folder's ACL counts already";
        }
        return "go"s;
    });
    EXPECT_TRUE(looked) << "no temporary file beside the list";
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(f.read("work/weapon.txt"), new_list);
    struct stat after {};
    ASSERT_EQ(::lstat(list.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(attribute(list, "system.posix_acl_access"), acl);
}

// The temporary file is offered to the old list's owner (its owner is
// given first); when the rest cannot be given, that owner may hold it open
// already, so the list is made in another temporary file, never in that one.
// Here another user's hard-linked list: the new list becomes root's own.
TEST(TemporaryFile, OfferedAndNotKeptIsNeverTheList) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    SharedFolder f;
    fs::path list = f.work / "weapon.txt";
    f.scratch.write("work/weapon.txt", old_list);
    own(f.work, 0, nobody, 02770);
    own(list, other_user, nobody, 0660);
    fs::create_hard_link(list, f.work / "keep.txt");
    ToolOptions options;
    options.args = {"-k", "weapon"};
    options.umask = 077;
    int held = -1;
    auto run = run_with_pauses(f.work, options, "owner_given weapon.txt", [&] {
        for (const std::string& name : names_in(f.work))
            if (name.rfind(".weapon.txt.", 0) == 0) held = ::open((f.work / name).c_str(), O_RDWR);
        return "fail "s + std::to_string(EPERM);
    });
    ASSERT_GE(held, 0) << "no temporary file beside the list";
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(f.read("work/weapon.txt"), new_list);
    EXPECT_EQ(f.read("work/keep.txt"), old_list);
    struct stat through {}, now {};
    ASSERT_EQ(::fstat(held, &through), 0);
    ASSERT_EQ(::lstat(list.c_str(), &now), 0);
    ::close(held);
    EXPECT_NE(through.st_ino, now.st_ino) << "the new list is the file another user held open";
    EXPECT_EQ(now.st_uid, 0u);
    EXPECT_EQ(now.st_mode & 07777, 0600u) << "a new file of root's under umask 077";
}

// A new list is a new file of the user's: the folder's default ACL gives
// it what it gives a file made with touch, the umask aside.
TEST(NewList, GetsWhatTheFoldersDefaultAclGivesANewFile) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX ACLs";
    if (!has_setfacl()) GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    fs::create_directory(dir / "out");
    const std::string acl = "setfacl -d -m u::rw,g::r,o::- '" + (dir / "out").string() + "'";
    if (::system(acl.c_str()) != 0) GTEST_SKIP() << "this file system takes no ACL";
    ASSERT_EQ(::system(("touch '" + (dir / "out/touched").string() + "'").c_str()), 0);
    ToolOptions options;
    options.args = {"-k", "weapon", "-o", "out/weapon.txt"};
    options.umask = 0;
    auto run = testing_support::run_tool(dir.path, "", options);
    EXPECT_EQ(run.status, 0) << run.errors;
    struct stat made {}, touched {};
    ASSERT_EQ(::lstat((dir / "out/weapon.txt").c_str(), &made), 0);
    ASSERT_EQ(::lstat((dir / "out/touched").c_str(), &touched), 0);
    EXPECT_EQ(made.st_mode & 0777, touched.st_mode & 0777);
}

// A link at the list's name to a set-user-ID or set-group-ID program:
// the new list gets nothing of it, and the program is left alone.
struct LinkedProgram {
    const char* name;
    unsigned group;
    mode_t mode;
    // The folder's, nobody's: a link of its owner is replaced even where
    // anyone may write it (no list, though another user's).
    mode_t folder_mode = 0755;
};

class LinkToProgram : public ::testing::TestWithParam<LinkedProgram> {};

TEST_P(LinkToProgram, NewListIsAPlainFileOfTheUsersOwn) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "owners and modes of the POSIX build";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    SharedFolder f;
    f.scratch.write("outside/program", "#!/bin/sh\n");
    own(f.outside / "program", 0, GetParam().group, GetParam().mode);
    own(f.work, nobody, nobody, GetParam().folder_mode);
    fs::create_symlink(f.outside / "program", f.work / "weapon.txt");
    // The folder owner's link, of a group whose number is no user's.
    ::lchown((f.work / "weapon.txt").c_str(), nobody, other_group);
    auto outside_before = snapshot(f.outside);
    ToolOptions options;
    options.args = {"-k", "all"};
    options.closed_input = true;
    auto run = testing_support::run_tool(f.work, "", options);
    EXPECT_EQ(run.status, 0) << run.errors;
    struct stat st {};
    ASSERT_EQ(::lstat((f.work / "weapon.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, new_file_mode());
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(snapshot(f.outside), outside_before);
}

const LinkedProgram linked_programs[] = {
    {"set_user_id", 0, 04755},
    {"set_group_id", 42, 02755},
    {"set_user_id_in_a_folder_anyone_may_write", 0, 04755, 01777},
};

INSTANTIATE_TEST_SUITE_P(Programs, LinkToProgram, ::testing::ValuesIn(linked_programs),
                         [](const auto& info) { return std::string(info.param.name); });

// A link to this run's standard output is standard output (here a pipe):
// the list goes there, and the link stays. /dev/stdout is a link to
// another link, /proc/self/fd/1. The tool takes these names by their
// spelling: a user's run, which could not change the machine's /dev, sees
// it; root's gets one of its own, where a faulty build could.
class LinkToStandardOutput : public ::testing::TestWithParam<const char*> {};

TEST_P(LinkToStandardOutput, ListGoesThereAndTheLinkStays) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX device names";
    std::optional<ScratchDev> dev;
    ToolOptions options;
    if (::geteuid() == 0) options.dev = dev.emplace().path;
    const std::string name = GetParam();
    const fs::path seen = dev && name.starts_with("/dev/") ? dev->path / name.substr(5) : fs::path(name);
    struct stat before {};
    ASSERT_EQ(::lstat(seen.c_str(), &before), 0) << seen;
    ASSERT_TRUE(S_ISLNK(before.st_mode)) << seen << " is no link";
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    options.args = {"-k", "weapon", "-o", GetParam()};
    options.closed_input = true;
    auto run = testing_support::run_tool(dir.path, "", options);
    if (run.status == 125) GTEST_SKIP() << testing_support::no_own_dev_here;
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output, new_list);
    struct stat after {};
    ASSERT_EQ(::lstat(seen.c_str(), &after), 0);
    EXPECT_TRUE(S_ISLNK(after.st_mode));
    if (dev) { EXPECT_EQ(dev->changes(), ""); }
    EXPECT_EQ(dir.names(), std::set<std::string>{"itemdata.txt"});
}

INSTANTIATE_TEST_SUITE_P(Names, LinkToStandardOutput,
                         ::testing::Values("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"),
                         [](const auto& info) {
                             std::string name = info.param + 1;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             return name;
                         });

// /dev/stderr, a link to the run's own standard error (here a pipe), is
// written into as the shell's `> /dev/stderr` would, and the link stays.
// (In a /dev of the test's own, as every case here that writes through a
// name of /dev or may be led there.)
TEST(LinkToDevice, DevStderrOnAPipeIsWrittenIntoAndStaysALink) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX device names";
    ScratchDev dev;
    if (!dev.why_not.empty()) GTEST_SKIP() << dev.why_not;
    struct stat before {};
    ASSERT_EQ(::lstat((dev / "stderr").c_str(), &before), 0);
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    ToolOptions options;
    options.args = {"-k", "weapon", "-o", "/dev/stderr"};
    options.closed_input = true;
    options.dev = dev.path;
    auto run = testing_support::run_tool(dir.path, "", options);
    if (run.status == 125) GTEST_SKIP() << testing_support::no_own_dev_here;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, new_list);
    EXPECT_EQ(run.output, "");
    struct stat after {};
    ASSERT_EQ(::lstat((dev / "stderr").c_str(), &after), 0);
    EXPECT_TRUE(S_ISLNK(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(dev.changes(), "");
    EXPECT_EQ(dir.names(), std::set<std::string>{"itemdata.txt"});
}

// Where standard error and output go to one file (`> FILE 2>&1`),
// /dev/stderr leads to a descriptor of the run's that is a plain file: no
// device or pipe to write into, nor a file to replace. Refused, and nothing
// is written to that file but the message.
TEST(LinkToDevice, DevStderrOnTheFileStandardOutputGoesToIsRefused) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX device names";
    ScratchDev dev;
    if (!dev.why_not.empty()) GTEST_SKIP() << dev.why_not;
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    dir.write("log", "");
    ToolOptions options;
    options.args = {"-k", "weapon", "-o", "/dev/stderr"};
    options.closed_input = true;
    options.output_file = (dir / "log").string();
    options.errors_to_output = true;
    options.dev = dev.path;
    auto run = testing_support::run_tool(dir.path, "", options);
    if (run.status == 125) GTEST_SKIP() << testing_support::no_own_dev_here;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(dir.read("log"), "list-item: cannot write /dev/stderr: the name is not a plain file\n");
    EXPECT_EQ(dev.changes(), "");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"itemdata.txt", "log"}));
}

// A list with an ACL entry for another user and extended attributes keeps
// them all, and its owning group gains nothing.
struct AttributeCase {
    const char* name;
    bool unprivileged;  // nobody runs on another user's list: written in place
};

class ListAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(ListAttributes, AclAndAttributesKept) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX ACLs";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    if (!has_setfacl()) GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
    SharedFolder f;
    fs::path list = f.work / "weapon.txt";
    f.scratch.write("work/weapon.txt", old_list);
    own(f.work, 0, nobody, 0775);
    own(list, other_user, nobody, 0640);
    std::string grant = "setfacl -m u:" + std::to_string(GetParam().unprivileged ? nobody : 4322) +
                        ":rw '" + list.string() + "'";
    if (::system(grant.c_str()) != 0) GTEST_SKIP() << "this file system takes no ACL";
    if (::lsetxattr(list.c_str(), "user.origin", "synthetic", 9, 0) != 0)
        GTEST_SKIP() << "this file system takes no user attributes: " << std::strerror(errno);
    auto acl = attribute(list, "system.posix_acl_access");
    ASSERT_TRUE(acl.has_value());
    struct stat before {};
    ASSERT_EQ(::lstat(list.c_str(), &before), 0);

    ToolOptions options;
    options.unprivileged = GetParam().unprivileged;
    options.args = {"-k", "weapon"};
    options.closed_input = true;
    auto run = testing_support::run_tool(f.work, "", options);
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(f.read("work/weapon.txt"), new_list);
    struct stat after {};
    ASSERT_EQ(::lstat(list.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << "the group bits are the ACL mask";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(attribute(list, "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(list, "user.origin"), "synthetic");
    EXPECT_EQ(names_in(f.work), (std::set<std::string>{"itemdata.txt", "weapon.txt"}));
}

const AttributeCase attribute_cases[] = {{"replaced_by_root", false},
                                         {"written_in_place_by_another_user", true}};

INSTANTIATE_TEST_SUITE_P(Lists, ListAttributes, ::testing::ValuesIn(attribute_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// -k all over five old lists.
void expect_old_lists(const fs::path& dir) {
    for (const char* name : list_names)
        EXPECT_EQ(read_file(dir / name), "old "s + name + "\r\n")
            << name;
    std::set<std::string> expected{"itemdata.txt"};
    for (const char* name : list_names) expected.insert(name);
    EXPECT_EQ(names_in(dir), expected) << "no temporary file is left";
}

// Takes the append-only attribute off again, so the folder can go.
struct AppendOnly {
    fs::path path;
    bool set;
    explicit AppendOnly(const fs::path& p) : path(p) {
        set = ::system(("chattr +a '" + p.string() + "' 2>/dev/null").c_str()) == 0;
    }
    ~AppendOnly() {
        if (set) (void)::system(("chattr -a '" + path.string() + "'").c_str());
    }
};

TEST(AllOrNone, AppendOnlyThirdListLeavesEveryListOld) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX file attributes";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set the append-only attribute";
    ScratchDir dir;
    dir.write("itemdata.txt", all_kinds);
    write_old_lists(dir.path);
    AppendOnly third(dir / "etcitem.txt");
    if (!third.set) GTEST_SKIP() << "this file system takes no append-only attribute";
    ToolOptions options;
    options.args = {"-k", "all"};
    options.closed_input = true;
    auto run = testing_support::run_tool(dir.path, "", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "list-item: cannot write etcitem.txt: "s + std::strerror(EPERM) + "\n");
    expect_old_lists(dir.path);
}

TEST(AllOrNone, FullDiskAtTheThirdRenameLeavesEveryListOld) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for a small disk";
    ScratchDir scratch;
    SmallDisk disk(scratch / "disk", 1 << 20);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why_not << ")";
    write_file(disk.path / "itemdata.txt", all_kinds);
    write_old_lists(disk.path);
    ToolOptions options;
    options.args = {"-k", "all"};
    std::set<std::string> seen;
    auto run = run_with_pauses(
        disk.path, options, "renaming etcitem.txt",
        [&] {
            // The disk fills up; a rename needs no room on most file
            // systems, so the failure it would meet is made here.
            struct statvfs space {};
            ::statvfs(disk.path.c_str(), &space);
            std::string filler(static_cast<std::size_t>(space.f_bavail) * space.f_frsize, 'f');
            std::FILE* out = std::fopen((disk.path / "filler").c_str(), "wb");
            if (out) {
                std::fwrite(filler.data(), 1, filler.size(), out);
                std::fclose(out);
            }
            return "fail "s + std::to_string(ENOSPC);
        },
        &seen);
    fs::remove(disk.path / "filler");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "list-item: cannot write etcitem.txt: "s + std::strerror(ENOSPC) + "\n");
    EXPECT_TRUE(seen.count("renaming weapon.txt") && seen.count("renaming armor.txt"))
        << "the first two lists were put in place before the third failed";
    expect_old_lists(disk.path);
}

// SIGKILL after the first list of -k all was swapped in: every list name
// holds a complete list, new for the first and old for the others; the
// first's temporary name holds its old list, the second's its new one,
// which never took its place.
TEST(AllOrNone, KilledBetweenTwoSwapsLeavesEachListComplete) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    ScratchDir dir;
    dir.write("itemdata.txt", all_kinds);
    write_old_lists(dir.path);
    ToolOptions options;
    options.args = {"-k", "all"};
    std::set<std::string> seen;
    run_with_pauses(
        dir.path, options, "renaming armor.txt",
        [] {
            ::kill(paused_tool, SIGKILL);
            return "go"s;
        },
        &seen);
    ASSERT_TRUE(seen.count("renaming weapon.txt"));
    EXPECT_EQ(read_file(dir / "weapon.txt"), "weapon\t1\t[w]\r\n");
    for (const char* name : list_names)
        if (name != "weapon.txt"s) { EXPECT_EQ(read_file(dir / name), "old "s + name + "\r\n"); }
    std::map<std::string, std::string> left;
    for (const std::string& name : names_in(dir.path))
        if (name.ends_with(".tmp")) left[name.substr(0, name.find(".txt.") + 4)] = read_file(dir / name);
    EXPECT_EQ(left[".weapon.txt"], "old weapon.txt\r\n") << "swapped: the old list";
    EXPECT_EQ(left[".armor.txt"], "armor\t2\t[a]\r\n") << "not yet swapped: the new list";
}

// -k all in a folder anyone may write: when a later list fails, those
// already put in place are taken back by what they are, never through a
// name another user may take or change meanwhile. A list that did not
// exist is removed from its name only while that holds it (its freed
// temporary name never used again); an old list is swapped back only
// while its temporary name holds it and the list's name the new list.
// Whatever another user put anywhere stays as it is, and what could not
// be taken back is said.
struct TakeBackCase {
    const char* name;
    mode_t folder_mode;
    bool old_lists;
    // What the other user does to weapon.txt's files while armor.txt is put
    // in place (or, `just_before`, as weapon.txt is about to be swapped
    // back): `at` ("list" or "temporary") gets a file of theirs, what was
    // there moved to `moved_to` (nothing moved where empty).
    const char* at;
    const char* moved_to;
    const char* more;  // said after the failure; "{temporary}": weapon.txt's
    bool just_before = false;
};

const TakeBackCase take_back_cases[] = {
    {"freed_temporary_name_taken_in_a_sticky_folder", 01777, false, "temporary", "", ""},
    {"new_list_replaced_at_its_name", 0777, false, "list", "weapon.moved",
     "list-item: cannot remove the new weapon.txt, which did not exist before: it was moved or "
     "replaced meanwhile\n"},
    {"new_list_replaced_at_the_old_lists_name", 0777, true, "list", "weapon.moved",
     "list-item: cannot put back the old weapon.txt: it was moved or replaced meanwhile (the old "
     "list is in {temporary})\n"},
    {"old_list_replaced_at_its_temporary_name", 0777, true, "temporary", "weapon.old",
     "list-item: cannot put back the old weapon.txt: the old list was moved or replaced "
     "meanwhile\n"},
    {"old_list_replaced_just_before_it_is_swapped_back", 0777, true, "temporary", "weapon.old",
     "list-item: cannot put back the old weapon.txt: the old list was moved or replaced "
     "meanwhile\n",
     true},
};

class TakeBack : public ::testing::TestWithParam<TakeBackCase> {};

TEST_P(TakeBack, NeverThroughANameAnotherUserMayTake) {
    const TakeBackCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    SharedFolder f;
    write_file(f.work / "itemdata.txt", all_kinds);
    if (c.old_lists) write_old_lists(f.work);
    own(f.work, 0, 0, c.folder_mode);
    const std::string theirs = "the other user's file\r\n";
    std::string temporary;
    fs::path replaced;
    std::optional<MoveWatch> watched;
    ToolOptions options;
    options.args = {"-k", "all"};
    auto run = run_answering(f.work, options, [&](const std::string& point) {
        if (point == "renaming weapon.txt") {
            for (const std::string& name : names_in(f.work))
                if (name.rfind(".weapon.txt.", 0) == 0) temporary = name;
        } else if (point == (c.just_before ? "taking_back weapon.txt" : "renaming armor.txt") &&
                   !temporary.empty()) {
            replaced = f.work / (c.at == "list"s ? "weapon.txt" : temporary);
            EXPECT_EQ(fs::exists(replaced), *c.moved_to != '\0');
            if (*c.moved_to != '\0') fs::rename(replaced, f.work / c.moved_to);
            write_file(replaced, theirs);
            own(replaced, other_user, other_group, 0644);
            // Found before any step is taken: never even swapped in to be
            // swapped out again.
            if (!c.just_before) watched.emplace(replaced);
        }
        return point == "renaming armor.txt" ? "fail "s + std::to_string(EIO) : "go"s;
    });
    ASSERT_FALSE(temporary.empty()) << "no temporary file for weapon.txt";
    EXPECT_EQ(run.status, 1);
    std::string more = c.more;
    if (const auto at = more.find("{temporary}"); at != std::string::npos)
        more.replace(at, 11, temporary);
    if (!more.empty())
        more += "list-item: weapon.txt is new; armor.txt, etcitem.txt, accessary.txt and "
                "questitem.txt are as they were\n";
    EXPECT_EQ(run.errors, "list-item: cannot write armor.txt: "s + std::strerror(EIO) + "\n" + more);
    EXPECT_EQ(snapshot(f.work)[fs::relative(replaced, f.work).string()],
              (FileState{other_user, other_group, 0644, theirs}))
        << "the other user's file is left as it is";
    EXPECT_FALSE(watched && watched->moved()) << "the other user's file is never moved";
    const auto lists = new_lists_of_all_kinds();
    std::set<std::string> expected{"itemdata.txt", fs::relative(replaced, f.work).string()};
    if (*c.moved_to != '\0') expected.insert(c.moved_to);
    for (const char* name : list_names) {
        if (name == "weapon.txt"s) {
            if (c.old_lists) expected.insert({"weapon.txt", temporary});
            if (c.old_lists && c.at == "temporary"s) {
                EXPECT_EQ(read_file(f.work / name), lists.at(name)) << "the new list stays";
            }
            continue;
        }
        if (c.old_lists) {
            expected.insert(name);
            EXPECT_EQ(read_file(f.work / name), "old "s + name + "\r\n");
        }
    }
    EXPECT_EQ(names_in(f.work), expected) << "nothing else is left";
}

INSTANTIATE_TEST_SUITE_P(AllOrNone, TakeBack, ::testing::ValuesIn(take_back_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The file system turns read-only during the swaps (a disk error under
// errors=remount-ro; here ext4's abort at the pause before the third):
// nothing can be swapped back nor removed, and the message says, list by
// list, what is new, what as it was, and what each file left holds.
TEST(AllOrNone, FileSystemTurnedReadOnlyIsToldListByList) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount a file system";
    ScratchDir scratch;
    testing_support::Ext4Disk disk(scratch / "disk", std::size_t{8} << 20);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount an ext4 image here (" << disk.why_not << ")";
    const fs::path work = disk.path / "work";
    fs::create_directory(work);
    write_file(work / "itemdata.txt", all_kinds);
    write_old_lists(work);
    ToolOptions options;
    options.args = {"-k", "all"};
    auto run = run_with_pauses(work, options, "renaming etcitem.txt", [&] {
        const std::string abort = "mount -o remount,abort '" + disk.path.string() + "'";
        EXPECT_EQ(::system(abort.c_str()), 0) << abort;
        return "go"s;
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, testing_support::read_only_from_the_third_swap(work));
}

// The file system turns read-only once the lists are in place, before the
// last folder flush (a disk error under errors=remount-ro; here ext4's
// abort): the flush fails, so the new names, and the old list's removal,
// may not outlast a power cut, and the run says so as for any flush that
// fails. A file system turned read-only under the run is not one that
// flushes no folders.
struct ReadOnlyFlushCase {
    const char* name;
    std::vector<std::string> args;
    const char* point;
    const char* errors;
};

const ReadOnlyFlushCase read_only_flush_cases[] = {
    {"one_list", {"-k", "weapon"}, "flushing_folder weapon.txt",
     "list-item: cannot flush the folder of weapon.txt: Read-only file system (weapon.txt is "
     "written, but may not outlast a power cut)\n"},
    {"last_of_five", {"-k", "all"}, "flushing_folder questitem.txt",
     "list-item: cannot flush the folder of questitem.txt: Read-only file system (questitem.txt "
     "is written, but may not outlast a power cut)\nlist-item: weapon.txt, armor.txt, "
     "etcitem.txt, accessary.txt and questitem.txt are new\n"},
};

class FolderFlush : public ::testing::TestWithParam<ReadOnlyFlushCase> {};

TEST_P(FolderFlush, OnAFileSystemTurnedReadOnlyIsReported) {
    const ReadOnlyFlushCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount a file system";
    ScratchDir scratch;
    testing_support::Ext4Disk disk(scratch / "disk", std::size_t{8} << 20);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount an ext4 image here (" << disk.why_not << ")";
    const fs::path work = disk.path / "work";
    fs::create_directory(work);
    const bool all = c.args[1] == "all"s;
    write_file(work / "itemdata.txt", all ? all_kinds : items);
    if (all) {
        write_old_lists(work);
    } else {
        write_file(work / "weapon.txt", old_list);
    }
    ToolOptions options;
    options.args = c.args;
    auto run = run_with_pauses(work, options, c.point, [&] {
        const std::string abort = "mount -o remount,abort '" + disk.path.string() + "'";
        EXPECT_EQ(::system(abort.c_str()), 0) << abort;
        return "go"s;
    });
    EXPECT_EQ(run.status, 1) << "status 0 says the lists are in place for good";
    EXPECT_EQ(run.errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(AfterTheCommit, FolderFlush, ::testing::ValuesIn(read_only_flush_cases),
                         [](const auto& info) { return std::string(info.param.name); });


// Running out of memory, before the commit or in the middle of it: said in
// the tool's own words, every list as it was, nothing left behind.
struct MemoryCase {
    const char* name;
    const char* point;
    const char* errors;
};

const MemoryCase memory_cases[] = {
    {"while_the_lists_are_made", "checked armor.txt", "list-item: out of memory\n"},
    {"in_the_middle_of_the_commit", "renaming etcitem.txt",
     "list-item: cannot write etcitem.txt: out of memory\n"},
};

class OutOfMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(OutOfMemory, SaidEveryListOldNothingLeft) {
    const MemoryCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    ScratchDir dir;
    dir.write("itemdata.txt", all_kinds);
    write_old_lists(dir.path);
    ToolOptions options;
    options.args = {"-k", "all"};
    auto run = run_with_pauses(dir.path, options, c.point, [] { return "oom"s; });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, c.errors);
    expect_old_lists(dir.path);
}

INSTANTIATE_TEST_SUITE_P(Runs, OutOfMemory, ::testing::ValuesIn(memory_cases),
                         [](const auto& info) { return std::string(info.param.name); });

std::map<std::string, std::string> contents_of(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : names_in(dir)) files[name] = read_file(dir / name);
    return files;
}

// Any other signal that ends a process, sent to a -k all run: before the
// commit it ends the run with every list old, and after the first rename
// it waits until every list is in place; either way no temporary file is
// left. One ignored from the start stays ignored.
struct SignalCase {
    const char* name;
    int signal;
    const char* point;
    bool new_lists;
    bool ignored = false;
};

const SignalCase signal_cases[] = {
    {"quit_at_the_second_rename", SIGQUIT, "renaming armor.txt", true},
    {"user1_at_the_third_rename", SIGUSR1, "renaming etcitem.txt", true},
    {"user2_at_the_last_rename", SIGUSR2, "renaming questitem.txt", true},
    {"alarm_at_the_second_rename", SIGALRM, "renaming armor.txt", true},
    {"profiling_timer_at_the_second_rename", SIGPROF, "renaming armor.txt", true},
    {"power_at_the_second_rename", SIGPWR, "renaming armor.txt", true},
    {"cpu_limit_at_the_second_rename", SIGXCPU, "renaming armor.txt", true},
    // No handler of its own, but held back through the commit all the same.
    {"real_time_at_the_second_rename", SIGRTMAX, "renaming armor.txt", true},
    {"segfault_sent_at_the_second_rename", SIGSEGV, "renaming armor.txt", true},
    {"terminate_at_the_second_rename", SIGTERM, "renaming armor.txt", true},
    {"quit_while_lists_are_made", SIGQUIT, "owner_given armor.txt", false},
    {"user1_while_lists_are_made", SIGUSR1, "owner_given questitem.txt", false},
    {"virtual_timer_while_lists_are_made", SIGVTALRM, "owner_given weapon.txt", false},
    {"io_while_lists_are_made", SIGIO, "owner_given armor.txt", false},
    {"user1_ignored_from_the_start", SIGUSR1, "renaming armor.txt", true, true},
};

class SignalInCommit : public ::testing::TestWithParam<SignalCase> {};

// Sanitized builds: their run-time library reads /proc of the tool it is
// in, and takes SIGSEGV for its own report.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer);
#else
constexpr bool sanitized = false;
#endif

TEST_P(SignalInCommit, EveryListOldOrEveryListNewAndNoTemporaryFile) {
    const SignalCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (c.signal == SIGSEGV && sanitized) GTEST_SKIP() << "the sanitizers report SIGSEGV themselves";
    ScratchDir dir;
    dir.write("itemdata.txt", all_kinds);
    write_old_lists(dir.path);
    auto old_lists = contents_of(dir.path);
    ScratchDir reference;
    reference.write("itemdata.txt", all_kinds);
    ToolOptions options;
    options.args = {"-k", "all"};
    options.closed_input = true;
    ASSERT_EQ(testing_support::run_tool(reference.path, "", options).status, 0);
    // No core file from SIGQUIT or SIGSEGV among the lists; the tool
    // inherits the limit, and an ignored signal.
    struct rlimit core {}, no_core {};
    ::getrlimit(RLIMIT_CORE, &core);
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    if (c.ignored) ::sigaction(c.signal, &ignore, &before);
    auto run = run_with_pauses(dir.path, options, c.point, [&] {
        ::kill(paused_tool, c.signal);
        return "go"s;
    });
    if (c.ignored) ::sigaction(c.signal, &before, nullptr);
    ::setrlimit(RLIMIT_CORE, &core);
    if (c.ignored) {
        EXPECT_EQ(run.status, 0) << run.errors;
    } else {
        EXPECT_EQ(paused_end_signal, c.signal) << "status " << run.status << ": " << run.errors;
    }
    EXPECT_EQ(contents_of(dir.path), c.new_lists ? contents_of(reference.path) : old_lists)
        << "every list " << (c.new_lists ? "new" : "old") << ", and no temporary file";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalInCommit, ::testing::ValuesIn(signal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal held back while the lists are put in place, where the commit
// then fails and cannot take everything back, or leaves a file behind: the
// run still says what it left, word for word as a run without the signal
// does, with status 1. It never ends as the signal ends a run, whose status
// says every list is old, or every list new, and no temporary file is left.
struct HeldSignalCase {
    const char* name;
    int signal;
    std::vector<std::string> args;
    const char* sent_at;
    std::map<std::string, int> faults;  // pause point: the error it fails with
};

const HeldSignalCase held_signal_cases[] = {
    {"terminate_then_a_swap_back_fails", SIGTERM, {"-k", "all"}, "renaming etcitem.txt",
     {{"renaming etcitem.txt", EIO}, {"taking_back armor.txt", EIO}}},
    {"interrupt_then_the_old_list_cannot_be_removed", SIGINT, {"-k", "weapon"},
     "removing_old weapon.txt", {{"removing_old weapon.txt", EIO}}},
    {"hangup_then_one_old_list_of_five_cannot_be_removed", SIGHUP, {"-k", "all"},
     "renaming weapon.txt", {{"removing_old armor.txt", EIO}}},
};

class SignalHeldOverAFailedCommit : public ::testing::TestWithParam<HeldSignalCase> {};

TEST_P(SignalHeldOverAFailedCommit, StillSaysWhatIsLeft) {
    const HeldSignalCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    const bool all = c.args[1] == "all"s;
    ToolOptions options;
    options.args = c.args;
    // The temporary files' names differ from run to run.
    auto unnamed = [](const std::string& text) {
        static const std::regex temporary(R"((\.[a-z]+\.txt\.)[0-9a-f]{8}(\.tmp))");
        return std::regex_replace(text, temporary, "$1XXXXXXXX$2");
    };
    auto run_in = [&](const ScratchDir& dir, bool signalled) {
        dir.write("itemdata.txt", all ? all_kinds : items);
        if (all) {
            write_old_lists(dir.path);
        } else {
            dir.write("weapon.txt", old_list);
        }
        bool sent = false;
        return run_answering(dir.path, options, [&](const std::string& point) {
            if (signalled && !sent && point == c.sent_at) {
                ::kill(paused_tool, c.signal);
                sent = true;
            }
            const auto fault = c.faults.find(point);
            return fault == c.faults.end() ? "go"s : "fail "s + std::to_string(fault->second);
        });
    };
    ScratchDir quiet;
    const auto told = run_in(quiet, false);
    ASSERT_EQ(told.status, 1) << "without the signal the run fails and says what it left";
    ScratchDir dir;
    const auto run = run_in(dir, true);
    EXPECT_EQ(paused_end_signal, 0)
        << "ended by the signal, saying nothing, with " << testing::PrintToString(dir.names());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(unnamed(run.errors), unnamed(told.errors));
    for (const std::string& name : dir.names())
        if (name.ends_with(".tmp")) {
            EXPECT_NE(run.errors.find(name), std::string::npos) << name << " is left and not named";
        }
    auto left = [&](const ScratchDir& in) {
        std::map<std::string, std::string> files;
        for (const auto& [name, bytes] : contents_of(in.path)) files[unnamed(name)] = bytes;
        return files;
    };
    EXPECT_EQ(left(dir), left(quiet)) << "the signal changes nothing on the disk";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalHeldOverAFailedCommit,
                         ::testing::ValuesIn(held_signal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The dialogue whose commit leaves the old list behind: it says so, as a
// run without a signal does, and an interrupt held over the commit, or one
// sent while it waits for Enter, ends it with status 1, never as the
// signal ends a run; held over the commit, before it waits at all.
struct DialogueSignalCase {
    const char* name;
    bool while_waiting;  // else sent during the commit
};

const DialogueSignalCase dialogue_signal_cases[] = {
    {"interrupt_during_the_commit", false},
    {"interrupt_while_it_waits_for_enter", true},
};

class SignalAfterAFailedDialogue : public ::testing::TestWithParam<DialogueSignalCase> {};

TEST_P(SignalAfterAFailedDialogue, SaysWhatIsLeftAndEndsWithStatusOne) {
    const DialogueSignalCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    dir.write("weapon.txt", old_list);
    PauseLine line;
    ToolOptions options;
    options.pause_socket = line.tool_side;
    options.errors_to_output = true;
    Tool tool(dir.path, options);
    ::close(line.tool_side);
    line.tool_side = -1;
    tool.send("1\n0\n");  // weapons of every grade; standard input stays open
    while (auto point = line.next()) {
        if (!c.while_waiting && *point == "renaming weapon.txt") ::kill(tool.pid, SIGINT);
        line.answer(*point == "removing_old weapon.txt" ? "fail "s + std::to_string(EIO) : "go"s);
        if (c.while_waiting && *point == "flushing_folder weapon.txt") {
            ASSERT_TRUE(tool.wait_for_output(testing_support::enter_closes, std::chrono::seconds(60))) << tool.output;
            ::kill(tool.pid, SIGINT);
        }
    }
    tool.finish();
    EXPECT_EQ(tool.end_signal, 0) << "ended by the signal";
    EXPECT_EQ(tool.status, 1);
    std::set<std::string> left = dir.names();
    for (const char* name : {"itemdata.txt", "weapon.txt"}) left.erase(name);
    ASSERT_EQ(left.size(), 1u) << "the old list alone is left";
    EXPECT_EQ(dir.read(*left.begin()), old_list);
    EXPECT_EQ(dir.read("weapon.txt"), new_list);
    // Held over the commit, the interrupt ends the run before any wait:
    // no word of Enter then.
    const std::string said = "cannot remove " + *left.begin() +
                             ": Input/output error (it holds the old list; weapon.txt is written)\n" +
                             std::string(c.while_waiting ? testing_support::enter_closes : "");
    EXPECT_TRUE(tool.output.ends_with(said)) << tool.output;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAfterAFailedDialogue,
                         ::testing::ValuesIn(dialogue_signal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// nobody's list in a folder without new files: written in place from a
// temporary file in tmp/.
struct InPlaceFromTmp {
    ScratchDir scratch;
    fs::path work = scratch / "work", tmp = scratch / "tmp";
    ToolOptions options;
    InPlaceFromTmp() {
        fs::create_directory(work);
        fs::create_directory(tmp);
        scratch.write("work/itemdata.txt", items);
        scratch.write("work/weapon.txt", old_list);
        own(work / "weapon.txt", nobody, nobody, 0644);
        own(work, 0, 0, 0555);  // no new files: the temporary file goes to tmp/
        own(tmp, 0, 0, 01777);
        options.unprivileged = true;
        options.args = {"-k", "weapon"};
        options.env = {{"TMPDIR", tmp.string()}};
    }
};

// The temporary file of a copy in place that cannot be removed, or that
// another user moved away: the list is written, and the run says so and
// names the file, with status 1; a name that no longer holds it is not
// removed.
struct LeftCase {
    const char* name;
    bool move_away;  // else the temporary folder takes no removal
};

class TemporaryLeft : public ::testing::TestWithParam<LeftCase> {};

TEST_P(TemporaryLeft, IsReportedAndTheListIsWritten) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    InPlaceFromTmp f;
    const fs::path &work = f.work, &tmp = f.tmp;
    std::string temporary;
    auto run = run_with_pauses(work, f.options, "removing weapon.txt", [&] {
        for (const std::string& name : names_in(tmp)) temporary = name;
        if (GetParam().move_away) {
            fs::rename(tmp / temporary, tmp / "moved");
        } else {
            ::chmod(tmp.c_str(), 0555);
        }
        return "go"s;
    });
    ::chmod(tmp.c_str(), 01777);
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(read_file(work / "weapon.txt"), new_list);
    ASSERT_FALSE(temporary.empty());
    EXPECT_EQ(names_in(tmp), std::set<std::string>{GetParam().move_away ? "moved" : temporary});
    EXPECT_EQ(run.status, 1);
    std::string why = GetParam().move_away ? "it was moved or replaced meanwhile" : std::strerror(EACCES);
    EXPECT_EQ(run.errors,
              "list-item: cannot remove " + (tmp / temporary).string() + ": " + why + " (weapon.txt is written)\n");
}

// A copy in place that fails once the list file is being written: it may
// be incomplete, so the temporary file with the complete list is kept and
// named.
TEST(CopyInPlace, FailurePartWayKeepsTheCompleteListAndNamesIt) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    InPlaceFromTmp f;
    const fs::path &work = f.work, &tmp = f.tmp;
    auto run = run_with_pauses(work, f.options, "writing_in_place weapon.txt",
                               [] { return "fail "s + std::to_string(EIO); });
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(run.status, 1);
    auto kept = names_in(tmp);
    ASSERT_EQ(kept.size(), 1u) << "the temporary file is kept";
    std::string kept_path = (tmp / *kept.begin()).string();
    EXPECT_EQ(kept.begin()->rfind(".weapon.txt.", 0), 0u) << *kept.begin();
    EXPECT_EQ(run.errors, "list-item: cannot write weapon.txt: "s + std::strerror(EIO) +
                              " (the complete list is in " + kept_path + ")\n");
    EXPECT_EQ(read_file(tmp / *kept.begin()), new_list);
}

// Two runs of one user copying into the same list at once: the second
// waits for the first's lock (it stops at list_locked, never writes while
// the first does), then writes; the list ends as one run's complete list.
TEST(CopyInPlace, ASecondRunWaitsForTheFirst) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    SharedFolder f;
    // A team's folder and another member's list: written in place.
    own(f.work, 0, nobody, 0775);
    own(f.work / "itemdata.txt", nobody, nobody, 0644);
    f.scratch.write("work/weapon.txt", old_list);
    own(f.work / "weapon.txt", other_user, nobody, 0664);
    ToolOptions first;
    first.unprivileged = true;
    first.args = {"-k", "weapon"};
    ToolOptions second = first;
    second.args = {"-k", "weapon", "-g", "b"};
    second.closed_input = true;
    PauseLine second_line;
    second.pause_socket = second_line.tool_side;
    std::unique_ptr<Tool> other;
    bool waited = false;
    auto run = run_with_pauses(f.work, first, "writing_in_place weapon.txt", [&] {
        other = std::make_unique<Tool>(f.work, second);
        ::close(second_line.tool_side);
        second_line.tool_side = -1;
        // Left unanswered at the lock, until the first run has ended.
        while (auto point = second_line.next()) {
            if (*point == "list_locked weapon.txt") {
                waited = true;
                break;
            }
            if (point->rfind("writing_in_place ", 0) == 0) {
                ADD_FAILURE() << "the second run writes while the first does";
                break;
            }
            second_line.answer("go");
        }
        return "go"s;
    });
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    ASSERT_TRUE(other);
    EXPECT_TRUE(waited) << "the second run never waited for the lock";
    second_line.answer("go");
    while (second_line.next()) second_line.answer("go");
    other->finish();
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(other->status, 0) << other->errors;
    EXPECT_EQ(other->errors, "");
    EXPECT_EQ(f.read("work/weapon.txt"), "weapon\t2\t[w_b]\r\n") << "the later run's list, whole";
    EXPECT_EQ(snapshot(f.work)["weapon.txt"].user, other_user) << "written in place";
    EXPECT_EQ(names_in(f.work), (std::set<std::string>{"itemdata.txt", "weapon.txt"}));
}

// -k all where every list is another user's in a folder without new files:
// all five are copied in place, from temporary files in tmp/. A list that
// fails, the last or one before, leaves every list old: those copied before
// it are put back. Its temporary file, the one complete copy, is kept.
// Lists the user may write but not read cannot have their old bytes kept:
// they come last, and one copied before a list that then fails is new,
// which the last line says.
struct InPlaceFailure {
    const char* name;
    const char* point;
    const char* list;
    std::vector<std::string> write_only = {};
    const char* now_new = nullptr;
    const char* summary = nullptr;  // the last line, where one is said
};

const InPlaceFailure in_place_failures[] = {
    {"last_list_cannot_be_written", "writing_in_place", "questitem.txt"},
    {"third_list_cannot_be_written", "writing_in_place", "etcitem.txt"},
    {"last_list_fails_its_check", "copying_in_place", "questitem.txt"},
    {"list_that_cannot_be_read_comes_last", "writing_in_place", "questitem.txt", {"weapon.txt"}},
    {"list_that_cannot_be_read_before_a_failing_one_is_new", "writing_in_place", "armor.txt",
     {"weapon.txt", "armor.txt"}, "weapon.txt",
     "weapon.txt is new; armor.txt is part written; etcitem.txt, accessary.txt and questitem.txt "
     "are as they were"},
};

class AllInPlace : public ::testing::TestWithParam<InPlaceFailure> {};

TEST_P(AllInPlace, FailingListLeavesEveryListOld) {
    const InPlaceFailure& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    InPlaceFromTmp f;
    f.scratch.write("work/itemdata.txt", all_kinds);
    ::chmod(f.work.c_str(), 0755);
    fs::remove(f.work / "weapon.txt");
    write_old_lists(f.work);
    for (const char* name : list_names) {
        const bool write_only = std::count(c.write_only.begin(), c.write_only.end(), name) > 0;
        own(f.work / name, nobody, nobody, write_only ? 0200 : 0644);
    }
    own(f.work, 0, 0, 0555);
    f.options.args = {"-k", "all"};
    std::set<std::string> seen;
    auto run = run_with_pauses(f.work, f.options, c.point + " "s + c.list,
                               [] { return "fail "s + std::to_string(EIO); }, &seen);
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(c.point != "writing_in_place"s || seen.count("writing_in_place weapon.txt") ||
                !c.write_only.empty())
        << "the lists before it were copied in place";
    if (c.now_new) {
        EXPECT_EQ(read_file(f.work / c.now_new), "weapon\t1\t[w]\r\n");
        write_file(f.work / c.now_new, "old "s + c.now_new + "\r\n");
    }
    expect_old_lists(f.work);
    auto kept = names_in(f.tmp);
    std::string why = "list-item: cannot write "s + c.list + ": " + std::strerror(EIO);
    if (c.point == "writing_in_place"s) {
        ASSERT_EQ(kept.size(), 1u) << "the failing list's temporary file alone is kept";
        EXPECT_EQ(run.errors, why + " (the complete list is in " + (f.tmp / *kept.begin()).string() +
                                  ")\n" + (c.summary ? "list-item: "s + c.summary + "\n" : ""s));
    } else {
        EXPECT_EQ(kept, std::set<std::string>{}) << "no temporary file is kept";
        EXPECT_EQ(run.errors, why + "\n");
    }
}

// The old bytes of lists copied in place, kept to be put back should a
// later list fail, are in files that never have a name: not even one who
// may reach the run's descriptors (root, here) can give them one, so they
// never outlast the run.
TEST(CopyInPlace, OldBytesAreKeptInFilesThatCanBeGivenNoName) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    InPlaceFromTmp f;
    f.scratch.write("work/itemdata.txt", all_kinds);
    ::chmod(f.work.c_str(), 0755);
    fs::remove(f.work / "weapon.txt");
    write_old_lists(f.work);
    for (const char* name : list_names) own(f.work / name, nobody, nobody, 0644);
    own(f.work, 0, 0, 0555);
    f.options.args = {"-k", "all"};
    const std::string unnamed_there = fs::canonical(f.tmp).string() + "/#";
    unsigned unnamed = 0;
    auto run = run_with_pauses(f.work, f.options, "writing_in_place weapon.txt", [&] {
        const fs::path fds = "/proc/" + std::to_string(paused_tool) + "/fd";
        for (const auto& entry : fs::directory_iterator(fds)) {
            std::error_code gone;
            const std::string target = fs::read_symlink(entry.path(), gone).string();
            if (!target.starts_with(unnamed_there) || !target.ends_with(" (deleted)")) continue;
            const fs::path name = f.tmp / ("named" + std::to_string(++unnamed));
            EXPECT_NE(::linkat(AT_FDCWD, entry.path().c_str(), AT_FDCWD, name.c_str(),
                               AT_SYMLINK_FOLLOW),
                      0)
                << target << " was given a name";
        }
        return "go"s;
    });
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_GT(unnamed, 0u) << "no old bytes were kept in a file without a name";
    EXPECT_EQ(names_in(f.tmp), std::set<std::string>{}) << "nothing outlasts the run";
}

INSTANTIATE_TEST_SUITE_P(CopyInPlace, AllInPlace, ::testing::ValuesIn(in_place_failures),
                         [](const auto& info) { return std::string(info.param.name); });

// The old bytes of a list copied in place, which a later list's failure
// would have put back, cannot be kept (the temporary folder is full): the
// run stops before any list is touched, every list as it was, and says
// why. It never goes on to leave some lists new should a later one fail.
TEST(CopyInPlace, OldBytesThatCannotBeKeptStopTheRunFirst) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners and mount a small disk";
    InPlaceFromTmp f;
    SmallDisk disk(f.scratch / "disk", 1 << 20);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why_not << ")";
    f.scratch.write("work/itemdata.txt", all_kinds);
    ::chmod(f.work.c_str(), 0755);
    fs::remove(f.work / "weapon.txt");
    write_old_lists(f.work);
    for (const char* name : list_names) own(f.work / name, nobody, nobody, 0644);
    own(f.work, 0, 0, 0555);
    f.options.args = {"-k", "all"};
    f.options.env = {{"TMPDIR", disk.path.string()}};
    auto run = run_answering(f.work, f.options, [&](const std::string& point) {
        if (point == "copying_in_place weapon.txt") {
            // The temporary folder fills up once the new lists are made.
            struct statvfs space {};
            ::statvfs(disk.path.c_str(), &space);
            write_file(disk.path / "filler",
                       std::string(static_cast<std::size_t>(space.f_bavail) * space.f_frsize, 'f'));
        }
        // Had the run gone on, a later list failing would show what it left.
        if (point == "writing_in_place etcitem.txt") return "fail "s + std::to_string(EIO);
        return "go"s;
    });
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "list-item: cannot write weapon.txt: its old list cannot be kept to put "
                          "back should a later list fail ("s +
                              std::strerror(ENOSPC) + ")\n");
    expect_old_lists(f.work);
    EXPECT_EQ(names_in(disk.path), std::set<std::string>{"filler"}) << "no temporary file is left";
}

// A step after the lists are in place that fails: the folder's flush
// after the renames (the list may not outlast a power cut), or the removal
// of an old list swapped out (it is left, and named). The lists are new,
// and the run says so with status 1; of several lists, that all are new.
struct SettleCase {
    const char* name;
    std::vector<std::string> args;
    const char* point;
    const char* errors;  // "{left}": the file left, if any
};

const SettleCase settle_cases[] = {
    {"folder_flush_fails", {"-k", "weapon"}, "flushing_folder weapon.txt",
     "list-item: cannot flush the folder of weapon.txt: Input/output error (weapon.txt is "
     "written, but may not outlast a power cut)\n"},
    {"old_list_cannot_be_removed", {"-k", "weapon"}, "removing_old weapon.txt",
     "list-item: cannot remove {left}: Input/output error (it holds the old list; weapon.txt is "
     "written)\n"},
    {"old_list_of_one_of_five_cannot_be_removed", {"-k", "all"}, "removing_old armor.txt",
     "list-item: cannot remove {left}: Input/output error (it holds the old list; armor.txt is "
     "written)\nlist-item: weapon.txt, armor.txt, etcitem.txt, accessary.txt and questitem.txt "
     "are new\n"},
};

class Settle : public ::testing::TestWithParam<SettleCase> {};

TEST_P(Settle, StepThatFailsIsReported) {
    const SettleCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    ScratchDir dir;
    const bool all = c.args[1] == "all";
    dir.write("itemdata.txt", all ? all_kinds : items);
    if (all) {
        write_old_lists(dir.path);
    } else {
        dir.write("weapon.txt", old_list);
    }
    const std::set<std::string> before = dir.names();
    ToolOptions options;
    options.args = c.args;
    auto run = run_with_pauses(dir.path, options, c.point,
                               [] { return "fail "s + std::to_string(EIO); });
    EXPECT_EQ(run.status, 1);
    std::set<std::string> left = dir.names();
    for (const std::string& name : before) left.erase(name);
    std::string errors = c.errors;
    if (const auto at = errors.find("{left}"); at != std::string::npos) {
        ASSERT_EQ(left.size(), 1u) << "the old list alone is left";
        errors.replace(at, 6, *left.begin());
        const std::string list = c.point + std::string_view(c.point).find(' ') + 1;
        EXPECT_EQ(dir.read(*left.begin()), all ? "old " + list + "\r\n" : old_list);
    } else {
        EXPECT_EQ(left, std::set<std::string>{}) << "nothing is left";
    }
    EXPECT_EQ(run.errors, errors);
    if (all) {
        EXPECT_EQ(contents_of(dir.path).size(), 7u);
        for (const auto& [name, list] : new_lists_of_all_kinds()) EXPECT_EQ(dir.read(name), list);
    } else {
        EXPECT_EQ(read_file(dir / "weapon.txt"), new_list);
    }
}

INSTANTIATE_TEST_SUITE_P(AfterTheCommit, Settle, ::testing::ValuesIn(settle_cases),
                         [](const auto& info) { return std::string(info.param.name); });

const LeftCase left_cases[] = {{"folder_takes_no_removal", false},
                               {"moved_away_by_another_user", true}};

INSTANTIATE_TEST_SUITE_P(CopyInPlace, TemporaryLeft, ::testing::ValuesIn(left_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a folder flush that fails says, by its error: a file system that
// flushes no folders (EINVAL, ENOTSUP) is no failure; anything else is,
// EROFS too, for the folder was changed a moment before. The same for the
// folder of a copy in place's temporary file, once it is removed, whose
// removal a power cut could undo.
struct FlushFaultCase {
    const char* name;
    bool in_place;
    int fault;
    const char* errors;  // "" with status 0; "{tmp}": the temporary file removed
};

const FlushFaultCase flush_fault_cases[] = {
    {"flushes_no_folders", false, EINVAL, ""},
    {"flushes_no_folders_of_this_kind", false, ENOTSUP, ""},
    {"turned_read_only", false, EROFS,
     "list-item: cannot flush the folder of weapon.txt: Read-only file system (weapon.txt is "
     "written, but may not outlast a power cut)\n"},
    {"temporary_folder_flushes_no_folders", true, EINVAL, ""},
    {"temporary_folder_turned_read_only", true, EROFS,
     "list-item: cannot flush the folder of {tmp}: Read-only file system (weapon.txt is written, "
     "but its removed temporary file may come back after a power cut)\n"},
    {"temporary_folder_fails", true, EIO,
     "list-item: cannot flush the folder of {tmp}: Input/output error (weapon.txt is written, "
     "but its removed temporary file may come back after a power cut)\n"},
};

class FlushFault : public ::testing::TestWithParam<FlushFaultCase> {};

TEST_P(FlushFault, IsAFailureUnlessTheFileSystemFlushesNoFolders) {
    const FlushFaultCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (c.in_place && ::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    ScratchDir dir;
    std::optional<InPlaceFromTmp> in_place;
    fs::path work = dir.path;
    ToolOptions options;
    options.args = {"-k", "weapon"};
    if (c.in_place) {
        work = in_place.emplace().work;
        options = in_place->options;
    } else {
        dir.write("itemdata.txt", items);
        dir.write("weapon.txt", old_list);
    }
    auto run = run_with_pauses(work, options, "flushing_folder weapon.txt",
                               [&] { return "fail "s + std::to_string(c.fault); });
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(read_file(work / "weapon.txt"), new_list);
    EXPECT_EQ(run.status, *c.errors == '\0' ? 0 : 1);
    std::string errors = c.errors;
    std::string said = run.errors;
    if (const auto at = errors.find("{tmp}"); at != std::string::npos) {
        EXPECT_EQ(names_in(in_place->tmp), std::set<std::string>{}) << "it is removed";
        // Its name differs from run to run.
        errors.replace(at, 5, (in_place->tmp / ".weapon.txt.XXXXXXXX.tmp").string());
        static const std::regex temporary(R"((\.weapon\.txt\.)[0-9a-f]{8}(\.tmp))");
        said = std::regex_replace(said, temporary, "$1XXXXXXXX$2");
    }
    EXPECT_EQ(said, errors);
}

INSTANTIATE_TEST_SUITE_P(AfterTheCommit, FlushFault, ::testing::ValuesIn(flush_fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- One rule for every name: the cases that each broke a case-by-case
// defence. Root runs; another user (other_user) has made what is in the
// folder anyone may write, work/; outside/ is root's alone.

const std::string private_items = "item_begin\tweapon\t7\t[root_only]\n";
const std::string private_list = "weapon\t7\t[root_only]\r\n";

// The shared folder work/ (root's, 0777) and a root-only items file in
// outside/ (root's, 0700).
struct RootOnly : SharedFolder {
    RootOnly() {
        scratch.write("outside/items.txt", private_items);
        own(outside / "items.txt", 0, 0, 0600);
        own(outside, 0, 0, 0700);
        own(work, 0, 0, 0777);
    }
    // A link of the other user's at `at` to `to`.
    void others_link(const fs::path& to, const fs::path& at) const {
        fs::create_symlink(to, at);
        ASSERT_EQ(::lchown(at.c_str(), other_user, other_group), 0);
    }
    void others_fifo(const fs::path& at) const {
        ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
        ASSERT_EQ(::lchown(at.c_str(), other_user, other_group), 0);
    }
};

bool can_run_as_root() { return testing_support::runs_natively() && ::geteuid() == 0; }

// Root's own link itemdata.txt -> current.txt in the shared folder: every
// link on from there is judged too, wherever it leads, and a pipe there is
// never waited on.
struct ChainCase {
    const char* name;
    void (*make)(const RootOnly&);
    const char* message;  // after "cannot read itemdata.txt: "; nullptr: read
};

const ChainCase chain_cases[] = {
    // The refused step's own name, the other user's to choose, stays on
    // its line: no forged message line after it.
    {"second_link_whose_name_holds_a_line_feed",
     [](const RootOnly& f) {
         fs::create_symlink("evil\nlist-item: done", f.work / "itemdata.txt");
         f.others_link(f.outside / "items.txt", f.work / "evil\nlist-item: done");
     },
     "a link of another user's in a folder others can write (evil\\nlist-item: done)"},
    {"second_link_of_another_user",
     [](const RootOnly& f) {
         fs::create_symlink("current.txt", f.work / "itemdata.txt");
         f.others_link(f.outside / "items.txt", f.work / "current.txt");
     },
     "a link of another user's in a folder others can write (current.txt)"},
    {"pipe_of_another_user_behind_a_link",
     [](const RootOnly& f) {
         fs::create_symlink("current.txt", f.work / "itemdata.txt");
         f.others_fifo(f.work / "current.txt");
     },
     "a pipe of another user's in a folder others can write (current.txt)"},
    {"absolute_link_into_another_shared_folder",
     [](const RootOnly& f) {
         fs::create_directory(f.scratch / "drop");
         own(f.scratch / "drop", 0, 0, 01777);
         fs::create_symlink(f.scratch / "drop/items.txt", f.work / "itemdata.txt");
         f.others_link(f.outside / "items.txt", f.scratch / "drop/items.txt");
     },
     "a link of another user's in a folder others can write (items.txt)"},
    {"folder_on_the_way_replaced_by_a_link",
     [](const RootOnly& f) {
         fs::create_symlink("sub/items.txt", f.work / "itemdata.txt");
         f.others_link(f.outside, f.work / "sub");
     },
     "a link of another user's in a folder others can write (sub)"},
    {"links_of_root_alone_are_followed",
     [](const RootOnly& f) {
         fs::create_directory(f.work / "v2");
         f.scratch.write("work/v2/items.txt", private_items);
         fs::create_symlink("current.txt", f.work / "itemdata.txt");
         fs::create_symlink("v2/items.txt", f.work / "current.txt");
     },
     nullptr},
};

class DataFileChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(DataFileChain, EveryLinkOnTheWayIsJudged) {
    const ChainCase& c = GetParam();
    if (!can_run_as_root()) GTEST_SKIP() << "needs root, to set owners";
    RootOnly f;
    fs::remove(f.work / "itemdata.txt");
    c.make(f);
    expect_data_run(f, c.message, private_list);
}

INSTANTIATE_TEST_SUITE_P(Data, DataFileChain, ::testing::ValuesIn(chain_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether -o names a folder is asked by the same rule as every name: the
// other user's link to a root-only folder is no folder to put the lists
// in, and root's own link to it is one.
struct OutputFolderCase {
    const char* name;
    bool others;  // the link is the other user's, else root's
    int status;
    const char* errors;
};

const OutputFolderCase output_folder_cases[] = {
    {"others_link_is_no_folder", true, 2,
     "list-item: -o/--output names one list, or a folder for them all: 'out' is no folder\n"
     "Try 'list-item --help'.\n"},
    {"roots_own_link_is_one", false, 0, ""},
};

class OutputFolder : public ::testing::TestWithParam<OutputFolderCase> {};

TEST_P(OutputFolder, IsAskedByTheRule) {
    const OutputFolderCase& c = GetParam();
    if (!can_run_as_root()) GTEST_SKIP() << "needs root, to set owners";
    RootOnly f;
    if (c.others)
        f.others_link(f.outside, f.work / "out");
    else
        fs::create_symlink(f.outside, f.work / "out");
    ToolOptions options;
    options.args = {"-k", "all", "-o", "out"};
    auto run = run_tool(f.work, "", options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, c.errors);
    const std::string old_list = "a list in the private folder\r\n";
    EXPECT_EQ(read_file(f.outside / "weapon.txt") != old_list, c.status == 0);
    EXPECT_EQ(fs::exists(f.outside / "armor.txt"), c.status == 0);
}

INSTANTIATE_TEST_SUITE_P(Names, OutputFolder, ::testing::ValuesIn(output_folder_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Root's data file in the shared folder, swapped by the other user just
// before it is opened, with /proc mounted and without: what is opened is
// what is judged, and never opened again by its name.
struct DataSwapCase {
    const char* name;
    bool fifo;  // else a link to the root-only items
    bool without_proc;
    const char* message;
};

const DataSwapCase data_swap_cases[] = {
    {"link", false, false, "a link of another user's in a folder others can write"},
    {"pipe", true, false, "a pipe of another user's in a folder others can write"},
    {"link_without_proc", false, true, "a link of another user's in a folder others can write"},
    {"pipe_without_proc", true, true, "a pipe of another user's in a folder others can write"},
};

class DataFileSwapped : public ::testing::TestWithParam<DataSwapCase> {};

TEST_P(DataFileSwapped, BeforeTheOpenIsRefused) {
    const DataSwapCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    if (c.without_proc && sanitized) GTEST_SKIP() << "the sanitizers need /proc";
    RootOnly f;
    ToolOptions options;
    options.args = {"-k", "weapon"};
    options.without_proc = c.without_proc;
    auto run = run_with_pauses(f.work, options, "opening_data itemdata.txt", [&] {
        fs::rename(f.work / "itemdata.txt", f.work / "itemdata.moved");
        if (c.fifo) {
            f.others_fifo(f.work / "itemdata.txt");
        } else {
            f.others_link(f.outside / "items.txt", f.work / "itemdata.txt");
        }
        return "go"s;
    });
    if (run.status == 125) GTEST_SKIP() << "cannot unmount /proc in a mount namespace here";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "list-item: cannot read itemdata.txt: "s + c.message + "\n");
    EXPECT_FALSE(fs::exists(f.work / "weapon.txt"));
}

INSTANTIATE_TEST_SUITE_P(Data, DataFileSwapped, ::testing::ValuesIn(data_swap_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether anyone opened a file since the watch began: an open that only
// holds the name (O_PATH) is none.
struct OpenWatch {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    explicit OpenWatch(const fs::path& path) {
        EXPECT_GE(::inotify_add_watch(fd, path.c_str(), IN_OPEN), 0) << path;
    }
    ~OpenWatch() { ::close(fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool opened() const {
        char events[4096];
        return ::read(fd, events, sizeof events) > 0;
    }
};

// Another user's pipe (or device) put at a name in the shared folder just
// before the run opens it (the data file, the old list read for its
// rights, a list to be written in place): refused as the rule says, and
// never opened at all,
// not even without waiting, for an open is what lets a writer that waits
// on the pipe go, and what a device acts on. What decides is an open of
// the name alone.
struct PipeAtNameCase {
    const char* name;
    const char* point;
    bool in_place;  // nobody's run on another user's group list; else root's
    const char* errors;
    bool device = false;  // a character device (as /dev/zero) in the test's folder instead
};

const PipeAtNameCase pipe_at_name_cases[] = {
    {"data_file", "opening_data itemdata.txt", false,
     "list-item: cannot read itemdata.txt: a pipe of another user's in a folder others can write\n"},
    {"old_list_read_for_its_rights", "opening_list weapon.txt", false,
     "list-item: cannot write weapon.txt: the name is not a plain file\n"},
    {"list_written_in_place", "opening_list weapon.txt", true,
     "list-item: cannot write weapon.txt: the name is not a plain file\n"},
    {"device_as_the_data_file", "opening_data itemdata.txt", false,
     "list-item: cannot read itemdata.txt: a device of another user's in a folder others can "
     "write\n",
     true},
};

class PipeAtName : public ::testing::TestWithParam<PipeAtNameCase> {};

TEST_P(PipeAtName, IsRefusedAndNeverOpened) {
    const PipeAtNameCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    RootOnly f;
    f.scratch.write("work/weapon.txt", old_list);
    if (c.in_place) {
        own(f.work, 0, nobody, 0775);
        own(f.work / "weapon.txt", other_user, nobody, 0664);
    } else {
        own(f.work / "weapon.txt", 0, 0, 0640);
    }
    const std::string point = c.point;
    const std::string at = point.substr(point.find(' ') + 1);
    std::unique_ptr<OpenWatch> watch;
    ToolOptions options;
    options.unprivileged = c.in_place;
    options.args = {"-k", "weapon"};
    auto run = run_with_pauses(f.work, options, c.point, [&] {
        fs::rename(f.work / at, f.work / (at + ".moved"));
        if (c.device) {
            EXPECT_EQ(::mknod((f.work / at).c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
            EXPECT_EQ(::lchown((f.work / at).c_str(), other_user, other_user), 0);
        } else {
            f.others_fifo(f.work / at);
        }
        watch = std::make_unique<OpenWatch>(f.work / at);
        return "go"s;
    });
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, c.errors);
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->opened())
        << "the run opened the other user's " << (c.device ? "device" : "pipe") << " at " << at;
}

INSTANTIATE_TEST_SUITE_P(Names, PipeAtName, ::testing::ValuesIn(pipe_at_name_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same pipe put at the name once its open as a path was judged, just
// before that open is opened for use: what is used is what was judged (the
// data file read, the old list's rights taken), through the run's own
// descriptor folder, and the pipe is never opened; the commit then finds
// the list's name taken and refuses it. Without /proc the name is opened
// once more, without waiting, and that open is judged: the pipe is refused
// all the same.
struct PipeAfterJudgeCase {
    const char* name;
    const char* point;
    bool in_place;
    bool without_proc;
    int status;
    const char* errors;
};

const PipeAfterJudgeCase pipe_after_judge_cases[] = {
    {"data_file", "reopening itemdata.txt", false, false, 0, ""},
    {"old_list_read_for_its_rights", "reopening weapon.txt", false, false, 1,
     "list-item: cannot write weapon.txt: the list file was replaced by another meanwhile\n"},
    // Opened again to be written in place: the pipe is judged then.
    {"list_written_in_place", "reopening weapon.txt", true, false, 1,
     "list-item: cannot write weapon.txt: the name is not a plain file\n"},
    {"data_file_without_proc", "reopening itemdata.txt", false, true, 1,
     "list-item: cannot read itemdata.txt: a pipe of another user's in a folder others can write\n"},
    {"old_list_without_proc", "reopening weapon.txt", false, true, 1,
     "list-item: cannot write weapon.txt: the name is not a plain file\n"},
};

class PipeAfterTheJudge : public ::testing::TestWithParam<PipeAfterJudgeCase> {};

TEST_P(PipeAfterTheJudge, WhatIsUsedIsWhatWasJudged) {
    const PipeAfterJudgeCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    if (c.without_proc && sanitized) GTEST_SKIP() << "the sanitizers need /proc";
    RootOnly f;
    f.scratch.write("work/weapon.txt", old_list);
    if (c.in_place) {
        own(f.work, 0, nobody, 0775);
        own(f.work / "weapon.txt", other_user, nobody, 0664);
    } else {
        own(f.work / "weapon.txt", 0, 0, 0640);
    }
    const std::string point = c.point;
    const std::string at = point.substr(point.find(' ') + 1);
    std::unique_ptr<OpenWatch> watch;
    ToolOptions options;
    options.unprivileged = c.in_place;
    options.without_proc = c.without_proc;
    options.args = {"-k", "weapon"};
    auto run = run_with_pauses(f.work, options, c.point, [&] {
        fs::rename(f.work / at, f.work / (at + ".moved"));
        f.others_fifo(f.work / at);
        watch = std::make_unique<OpenWatch>(f.work / at);
        return "go"s;
    });
    if (run.status == 125) GTEST_SKIP() << "cannot set the run up as asked here";
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, c.errors);
    ASSERT_TRUE(watch);
    if (!c.without_proc) {
        EXPECT_FALSE(watch->opened()) << "the run opened the other user's pipe at " << at;
    }
    if (c.status == 0) {
        EXPECT_EQ(read_file(f.work / "weapon.txt"), new_list) << "read from what was judged";
    }
    if (at == "weapon.txt") {
        EXPECT_EQ(read_file(f.work / "weapon.txt.moved"), old_list);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, PipeAfterTheJudge, ::testing::ValuesIn(pipe_after_judge_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A /proc that is no system's (an empty file system mounted there, which
// anyone may write) holds, at self/fd and thread-self/fd, another user's
// links named by every descriptor number, all to one file the runner may
// write. The open judged at a name is opened for use through the run's own
// descriptor folder only where that folder is the system's: else the run
// goes on as where /proc is missing, reading the data file it judged and
// writing the list it judged, never the file those links name.
struct ForeignProcCase {
    const char* name;
    bool in_place;    // the list is another team member's, written in place
    const char* acl;  // given to the folder by setfacl -m; nullptr: none
    const char* errors;  // nullptr: the run succeeds
    bool to_pipe = false;  // the links lead to another user's pipe, never to be opened
    bool shared = false;   // root's data file in a folder anyone may write (sticky)
};

const ForeignProcCase foreign_proc_cases[] = {
    {"data_file_read", false, nullptr, nullptr},
    {"data_file_read_where_the_links_lead_to_a_pipe", false, nullptr, nullptr, true},
    {"data_file_in_a_shared_folder_where_the_links_lead_to_a_pipe", false, nullptr, nullptr, true,
     true},
    {"list_written_in_place", true, nullptr, nullptr},
    // The folder's ACL lets the list's owner write: no team's folder, as
    // its ACL read through the system's /proc says.
    {"acl_of_the_folder_read", true, "u:4321:rwx",
     "list-item: cannot write weapon.txt: the list file belongs to another user in a folder "
     "others can write\n"},
};

class ForeignProc : public ::testing::TestWithParam<ForeignProcCase> {};

TEST_P(ForeignProc, IsNeverTakenForTheRunsDescriptors) {
    const ForeignProcCase& c = GetParam();
    if (!can_run_as_root()) GTEST_SKIP() << "needs root, to set owners and mount";
    if (sanitized) GTEST_SKIP() << "the sanitizers need /proc";
    RootOnly f;
    f.scratch.write("work/weapon.txt", old_list);
    f.scratch.write("work/notes.txt", secret);
    const unsigned runner = c.in_place ? nobody : 0;
    if (c.in_place) {
        own(f.work, 0, nobody, 0775);
        own(f.work / "weapon.txt", other_user, nobody, 0664);
    } else {
        own(f.work, 0, 0, c.shared ? 01777 : 0700);
        own(f.work / "weapon.txt", 0, 0, 0640);
    }
    own(f.work / "notes.txt", runner, runner, 0600);
    if (c.acl) {
        if (!has_setfacl()) GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
        const std::string grant = "setfacl -m "s + c.acl + " '" + f.work.string() + "'";
        if (::system(grant.c_str()) != 0) GTEST_SKIP() << "this file system takes no ACL";
    }
    const fs::path proc = f.scratch / "proc";
    fs::create_directory(proc);
    own(proc, 0, 0, 01777);
    // Held open for writing too, so that an open of it never waits: only
    // the watch tells it was opened.
    const fs::path pipe = f.outside / "pipe";
    int pipe_end = -1;
    if (c.to_pipe) {
        f.others_fifo(pipe);
        pipe_end = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(pipe_end, 0);
    }
    const fs::path to = c.to_pipe ? pipe : f.work / "notes.txt";
    for (const char* self : {"self", "thread-self"}) {
        fs::create_directories(proc / self / "fd");
        own(proc / self, other_user, other_group, 0755);
        own(proc / self / "fd", other_user, other_group, 0755);
        for (int fd = 0; fd < 64; ++fd) f.others_link(to, proc / self / "fd" / std::to_string(fd));
    }
    std::optional<OpenWatch> watch;
    if (c.to_pipe) watch.emplace(pipe);
    ToolOptions options;
    options.unprivileged = c.in_place;
    options.proc = proc;
    options.args = {"-k", "weapon"};
    const auto run = testing_support::run_tool(f.work, "", options);
    if (run.status == 125) GTEST_SKIP() << "cannot bind a folder over /proc in a mount namespace here";
    EXPECT_EQ(read_file(f.work / "notes.txt"), secret) << "the run wrote through another user's link";
    EXPECT_EQ(run.status, c.errors ? 1 : 0);
    EXPECT_EQ(run.errors, c.errors ? c.errors : "");
    EXPECT_EQ(read_file(f.work / "weapon.txt"), c.errors ? old_list : new_list)
        << "read through another user's link";
    if (watch) { EXPECT_FALSE(watch->opened()) << "the run opened another user's pipe"; }
    if (pipe_end >= 0) ::close(pipe_end);
}

INSTANTIATE_TEST_SUITE_P(Names, ForeignProc, ::testing::ValuesIn(foreign_proc_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A link at the list's name in the shared folder is a link: judged by what
// it is, never by what it leads to, even this run's standard output or the
// root-only file standard output goes to. The other user's is refused and
// stays; root's own is replaced by a plain file.
struct OutputLinkCase {
    const char* name;
    const char* to;         // nullptr: outside/log, where standard output goes
    bool others;            // the link is the other user's, else root's
};

const OutputLinkCase output_link_cases[] = {
    {"others_link_to_dev_stdout", "/dev/stdout", true},
    {"others_link_to_proc_self_fd_1", "/proc/self/fd/1", true},
    {"others_link_to_the_file_output_goes_to", nullptr, true},
    {"roots_link_to_dev_stdout", "/dev/stdout", false},
    {"roots_link_to_the_file_output_goes_to", nullptr, false},
};

class LinkAtListName : public ::testing::TestWithParam<OutputLinkCase> {};

TEST_P(LinkAtListName, IsALinkNeverStandardOutput) {
    const OutputLinkCase& c = GetParam();
    if (!can_run_as_root()) GTEST_SKIP() << "needs root, to set owners";
    ScratchDev dev;
    if (!dev.why_not.empty()) GTEST_SKIP() << dev.why_not;
    RootOnly f;
    const std::string log = "root's log\n";
    f.scratch.write("outside/log", log);
    own(f.outside / "log", 0, 0, 0600);
    fs::path to = c.to ? fs::path(c.to) : f.outside / "log";
    if (c.others) {
        f.others_link(to, f.work / "weapon.txt");
    } else {
        fs::create_symlink(to, f.work / "weapon.txt");
    }
    ToolOptions options;
    options.args = {"-k", "weapon"};
    options.closed_input = true;
    options.dev = dev.path;
    if (!c.to) options.output_file = (f.outside / "log").string();
    auto run = testing_support::run_tool(f.work, "", options);
    if (run.status == 125) GTEST_SKIP() << testing_support::no_own_dev_here;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(f.read("outside/log"), log) << "the list went where standard output goes";
    EXPECT_EQ(dev.changes(), "");
    if (c.others) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "list-item: cannot write weapon.txt: a link of another user's in a "
                              "folder others can write\n");
        EXPECT_TRUE(fs::is_symlink(f.work / "weapon.txt"));
    } else {
        EXPECT_EQ(run.status, 0) << run.errors;
        // (Never read through the link: it may lead to this test's output.)
        ASSERT_FALSE(fs::is_symlink(f.work / "weapon.txt"));
        EXPECT_EQ(f.read("work/weapon.txt"), new_list);
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, LinkAtListName, ::testing::ValuesIn(output_link_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// In the user's own folder too, a link at a name the tool made (beside the
// data file, or in a folder named with -o) is replaced, never followed:
// with -k all no list goes to standard output.
TEST(LinkAtAMadeName, IsReplacedNeverFollowed) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX links";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-k", "weapon"}, {"-k", "all", "-o", "out/"}, {"-k", "weapon", "-o", "out"}}) {
        SCOPED_TRACE(args[1] + (args.size() > 2 ? " " + args[3] : ""));
        ScratchDev dev;
        if (!dev.why_not.empty()) GTEST_SKIP() << dev.why_not;
        ScratchDir dir;
        dir.write("itemdata.txt", items);
        fs::create_directory(dir / "out");
        const fs::path link = dir / (args.size() > 2 ? "out/weapon.txt" : "weapon.txt");
        fs::create_symlink("/dev/stdout", link);
        ToolOptions options;
        options.args = args;
        options.closed_input = true;
        options.dev = dev.path;
        auto run = testing_support::run_tool(dir.path, "", options);
        if (run.status == 125) GTEST_SKIP() << testing_support::no_own_dev_here;
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output, "");
        ASSERT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(read_file(link), new_list);
        EXPECT_EQ(dev.changes(), "");
    }
}

// Another user's list in a folder others may write: root's data is never
// given to it, neither written into it nor handed over with its owner;
// unless the folder is a team's (none but its owner and its group may
// write it) and the list is of its owner or of its group, which keeps its
// owner. Where anyone may write, even the folder owner's list is refused.
// The Windows build (under Wine, which shows another user's files as
// ANONYMOUS LOGON's, and others' mode bits as Everyone's entry) refuses
// the same lists by their security descriptors; its team's folder is one
// only its owner may write.
constexpr unsigned team_group = 4330;

struct ForeignCase {
    const char* name;
    unsigned folder_user, folder_group;
    mode_t folder_mode;
    const char* acl;  // given to the folder by setfacl -m; nullptr: none
    unsigned list_user, list_group;
    bool refused;
    // Not a case of what Wine does not show: POSIX ACLs, the group's bits,
    // two other users apart.
    bool wine_shows = true;
};

// Every user and group number differs from every other, so that a check
// of a list's owner where its group was meant (or the other way) fails a
// case: the group ACL names the list's group, never a number that is also
// its owner.
const ForeignCase foreign_cases[] = {
    {"sticky", 0, 0, 01777, nullptr, other_user, other_group, true},
    {"open", 0, 0, 0777, nullptr, other_user, other_group, true},
    {"named_user_may_write_by_acl", 0, 0, 0750, "u:4321:rwx", other_user, other_group, true, false},
    {"named_group_may_write_by_acl", 0, 0, 0750, "g:4331:rwx", other_user, other_group, true,
     false},
    {"sticky_folder_of_the_lists_owner", other_user, other_group, 01777, nullptr, other_user,
     other_group, true},
    {"team_folder_list_of_another_group", 0, team_group, 02770, nullptr, other_user, other_group,
     true, false},
    {"team_folder_named_user_may_write", 0, team_group, 02770, "u:4322:rwx", other_user,
     team_group, true, false},
    // A group named in the ACL may write it too: its members are no team's.
    {"team_folder_named_group_may_write", 0, team_group, 02770, "g:4332:rwx", other_user,
     team_group, true, false},
    {"team_folder_list_whose_owner_is_numbered_as_its_group", 0, team_group, 02770, nullptr,
     team_group, other_group, true, false},
    {"team_folder_members_list", 0, team_group, 02770, nullptr, other_user, team_group, false},
    {"team_folder_owners_list", other_user, team_group, 02770, nullptr, other_user, other_group,
     false},
    {"acl_entry_without_write", 0, team_group, 02770, "u:4322:r-x", other_user, team_group, false,
     false},
    // Root named in the ACL is no other writer: the folder is still a team's.
    {"team_folder_acl_names_root", 0, team_group, 02770, "u:0:rwx", other_user, team_group, false,
     false},
    {"folder_of_the_lists_owner", other_user, other_group, 0755, nullptr, other_user, other_group,
     false},
    // Wine shows every other user as one.
    {"folder_of_a_third_user", 4322, 4332, 0755, nullptr, other_user, other_group, true, false},
};

class ForeignList : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignList, InAFolderOthersMayWriteIsRefusedButATeamsFolder) {
    const ForeignCase& c = GetParam();
    const bool windows = !testing_support::runs_natively();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    if (windows && !c.wine_shows)
        GTEST_SKIP() << "POSIX ACLs, group bits or two other users, which Wine does not show";
    if (c.acl && !has_setfacl()) GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
    RootOnly f;
    f.scratch.write("outside/itemdata.txt", private_items);
    own(f.work, c.folder_user, c.folder_group, c.folder_mode);
    if (c.acl) {
        const std::string grant = "setfacl -m "s + c.acl + " '" + f.work.string() + "'";
        if (::system(grant.c_str()) != 0) GTEST_SKIP() << "this file system takes no ACL";
    }
    const std::string theirs = "the other user's file\r\n";
    f.scratch.write("work/weapon.txt", theirs);
    own(f.work / "weapon.txt", c.list_user, c.list_group, 0666);
    auto before = snapshot(f.work);
    ToolOptions options;
    options.args = {"-k", "weapon", "-o", "work/weapon.txt", "outside/itemdata.txt"};
    options.closed_input = true;
    auto run = testing_support::run_tool(f.scratch.path, "", options);
    if (c.refused) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, testing_support::console_text(
                                  "list-item: cannot write work/weapon.txt: the list file "
                                  "belongs to another user in a folder others can write\n"));
        EXPECT_EQ(snapshot(f.work), before) << "nothing of root's in the folder";
    } else {
        EXPECT_EQ(run.status, 0) << run.errors;
        auto after = snapshot(f.work);
        // Wine keeps no owner but the runner's, whatever the tool asks.
        if (windows) {
            EXPECT_EQ(after["weapon.txt"].content, private_list);
        } else {
            EXPECT_EQ(after["weapon.txt"],
                      (FileState{c.list_user, c.list_group, 0666, private_list}))
                << "the list keeps its owner";
        }
        EXPECT_EQ(after.size(), before.size()) << "no temporary file is left";
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, ForeignList, ::testing::ValuesIn(foreign_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's list that is another name of another user's file: replaced
// under its name by a file of the user's own, which gets what a new file
// of the user's gets (umask 077 here), none of the other user's mode, ACL
// entries or user attributes, not even while it is being written.
TEST(HardLinkedList, BecomesTheUsersOwnWithNothingOfTheOtherUsers) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    if (!has_setfacl()) GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
    SharedFolder f;
    own(f.work, nobody, nobody, 0755);
    own(f.work / "itemdata.txt", nobody, nobody, 0600);
    f.scratch.write("work/theirs.txt", old_list);
    own(f.work / "theirs.txt", other_user, other_group, 0606);
    std::string grant = "setfacl -m u:4322:rw '" + (f.work / "theirs.txt").string() + "'";
    if (::system(grant.c_str()) != 0) GTEST_SKIP() << "this file system takes no ACL";
    if (::lsetxattr((f.work / "theirs.txt").c_str(), "user.origin", "synthetic", 9, 0) != 0)
        GTEST_SKIP() << "this file system takes no user attributes";
    fs::create_hard_link(f.work / "theirs.txt", f.work / "weapon.txt");
    auto theirs_before = snapshot(f.work)["theirs.txt"];
    ToolOptions options;
    options.unprivileged = true;
    options.umask = 077;
    options.args = {"-k", "weapon"};
    auto expect_own = [&](const fs::path& path) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, nobody) << path;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        EXPECT_EQ(attribute(path, "system.posix_acl_access"), std::nullopt) << path;
        EXPECT_EQ(attribute(path, "user.origin"), std::nullopt) << path;
    };
    bool looked = false;
    auto run = run_with_pauses(f.work, options, "renaming weapon.txt", [&] {
        for (const std::string& name : names_in(f.work)) {
            if (name.rfind(".weapon.txt.", 0) != 0) continue;
            looked = true;
            expect_own(f.work / name);
        }
        return "go"s;
    });
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_TRUE(looked) << "no temporary file beside the list";
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(f.read("work/weapon.txt"), new_list);
    expect_own(f.work / "weapon.txt");
    EXPECT_EQ(snapshot(f.work)["theirs.txt"], theirs_before);
    EXPECT_EQ(attribute(f.work / "theirs.txt", "user.origin"), "synthetic");
}

// A run of a copy of the tool that is set-user-ID (run by root, as the
// unprivileged user) is that user's: its own list is replaced, and another
// user's hard-linked list that it may not write is refused, as the
// system says of that user, not of the one who started it.
TEST(SetUserIdRun, IsItsEffectiveUsersRun) {
    if (!testing_support::runs_natively() || testing_support::tests_another_build())
        GTEST_SKIP() << "a copy of the native build";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    if (sanitized) GTEST_SKIP() << "the leak checker cannot run in a set-user-id process";
    for (const bool own_list : {true, false}) {
        SCOPED_TRACE(own_list ? "its own list" : "another user's list it may not write");
        ScratchDir dir;
        ::chmod(dir.path.c_str(), 0755);
        const fs::path copy = dir / "list-item", work = dir / "work";
        fs::copy_file(testing_support::built_tool(), copy);
        own(copy, nobody, nobody, 04755);
        fs::create_directory(work);
        write_file(work / "itemdata.txt", items);
        write_file(work / "theirs.txt", old_list);
        if (own_list) {
            own(work / "theirs.txt", nobody, nobody, 0644);
        } else {
            own(work / "theirs.txt", other_user, other_group, 0644);
        }
        fs::create_hard_link(work / "theirs.txt", work / "weapon.txt");
        own(work, nobody, nobody, 0755);
        ToolOptions options;
        options.command = {copy.string()};
        options.args = {"-k", "weapon"};
        options.closed_input = true;
        auto run = testing_support::run_tool(work, "", options);
        if (own_list) {
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(read_file(work / "weapon.txt"), new_list);
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "list-item: cannot write weapon.txt: "s + std::strerror(EACCES) + "\n");
        EXPECT_EQ(read_file(work / "weapon.txt"), old_list);
        EXPECT_EQ(fs::hard_link_count(work / "weapon.txt"), 2u) << "the list is as it was";
    }
}

// A list the user may not write is refused, even where it could be
// replaced without writing it: another user's hard-linked file in the
// user's own folder, or a plain file the system's kind of link (root's,
// in a folder only root may write) leads to.
TEST(ListTheUserMayNotWrite, IsRefusedThoughItCouldBeReplaced) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX owners and permissions";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "through the system's kind of link" : "hard-linked");
        ScratchDir dir;
        dir.write("itemdata.txt", items);
        dir.write("theirs.txt", old_list);
        own(dir / "theirs.txt", other_user, other_group, 0644);
        std::string target = "weapon.txt";
        if (through_link) {
            fs::create_directory(dir / "dev");
            fs::create_symlink("../theirs.txt", dir / "dev/log");
            own(dir / "dev", 0, 0, 0755);
            own(dir.path, 0, 0, 0755);
            target = "dev/log";
        } else {
            fs::create_hard_link(dir / "theirs.txt", dir / "weapon.txt");
            own(dir.path, nobody, nobody, 0755);
        }
        auto before = snapshot(dir.path);
        ToolOptions options;
        options.unprivileged = true;
        options.closed_input = true;
        options.args = {"-k", "weapon", "-o", target};
        auto run = testing_support::run_tool(dir.path, "", options);
        if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "list-item: cannot write " + target + ": " + std::strerror(EACCES) + "\n");
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

// A list its group may write, though its owner may not, is the group's to
// write: a member of the group writes it (in place, for its owner cannot
// be given), and it keeps its owner, group and mode.
TEST(GroupList, WritableByItsGroupAloneIsWritten) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX owners and permissions";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    dir.write("weapon.txt", old_list);
    own(dir / "weapon.txt", other_user, nobody, 0464);
    own(dir.path, nobody, nobody, 0755);
    ToolOptions options;
    options.unprivileged = true;
    options.closed_input = true;
    options.args = {"-k", "weapon"};
    auto run = testing_support::run_tool(dir.path, "", options);
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(snapshot(dir.path)["weapon.txt"], (FileState{other_user, nobody, 0464, new_list}));
}

// A folder the user may search and write but not read takes the lists
// named in it all the same.
TEST(ListFolder, SearchedButNotReadTakesTheList) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX folder permissions";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    fs::create_directory(dir / "out");
    own(dir / "out", nobody, nobody, 0300);
    own(dir / "itemdata.txt", nobody, nobody, 0644);
    own(dir.path, nobody, nobody, 0755);
    ToolOptions options;
    options.unprivileged = true;
    options.closed_input = true;
    options.args = {"-k", "weapon", "-o", "out/"};
    auto run = testing_support::run_tool(dir.path, "", options);
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(dir / "out/weapon.txt"), new_list);
    EXPECT_EQ(names_in(dir / "out"), std::set<std::string>{"weapon.txt"});
}

// `-o -` (and its spellings outside Windows) with standard output on the
// data file itself (`1<> itemdata.txt`): refused, the data untouched.
TEST(StandardOutputOnTheDataFile, IsRefused) {
    const bool windows = !testing_support::runs_natively();
    for (const char* spelling : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        if (windows && spelling != "-"s) continue;
        SCOPED_TRACE(spelling);
        ScratchDir dir;
        dir.write("itemdata.txt", items);
        ToolOptions options;
        options.args = {"-k", "weapon", "-o", spelling, "itemdata.txt"};
        options.closed_input = true;
        options.output_file = (dir / "itemdata.txt").string();
        options.output_read_write = true;
        auto run = testing_support::run_tool(dir.path, "", options);
        EXPECT_EQ(run.status, 1);
        const std::string shown = spelling == "-"s ? "standard output" : spelling;
        EXPECT_EQ(run.errors, testing_support::console_text("list-item: cannot write " + shown +
                                                            ": it is the item data file being read\n"));
        EXPECT_EQ(dir.read("itemdata.txt"), items);
        EXPECT_EQ(dir.names(), std::set<std::string>{"itemdata.txt"});
    }
}

// Another run of the same user replaces the list while this one is paused:
// no attack, as `cmd > tmp && mv tmp list` would show. This run goes on and
// its rename wins; nothing is left behind.
struct RerunCase {
    const char* name;
    const char* point;
    bool list_exists;  // before either run
    // In a folder of root's that gives its group to new files: the other
    // run's list is the user's own, of a group that is not the user's.
    bool group_folder = false;
};

const RerunCase rerun_cases[] = {
    {"after_the_check", "checked", true},
    {"before_the_old_list_is_opened", "opening_list", true},
    {"before_the_rename", "renaming", true},
    {"new_name_taken_before_the_rename", "renaming", false},
    {"after_the_last_look", "placing", true},
    {"new_name_taken_after_the_last_look", "placing", false},
    {"in_a_group_folder_after_the_last_look", "placing", true, true},
};

class SameUsersOtherRun : public ::testing::TestWithParam<RerunCase> {};

TEST_P(SameUsersOtherRun, IsNoAttack) {
    const RerunCase& c = GetParam();
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (c.group_folder && ::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    if (c.list_exists) dir.write("weapon.txt", old_list);
    if (c.group_folder) own(dir.path, 0, team_group, 02775);
    ToolOptions options;
    options.args = {"-k", "weapon"};
    testing_support::ToolRun other{};
    auto run = run_with_pauses(dir.path, options, c.point + " weapon.txt"s, [&] {
        ToolOptions grade_b;
        grade_b.args = {"-k", "weapon", "-g", "b"};
        grade_b.closed_input = true;
        other = testing_support::run_tool(dir.path, "", grade_b);
        return "go"s;
    });
    EXPECT_EQ(other.status, 0) << other.errors;
    EXPECT_EQ(other.errors, "");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(dir.read("weapon.txt"), new_list) << "the later rename wins";
    EXPECT_EQ(dir.names(), (std::set<std::string>{"itemdata.txt", "weapon.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Runs, SameUsersOtherRun, ::testing::ValuesIn(rerun_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sixty runs of one user started together in one folder, thirty of
// `-k weapon -g b` and thirty of `-k all`: all succeed, each list ends
// complete as one of them wrote it, and no temporary file is left; on a
// memory file system and on ext4.
class SixtyRuns : public ::testing::TestWithParam<const char*> {};

TEST_P(SixtyRuns, AllSucceedAndLeaveNothing) {
    if (!can_run_as_root()) GTEST_SKIP() << "needs root, to mount a file system";
    ScratchDir scratch;
    std::optional<SmallDisk> memory;
    std::optional<testing_support::Ext4Disk> disk;
    if (GetParam() == "tmpfs"s) {
        memory.emplace(scratch / "disk", std::size_t{512} << 20);
        if (!memory->mounted) GTEST_SKIP() << "cannot mount a tmpfs here (" << memory->why_not << ")";
    } else {
        disk.emplace(scratch / "disk", std::size_t{512} << 20);
        if (!disk->mounted) GTEST_SKIP() << "cannot mount an ext4 image here (" << disk->why_not << ")";
    }
    // A folder of its own on the disk (ext4 has its lost+found).
    const fs::path folder = scratch / "disk/work";
    fs::create_directory(folder);
    const std::string data = itemgen::generate(27, std::size_t{4} << 20);
    write_file(folder / "itemdata.txt", data);
    // Each command's lists, as one run alone writes them.
    const std::vector<std::string> grade_b = {"-k", "weapon", "-g", "b"}, all = {"-k", "all"};
    std::map<std::string, std::set<std::string>> complete;
    for (const auto* args : {&grade_b, &all}) {
        ScratchDir alone;
        write_file(alone / "itemdata.txt", data);
        ToolOptions options;
        options.args = *args;
        options.closed_input = true;
        ASSERT_EQ(testing_support::run_tool(alone.path, "", options).status, 0);
        for (const std::string& name : alone.names())
            if (name != "itemdata.txt") complete[name].insert(alone.read(name));
    }
    std::vector<std::unique_ptr<Tool>> runs;
    for (int i = 0; i < 60; ++i) {
        ToolOptions options;
        options.args = i % 2 == 0 ? grade_b : all;
        options.closed_input = true;
        runs.push_back(std::make_unique<Tool>(folder, options));
    }
    int failed = 0;
    for (auto& run : runs) {
        run->finish();
        if (run->status != 0) ++failed;
        EXPECT_EQ(run->errors, "");
    }
    EXPECT_EQ(failed, 0);
    std::set<std::string> expected{"itemdata.txt"};
    for (const auto& [name, lists] : complete) {
        expected.insert(name);
        EXPECT_EQ(lists.count(read_file(folder / name)), 1u) << name << " is no complete list";
    }
    EXPECT_EQ(names_in(folder), expected) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SixtyRuns, ::testing::Values("tmpfs", "ext4"),
                         [](const auto& info) { return std::string(info.param); });

// Outputs where the shell would write: a device or pipe the user names with
// -o, in a folder only the user and root may write, is written into as
// `> NAME` would (no temporary file, nothing replaced); anywhere else, and
// beside the data file, the name is judged as it is, never followed.
struct NamedCase {
    const char* name;
    bool shared;              // the folder is root's, 0777; else the user's own
    const char* made;         // at the name: "pipe", "null_link", or nothing
    const char* target;       // -o; nullptr: none (the list beside the data file)
    int status;
    const char* errors;
    const char* reader_gets;  // a reader of the pipe; nullptr: none reads it
    const char* left;         // at the name afterwards: "pipe", "link", "file"
    // The link is root's in the user's own folder: no system's link, for
    // the folder is not root's.
    bool roots_link = false;
};

const NamedCase named_cases[] = {
    {"dev_null", false, nullptr, "/dev/null", 0, "", nullptr, nullptr},
    {"dev_full_fails", false, nullptr, "/dev/full", 1,
     "list-item: cannot write /dev/full: No space left on device\n", nullptr, nullptr},
    {"pipe_in_the_users_folder", false, "pipe", "named", 0, "", "weapon\t1\t[w_none]\r\n", "pipe"},
    // The user's own link is a link: replaced, never followed (as root, the
    // tool runs as the unprivileged user in a folder of its own).
    {"own_link_to_dev_null", false, "null_link", "named", 0, "", nullptr, "file"},
    {"roots_link_to_dev_null_in_the_users_folder", false, "null_link", "named", 0, "", nullptr,
     "file", true},
    {"pipe_in_a_shared_folder", true, "pipe", "named", 1,
     "list-item: cannot write named: the name is not a plain file\n", nullptr, "pipe"},
    {"link_to_dev_null_in_a_shared_folder", true, "null_link", "named", 0, "", nullptr, "file"},
    {"link_to_dev_null_beside_the_data_file", false, "null_link", nullptr, 0, "", nullptr, "file"},
};

class NamedOutput : public ::testing::TestWithParam<NamedCase> {};

TEST_P(NamedOutput, IsWrittenIntoOnlyWhereTheShellWould) {
    const NamedCase& c = GetParam();
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX devices and pipes";
    const std::string made = c.made ? c.made : "";
    if (c.shared && ::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    // Every case that names /dev, or links there, in a /dev of its own.
    const bool in_dev = made == "null_link" || std::string_view(c.target ? c.target : "").starts_with("/dev/");
    std::optional<ScratchDev> dev;
    if (in_dev && !dev.emplace().why_not.empty()) GTEST_SKIP() << dev->why_not;
    // A link of root's own in root's folder is the system's kind of link
    // (/dev/stderr), followed: the user's own is tried as a user.
    const bool as_user = made == "null_link" && !c.shared && ::geteuid() == 0;
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    const fs::path at = dir / (c.target ? "named" : "weapon.txt");
    if (made == "pipe") { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }
    if (made == "null_link") fs::create_symlink("/dev/null", at);
    if (c.shared) own(dir.path, 0, 0, 0777);
    if (as_user) {
        for (const auto& entry : fs::directory_iterator(dir.path))
            ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
        own(dir.path, nobody, nobody, 0755);
        if (c.roots_link) { ASSERT_EQ(::lchown(at.c_str(), 0, 0), 0); }
    }
    std::string got;
    std::thread reader;
    if (c.reader_gets) {
        reader = std::thread([&] {
            std::ifstream in(at, std::ios::binary);
            got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        });
    }
    ToolOptions options;
    options.args = {"-k", "weapon", "-g", "none"};
    if (c.target) options.args.insert(options.args.end(), {"-o", c.target});
    options.closed_input = true;
    options.unprivileged = as_user;
    if (dev) options.dev = dev->path;
    auto run = testing_support::run_tool(dir.path, "", options);
    if (reader.joinable()) {
        // A reader still waiting for a writer is let go.
        int writer = ::open(at.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        reader.join();
        EXPECT_EQ(got, c.reader_gets);
    }
    EXPECT_EQ(run.status, c.status) << run.errors;
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.output, "");
    std::set<std::string> names{"itemdata.txt"};
    if (c.left) {
        names.insert(at.filename().string());
        struct stat st {};
        ASSERT_EQ(::lstat(at.c_str(), &st), 0);
        EXPECT_EQ(S_ISFIFO(st.st_mode) ? "pipe"s : S_ISLNK(st.st_mode) ? "link"s : "file"s, c.left);
        if (std::string(c.left) == "file") { EXPECT_EQ(read_file(at), "weapon\t1\t[w_none]\r\n"); }
    }
    EXPECT_EQ(dir.names(), names) << "no temporary file is left";
    if (dev) { EXPECT_EQ(dev->changes(), ""); }
}

// The system's own link to one of the run's descriptors (/dev/stderr with
// 2>&-): a descriptor that is not open is no name to put a list at, and the
// link is never replaced (it would be for every later `> /dev/stderr`); nor
// is any other link of the system's that leads nowhere, however it gets
// there (a log file linked to /dev/stderr where /proc is missing).
TEST(LinkToADescriptor, NotOpenIsRefusedAndTheLinkStays) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX descriptors";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the system's links are root's";
    const std::string closed = "it names a descriptor of this run that is not open";
    const std::string nowhere = "it is a link of the system's that leads nowhere";
    const struct {
        std::vector<std::pair<const char*, const char*>> links;  // name, target; the first is -o
        std::string message;
    } cases[] = {
        {{{"seven", "/proc/self/fd/987"}}, closed},
        {{{"seven", "/dev/fd/987"}}, closed},
        {{{"seven", "next"}, {"next", "/dev/fd/987"}}, nowhere},
        {{{"seven", "../../../proc/self/fd/987"}}, nowhere},
        {{{"seven", "/nowhere/at/all"}}, nowhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.links.back().second);
        ScratchDir dir;
        dir.write("itemdata.txt", items);
        fs::create_directory(dir / "dev");
        own(dir / "dev", 0, 0, 0755);
        std::set<std::string> names;
        for (const auto& [name, to] : c.links) {
            fs::create_symlink(to, dir / "dev" / name);
            names.insert(name);
        }
        ScratchDev dev;  // its fd, which the links lead through
        ToolOptions options;
        options.args = {"-k", "weapon", "-o", "dev/seven"};
        options.closed_input = true;
        options.dev = dev.path;
        auto run = testing_support::run_tool(dir.path, "", options);
        if (run.status == 125) GTEST_SKIP() << testing_support::no_own_dev_here;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "list-item: cannot write dev/seven: " + c.message + "\n");
        EXPECT_TRUE(fs::is_symlink(dir / "dev/seven"));
        EXPECT_EQ(names_in(dir / "dev"), names);
        EXPECT_EQ(dev.changes(), "");
    }
}

// A user names one of the run's own descriptors with -o, as `>(command)`
// does: it is written into as the shell would, whoever owns the descriptor
// folder (the user's own, for a user). The pipe is made by a shell of the
// user's, as the user's own pipes are.
class OwnDescriptorNamed : public ::testing::TestWithParam<const char*> {};

TEST_P(OwnDescriptorNamed, IsWrittenIntoAsTheShellWould) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX descriptors";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
    ScratchDir dir;
    ::chmod(dir.path.c_str(), 0755);
    dir.write("itemdata.txt", items);
    fs::copy_file(testing_support::built_tool(), dir / "list-item");
    ::chmod((dir / "list-item").c_str(), 0755);
    ToolOptions options;
    options.unprivileged = true;
    options.closed_input = true;
    // The tool's status follows what it wrote, through the same pipe.
    options.command = {"/bin/sh", "-c", "{ \"$@\" 2>&1; echo \"status $?\"; } | cat", "sh",
                       (dir / "list-item").string()};
    options.args = {"-k", "weapon", "-g", "none", "-o", GetParam()};
    auto run = testing_support::run_tool(dir.path, "", options);
    if (run.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(run.output, "weapon\t1\t[w_none]\r\nstatus 0\n");
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"itemdata.txt", "list-item"}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, OwnDescriptorNamed,
                         ::testing::Values("/proc/self/fd/2", "/proc/thread-self/fd/1"),
                         [](const auto& info) {
                             return std::string(info.param).substr(6, 4) == "self" ? "process"s
                                                                                 : "thread"s;
                         });

// A link in root's folder is the system's only where it is root's and
// only root may write that folder: one given to another user there, or
// root's own in a folder its group may write, is a link at a list's name
// like any other, replaced, never followed.
struct NotTheSystemsLinkCase {
    const char* name;
    unsigned link_owner;
    unsigned folder_group;
    mode_t folder_mode;
};

const NotTheSystemsLinkCase not_the_systems_link_cases[] = {
    {"another_users_link_in_a_root_only_folder", other_user, 0, 0755},
    {"roots_link_in_a_folder_its_group_may_write", 0, other_group, 0775},
};

class NotTheSystemsLink : public ::testing::TestWithParam<NotTheSystemsLinkCase> {};

TEST_P(NotTheSystemsLink, IsReplacedNeverFollowed) {
    const NotTheSystemsLinkCase& c = GetParam();
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX links";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set owners";
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    fs::create_directory(dir / "dev");
    fs::create_symlink("/dev/null", dir / "dev/out");
    own(dir / "dev/out", c.link_owner, c.link_owner == 0 ? 0 : other_group, 0);
    own(dir / "dev", 0, c.folder_group, c.folder_mode);
    ScratchDev dev;  // where the link leads, were it followed
    ToolOptions options;
    options.args = {"-k", "weapon", "-g", "none", "-o", "dev/out"};
    options.closed_input = true;
    options.dev = dev.path;
    auto run = testing_support::run_tool(dir.path, "", options);
    if (run.status == 125) GTEST_SKIP() << testing_support::no_own_dev_here;
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_FALSE(fs::is_symlink(dir / "dev/out"));
    EXPECT_EQ(read_file(dir / "dev/out"), "weapon\t1\t[w_none]\r\n");
    EXPECT_EQ(names_in(dir / "dev"), std::set<std::string>{"out"});
    EXPECT_EQ(dev.changes(), "");
}

INSTANTIATE_TEST_SUITE_P(Outputs, NotTheSystemsLink, ::testing::ValuesIn(not_the_systems_link_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A device named by a chain of links is written into only where every
// link on the way is in a folder only the user and root may write: one
// link in a folder others may write, even before a last one in a private
// folder, and the name is judged as it is.
TEST(NamedDevice, ReachedThroughAFolderOthersMayWriteIsNeverWrittenInto) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX devices";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a device";
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    for (const char* folder : {"dev", "shared", "private"}) fs::create_directory(dir / folder);
    fs::create_symlink("../shared/hop", dir / "dev/out");
    fs::create_symlink("../private/last", dir / "shared/hop");
    fs::create_symlink("null", dir / "private/last");
    ASSERT_EQ(::mknod((dir / "private/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
        << std::strerror(errno);
    own(dir / "shared", 0, 0, 0777);
    auto before = snapshot(dir.path);
    ToolOptions options;
    options.closed_input = true;
    options.args = {"-k", "weapon", "-o", "dev/out"};
    auto run = testing_support::run_tool(dir.path, "", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "list-item: cannot write dev/out: the name is not a plain file\n");
    EXPECT_EQ(snapshot(dir.path), before);
}

// A device named, looked at and then opened to be written into: what the
// open reached must be what the look found, or nothing is written.
TEST(NamedDevice, ChangedBeforeItIsOpenedIsRefused) {
    if (!pauses_built()) GTEST_SKIP() << "needs the native build with LIST_ITEM_TEST_PAUSES";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a device";
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    fs::create_directory(dir / "dev");
    fs::create_symlink("null", dir / "dev/out");
    ASSERT_EQ(::mknod((dir / "dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mknod((dir / "dev/full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ToolOptions options;
    options.args = {"-k", "weapon", "-o", "dev/out"};
    auto run = run_with_pauses(dir.path, options, "opening_device null", [&] {
        fs::rename(dir / "dev/full", dir / "dev/null");
        return "go"s;
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "list-item: cannot write dev/out: "s + replaced + "\n");
    EXPECT_TRUE(fs::is_symlink(dir / "dev/out"));
}

INSTANTIATE_TEST_SUITE_P(Outputs, NamedOutput, ::testing::ValuesIn(named_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
