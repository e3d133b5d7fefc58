// The file layer's list files, where the end-to-end tests cannot reach:
// the choice of route as a table of facts, names of temporary files, lists taken back, standard output as bytes, and
// names beyond ASCII (the wide calls on Windows); on Windows the trust
// rule's decisions on security descriptors made here, the take-back by
// handle, and links and junctions where the system makes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "files.h"
#include "scratch.h"
#include "ok.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <sddl.h>
#include <winioctl.h>

#include <cstring>
#include <map>
#include <vector>

#include "files_system.h"
#include "list_life.h"
#include "trust_windows.h"
#else
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "scratch_dev.h"
#endif

using listitem::files::PendingList;
using listitem::Status;
using testing_support::ScratchDir;
using testing_support::ok;
namespace files = listitem::files;
namespace fs = std::filesystem;

namespace {

struct Prefix {
    std::string target;
    std::string prefix;
};

// A name of 255 bytes, the most a folder takes, and a cut within a
// two-byte character: the temporary file's name, with its 12-byte suffix,
// is never longer, and still starts with the list's name.
const std::string longest(251, 'n');
const std::string two_bytes = [] {
    std::string name = "nn";
    for (int i = 0; i < 124; ++i) name += "\xC3\xA9";
    return name + "x.txt";
}();

const Prefix prefixes[] = {
    {longest + ".txt", "." + longest.substr(0, 241) + "."},
    {"dir/" + std::string(241, 'n'), "dir/." + std::string(241, 'n') + "."},
    {two_bytes, "." + two_bytes.substr(0, 240) + "."},
    {"weapon.txt", ".weapon.txt."},
    {"dir/weapon.txt", "dir/.weapon.txt."},
    {"../x/weapon.txt", "../x/.weapon.txt."},
    {"/abs/dir/weapon.txt", "/abs/dir/.weapon.txt."},
#ifdef _WIN32
    {"D:\\data\\weapon.txt", "D:\\data\\.weapon.txt."},
    {"D:weapon.txt", "D:.weapon.txt."},
    {"a/b\\weapon.txt", "a/b\\.weapon.txt."},
#else
    {"a\\b.txt", ".a\\b.txt."},  // a plain character here
#endif
};

TEST(TemporaryFiles, GoBesideTheListUnderItsName) {
    for (const Prefix& p : prefixes) EXPECT_EQ(files::temporary_prefix(p.target), p.prefix);
}

using files::Creation;
using files::Found;
using files::Refusal;
using files::Route;
using files::RouteChoice;
using files::RouteFacts;

// Facts as each system learns them, one step at a time.
RouteFacts nothing_there() { return {}; }
RouteFacts a(Found found) {
    RouteFacts facts;
    facts.found = found;
    return facts;
}
RouteFacts link_to(Found leads_to) {
    RouteFacts facts = a(Found::link);
    facts.leads_to = leads_to;
    return facts;
}
RouteFacts with_links(RouteFacts facts, unsigned links) {
    facts.links = links;
    return facts;
}
RouteFacts read_only(RouteFacts facts) {
    facts.read_only = true;
    return facts;
}
RouteFacts in_use(RouteFacts facts) {
    facts.in_use = true;
    return facts;
}
RouteFacts beside(RouteFacts facts, Creation creation) {
    facts.beside = creation;
    return facts;
}
RouteFacts kept(RouteFacts facts, bool attributes_kept) {
    facts.attributes_kept = attributes_kept;
    return facts;
}
RouteFacts elsewhere(RouteFacts facts, bool made) {
    facts.elsewhere = made;
    return facts;
}

// The choice while the facts do not settle it: neither a route nor a refusal, so one more fact has
// to be learnt.
constexpr RouteChoice open_choice{};
// A settled choice carries a route or a refusal, not both; these two builders keep the expected
// values to that.
constexpr RouteChoice go(Route route) { return {route, Refusal::none}; }
constexpr RouteChoice no(Refusal why) { return {Route::none, why}; }

struct RouteCase {
    const char* what;
    RouteFacts facts;
    RouteChoice choice;
};

// Every route and every refusal, and the facts still to learn on the way.
const RouteCase route_cases[] = {
    {"a new name, not tried yet", nothing_there(), open_choice},
    {"a new name", beside(nothing_there(), Creation::made), go(Route::rename)},
    {"a link to a file", beside(link_to(Found::file), Creation::made), go(Route::rename)},
    {"a link to nothing", beside(link_to(Found::nothing), Creation::made), go(Route::rename)},
    {"a file, attributes not tried yet", beside(a(Found::file), Creation::made), open_choice},
    {"a file whose attributes are kept", kept(beside(a(Found::file), Creation::made), true),
     go(Route::replace)},
    {"a file with two names, attributes kept",
     kept(beside(with_links(a(Found::file), 2), Creation::made), true), go(Route::rename)},
    {"another user's file", kept(beside(a(Found::file), Creation::made), false),
     go(Route::in_place)},
    {"another user's file with two names",
     kept(beside(with_links(a(Found::file), 2), Creation::made), false), go(Route::rename)},
    {"Windows: a file in use, not tried yet", in_use(a(Found::file)), open_choice},
    {"Windows: a file in use, its security not tried",
     beside(in_use(a(Found::file)), Creation::made), go(Route::in_place)},
    {"Windows: a file in use with two names", in_use(with_links(a(Found::file), 2)),
     no(Refusal::in_use)},
    {"a folder", a(Found::folder), no(Refusal::folder)},
    {"a device or a pipe", a(Found::other), no(Refusal::not_a_file)},
    {"a link to a device", link_to(Found::other), no(Refusal::not_a_file)},
    {"a link to a folder", link_to(Found::folder), no(Refusal::not_a_file)},
    {"a read-only file", read_only(a(Found::file)), no(Refusal::read_only)},
    {"a read-only file the folder would take", beside(read_only(a(Found::file)), Creation::made),
     no(Refusal::read_only)},
    {"a link to a read-only file", read_only(link_to(Found::file)), no(Refusal::read_only)},
    {"Windows: a read-only link", read_only(link_to(Found::nothing)), no(Refusal::read_only)},
    {"a new name, folder denied", beside(nothing_there(), Creation::denied),
     no(Refusal::folder_refuses)},
    {"a new name, folder full", beside(nothing_there(), Creation::no_room),
     no(Refusal::cannot_create)},
    {"a new name, creation failed", beside(nothing_there(), Creation::failed),
     no(Refusal::cannot_create)},
    {"a link, folder denied", beside(link_to(Found::file), Creation::denied),
     no(Refusal::folder_refuses)},
    {"a file with two names, folder denied",
     beside(with_links(a(Found::file), 2), Creation::denied), no(Refusal::folder_refuses)},
    {"a file, folder denied, elsewhere not tried yet", beside(a(Found::file), Creation::denied),
     open_choice},
    {"a file, folder full, elsewhere not tried yet", beside(a(Found::file), Creation::no_room),
     open_choice},
    {"a file, folder denied, made elsewhere",
     elsewhere(beside(a(Found::file), Creation::denied), true), go(Route::in_place)},
    {"a file, folder full, made elsewhere",
     elsewhere(beside(a(Found::file), Creation::no_room), true), go(Route::in_place)},
    {"a file, folder denied, not elsewhere either",
     elsewhere(beside(a(Found::file), Creation::denied), false), no(Refusal::folder_refuses)},
    {"a file, folder full, not elsewhere either",
     elsewhere(beside(a(Found::file), Creation::no_room), false), no(Refusal::cannot_create)},
    {"a file, creation failed", beside(a(Found::file), Creation::failed),
     no(Refusal::cannot_create)},
    {"Windows: a file in use, folder denied, made elsewhere",
     elsewhere(beside(in_use(a(Found::file)), Creation::denied), true),
     go(Route::in_place)},
};

TEST(RouteChoice, TheFactsDecideTheRoute) {
    for (const RouteCase& c : route_cases) {
        SCOPED_TRACE(c.what);
        RouteChoice got = files::choose_route(c.facts);
        // Compared as int so that a failure prints numbers for the scoped enumerations. Both
        // halves are checked, since an open choice differs from a settled one in just one of them.
        EXPECT_EQ(static_cast<int>(got.route), static_cast<int>(c.choice.route));
        EXPECT_EQ(static_cast<int>(got.refusal), static_cast<int>(c.choice.refusal));
    }
}

// A refusal once made stands whatever is learnt later: the systems stop at
// the first one, and may learn the facts in any order up to it.
TEST(RouteChoice, ARefusalStandsWhateverFollows) {
    for (const RouteCase& c : route_cases) {
        // Keeps the rows refused before creation beside the list was tried, such as a folder or a
        // read-only file. Rows that already hold a creation result are passed over, because the
        // loop below would overwrite it.
        if (c.choice.refusal == Refusal::none || c.facts.beside != Creation::untried) continue;
        SCOPED_TRACE(c.what);
        for (Creation creation : {Creation::made, Creation::denied, Creation::failed}) {
            // The added facts are the tempting ones. A read-only file with made and attributes
            // kept would otherwise go to replace, and with denied but made elsewhere to in_place;
            // with failed, the earlier reason must win over cannot_create.
            RouteFacts later = elsewhere(kept(beside(c.facts, creation), true), true);
            EXPECT_EQ(static_cast<int>(files::choose_route(later).refusal),
                      static_cast<int>(c.choice.refusal));
        }
    }
}

// Writes a list with bytes taken back twice, and commits it.
Status write_list(const std::string& target) {
    PendingList list;
    Status step = files::begin_list(target, list);
    if (step.ok()) step = files::write_all(list.file(), "entry that is taken back\r\n");
    if (step.ok()) step = files::truncate_at(list.file(), 0);
    if (step.ok()) step = files::write_all(list.file(), "kept\r\nalso taken back");
    if (step.ok()) step = files::truncate_at(list.file(), 6);
    if (step.ok()) step = files::write_all(list.file(), "last\r\n");
    if (step.ok()) step = files::finish_list(list);
    if (step.ok()) step = files::commit_list(list);
    return step;
}

TEST(PendingLists, BytesTakenBackAreGoneFromTheList) {
    ScratchDir dir;
    std::string target = (dir / "weapon.txt").string();
    ASSERT_TRUE(ok(write_list(target)));
    EXPECT_EQ(dir.read("weapon.txt"), "kept\r\nlast\r\n");
    // The temporary file must be gone after the commit as well, so the list is the sole name in
    // the folder.
    EXPECT_EQ(dir.names(), std::set<std::string>{"weapon.txt"});
}

// Standard output pointed at a file for the scope, and back.
struct OutputToFile {
#ifdef _WIN32
    // Initialised before the constructor's body runs, so it holds the handle from before the
    // switch.
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    explicit OutputToFile(const fs::path& path) {
        // Text already buffered, such as the test runner's own, goes to the real output first and
        // cannot end up in the file.
        std::fflush(stdout);
        SetStdHandle(STD_OUTPUT_HANDLE,
                     CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    ~OutputToFile() {
        // The current handle is the file opened above, so it is closed before the saved one is put
        // back; in the other order the real output would be closed. Closing it also ends the write
        // access before the test reads the file.
        CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
        SetStdHandle(STD_OUTPUT_HANDLE, saved);
    }
#else
    int saved;
    explicit OutputToFile(const fs::path& path) {
        std::fflush(stdout);
        // A second descriptor for the real output keeps it open while descriptor 1 is pointed
        // elsewhere.
        saved = ::dup(1);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ::dup2(::fileno(file), 1);
        // Descriptor 1 is now a duplicate that keeps the file open, so this closes just the spare
        // one.
        std::fclose(file);
    }
    ~OutputToFile() {
        ::dup2(saved, 1);
        ::close(saved);
    }
#endif
    // A copy would restore the output and close the saved descriptor or the current handle a
    // second time.
    OutputToFile(const OutputToFile&) = delete;
    OutputToFile& operator=(const OutputToFile&) = delete;
};

TEST(PendingLists, StandardOutputGetsTheExactBytesOnlyWhenCommitted) {
    ScratchDir dir;
    {
        OutputToFile out(dir / "out");
        ASSERT_TRUE(ok(write_list("-")));
        // A list that is never committed sends nothing.
        PendingList dropped;
        ASSERT_TRUE(ok(files::begin_list("-", dropped)));
        ASSERT_TRUE(ok(files::write_all(dropped.file(), "never shown\r\n")));
    }
    EXPECT_EQ(dir.read("out"), "kept\r\nlast\r\n");
}

#ifndef _WIN32
// Standard output is named, never found: a link at a list's name that
// leads to this run's standard output (here pointed at a file) never sends
// the list there. The system's links on the way are a scratch /dev's (for
// root, root's in a folder only root may write, as the system's are).
TEST(PendingLists, LinkToStandardOutputIsNoStandardOutput) {
    const testing_support::ScratchDev dev;
    for (const fs::path& to : {dev / "stdout", dev / "fd/1", fs::path("/proc/self/fd/1")}) {
        SCOPED_TRACE(to);
        ScratchDir dir;
        fs::create_symlink(to, dir / "weapon.txt");
        Status written;
        {
            OutputToFile out(dir / "out");
            written = write_list((dir / "weapon.txt").string());
        }
        EXPECT_EQ(dir.read("out"), "") << "the list went to standard output";
        EXPECT_EQ(dir.names(), (std::set<std::string>{"out", "weapon.txt"}));
        EXPECT_EQ(dev.changes(), "");
        if (::geteuid() == 0) {
            // Root's own link in root's own folder is the system's kind of
            // link, looked through: it leads to a file that is standard
            // output, which is no plain file to replace.
            EXPECT_FALSE(written.ok());
            EXPECT_EQ(written.why(), "the name is not a plain file");
            EXPECT_TRUE(fs::is_symlink(dir / "weapon.txt"));
        } else {
            // The user's own link is a link: replaced by the list.
            EXPECT_TRUE(written.ok()) << written.why();
            EXPECT_FALSE(fs::is_symlink(dir / "weapon.txt"));
            EXPECT_EQ(dir.read("weapon.txt"), "kept\r\nlast\r\n");
        }
    }
}

// A pipe named in the run's own descriptor folder, as `<(command)` names
// one, is read as before: through /proc/self/fd (and the thread's own,
// /proc/thread-self/fd, which names the same descriptors), and through a
// link to it as the system's /dev/fd is (a scratch /dev's).
TEST(DataFile, PipeByItsDescriptorNameIsRead) {
    const testing_support::ScratchDev dev;
    for (const std::string& folder : {(dev / "fd/").string(), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/")}) {
        SCOPED_TRACE(folder);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], "item data\n", 10), 10);
        ::close(ends[1]);
        std::string path = folder + std::to_string(ends[0]);
        files::Folder dir;
        files::File input;
        ASSERT_TRUE(ok(files::open_folder_of(path, dir)));
        files::DataFile what = files::DataFile::file;
        ASSERT_TRUE(ok(files::open_for_reading(dir, path, input, what)));
        EXPECT_EQ(what, files::DataFile::descriptor) << "one the run was handed";
        char bytes[64];
        std::size_t got = 0;
        EXPECT_TRUE(ok(files::read_some(input, bytes, sizeof bytes, got)));
        EXPECT_EQ(got, 10u);
        ::close(ends[0]);
    }
}

// A name is followed through at most 40 links, as the system follows
// them: the 40th still leads to the file, one more is refused.
TEST(DataFile, FortyLinksAreFollowedAndNoMore) {
    ScratchDir dir;
    dir.write("link0", "item data\n");
    for (int i = 1; i <= 41; ++i)
        fs::create_symlink("link" + std::to_string(i - 1), dir / ("link" + std::to_string(i)));
    for (const auto& [links, opens] : {std::pair{40, true}, std::pair{41, false}}) {
        SCOPED_TRACE(links);
        files::File input;
        const Status opened = files::open_for_reading((dir / ("link" + std::to_string(links))).string(), input);
        EXPECT_EQ(opened.ok(), opens) << opened.why();
        if (!opens) { EXPECT_EQ(opened.why(), std::strerror(ELOOP)); }
    }
}
#endif

TEST(PendingLists, ListsNotCommittedLeaveNothing) {
    ScratchDir dir;
    dir.write("armor.txt", "old armor\r\n");
    {
        PendingList weapons, armor;
        ASSERT_TRUE(ok(files::begin_list((dir / "weapon.txt").string(), weapons)));
        ASSERT_TRUE(ok(files::begin_list((dir / "armor.txt").string(), armor)));
        ASSERT_TRUE(ok(files::write_all(armor.file(), "new armor\r\n")));
        ASSERT_TRUE(ok(files::finish_list(armor)));
        EXPECT_EQ(dir.names().size(), 3u) << "two temporary files beside the old list";
    }
    EXPECT_EQ(dir.names(), std::set<std::string>{"armor.txt"});
    EXPECT_EQ(dir.read("armor.txt"), "old armor\r\n");
}

// -k all's last step failing for its second list: the first, already in
// place, is taken back, and both names keep their old lists.
TEST(PendingLists, LastStepFailingTakesTheListsBeforeBack) {
    ScratchDir dir;
    dir.write("weapon.txt", "old weapons\r\n");
    dir.write("armor.txt", "old armor\r\n");
    {
        PendingList weapons, armor;
        for (auto [list, name] : {std::pair{&weapons, "weapon.txt"}, std::pair{&armor, "armor.txt"}}) {
            ASSERT_TRUE(ok(files::begin_list((dir / name).string(), *list)));
            ASSERT_TRUE(ok(files::write_all(list->file(), "new\r\n")));
            ASSERT_TRUE(ok(files::finish_list(*list)));
        }
#ifdef _WIN32
        // Another program opens the list without sharing it.
        HANDLE held = CreateFileW((dir / "armor.txt").wstring().c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
#else
        // Someone puts a link at the list's name (a plain file of the
        // user's own would be another run's list, and replaced).
        fs::rename(dir / "armor.txt", dir / "armor.moved");
        fs::create_symlink("armor.moved", dir / "armor.txt");
#endif
        PendingList* lists[] = {&weapons, &armor};
        std::size_t failed = 9;
        Status committed = files::commit_lists(lists, 2, failed);
        EXPECT_FALSE(committed.ok());
        EXPECT_EQ(failed, 1u) << committed.why();
#ifdef _WIN32
        CloseHandle(held);
#else
        EXPECT_EQ(committed.why(), "the list file was replaced by another meanwhile");
        fs::remove(dir / "armor.txt");
        fs::rename(dir / "armor.moved", dir / "armor.txt");
#endif
    }
    EXPECT_EQ(dir.read("weapon.txt"), "old weapons\r\n");
    EXPECT_EQ(dir.read("armor.txt"), "old armor\r\n");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"armor.txt", "weapon.txt"}));
}

#ifdef _WIN32
// The list's files on Windows are moved and removed through their open
// handles, and what is at the list's name is judged by its file ID: these
// are the changes another program can make between a list's start and its
// commit, made here between the file layer's own steps.

// A list begun on `name` in `dir`, its new bytes written and flushed.
Status begin_new_list(const ScratchDir& dir, const char* name, PendingList& list) {
    Status step = files::begin_list((dir / name).string(), list);
    if (step.ok()) step = files::write_all(list.file(), "new\r\n");
    if (step.ok()) step = files::finish_list(list);
    return step;
}

// The temporary file is held so that nobody can move, remove or read it
// meanwhile: its name keeps meaning that file until the commit.
TEST(WindowsLists, TemporaryFileCannotBeTakenFromTheRun) {
    ScratchDir dir;
    PendingList list;
    ASSERT_TRUE(ok(begin_new_list(dir, "weapon.txt", list)));
    const fs::path temporary = fs::path(list.files().temporary.shown());
    EXPECT_FALSE(MoveFileExW(temporary.wstring().c_str(), (dir / "moved").wstring().c_str(), 0));
    EXPECT_FALSE(DeleteFileW(temporary.wstring().c_str()));
    HANDLE reader = CreateFileW(temporary.wstring().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    ASSERT_TRUE(ok(files::commit_list(list)));
    EXPECT_EQ(dir.read("weapon.txt"), "new\r\n");
    EXPECT_EQ(dir.names(), std::set<std::string>{"weapon.txt"});
}

// A temporary file goes with its handle, once the run has let go of it,
// whether its list was committed or not: nothing is left by name.
TEST(WindowsLists, TemporaryFileGoesWithItsHandle) {
    ScratchDir dir;
    dir.write("weapon.txt", "old\r\n");
    {
        PendingList dropped;
        ASSERT_TRUE(ok(begin_new_list(dir, "weapon.txt", dropped)));
        // Its handle closed by whatever ends the run, a kill included.
        dropped.file().reset();
        EXPECT_EQ(dir.names(), std::set<std::string>{"weapon.txt"});
    }
    EXPECT_EQ(dir.read("weapon.txt"), "old\r\n");
    EXPECT_EQ(dir.names(), std::set<std::string>{"weapon.txt"});
}

struct ChangeCase {
    const char* what;
    bool in_use;  // another program holds the list, so it is written in place
    // Done between the list's start and its commit; `dir` is the folder.
    void (*change)(const ScratchDir& dir);
    const char* refused;  // the commit's failure; nullptr: it succeeds
    const char* list;     // weapon.txt's bytes at the end
};

void moved_away_and_another_put_there(const ScratchDir& dir) {
    fs::rename(dir / "weapon.txt", dir / "moved.txt");
    dir.write("weapon.txt", "put there\r\n");
}

const ChangeCase change_cases[] = {
    // Another run of the user's own put its list there: this one wins, and
    // the old list moved away is left alone.
    {"replaced by another list of the user's", false, moved_away_and_another_put_there, nullptr,
     "new\r\n"},
    {"removed", false, [](const ScratchDir& dir) { fs::remove(dir / "weapon.txt"); }, nullptr,
     "new\r\n"},
    // Written in place only into the file judged, at its name: never into
    // one moved away, nor into what was put there since.
    {"in use, then replaced", true, moved_away_and_another_put_there,
     "the list file was replaced by another meanwhile", "put there\r\n"},
    {"in use, then removed", true, [](const ScratchDir& dir) {
         fs::rename(dir / "weapon.txt", dir / "moved.txt");
     },
     "the list file was replaced by another meanwhile", nullptr},
};

TEST(WindowsLists, NameChangedBeforeTheCommit) {
    for (const ChangeCase& c : change_cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("weapon.txt", "old\r\n");
        // Held without leave to remove it, until the change.
        HANDLE holder = c.in_use ? CreateFileW((dir / "weapon.txt").wstring().c_str(),
                                               GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                               nullptr)
                                 : INVALID_HANDLE_VALUE;
        ASSERT_EQ(holder != INVALID_HANDLE_VALUE, c.in_use);
        {
            PendingList list;
            ASSERT_TRUE(ok(begin_new_list(dir, "weapon.txt", list)));
            EXPECT_EQ(list.route(), c.in_use ? Route::in_place : Route::replace);
            if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
            c.change(dir);
            Status committed = files::commit_list(list);
            if (c.refused) {
                EXPECT_EQ(committed.why(), c.refused);
            } else {
                EXPECT_TRUE(ok(committed));
            }
        }
        if (c.list) {
            EXPECT_EQ(dir.read("weapon.txt"), c.list);
        } else {
            EXPECT_FALSE(dir.has("weapon.txt"));
        }
        std::set<std::string> left = dir.names();
        left.erase("weapon.txt");
        if (dir.has("moved.txt")) {
            EXPECT_EQ(dir.read("moved.txt"), "old\r\n");
            left.erase("moved.txt");
        }
        EXPECT_EQ(left, std::set<std::string>{}) << "no temporary file nor backup is left";
    }
}

// Windows keeps the old bytes of a list copied in place, as POSIX does (in
// a file shared with nobody and marked to go when closed): a later list's
// failure puts them back. Two lists held by another program (sharing reads
// and writes, not removal) are copied in place; the second one's copy fails
// part way, written through a handle that may only read its list file.
TEST(WindowsLists, OldBytesOfACopyInPlaceArePutBackWhenALaterOneFails) {
    ScratchDir dir;
    dir.write("armor.txt", "old armor\r\n");
    dir.write("weapon.txt", "old weapons\r\n");
    auto held = [&](const char* name) {
        return CreateFileW((dir / name).wstring().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE holders[] = {held("armor.txt"), held("weapon.txt")};
    for (HANDLE h : holders) ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string temporary;
    Status committed;
    {
        PendingList armor, weapons;
        ASSERT_TRUE(ok(begin_new_list(dir, "armor.txt", armor)));
        ASSERT_TRUE(ok(begin_new_list(dir, "weapon.txt", weapons)));
        ASSERT_EQ(armor.route(), Route::in_place);
        ASSERT_EQ(weapons.route(), Route::in_place);
        HANDLE reader = CreateFileW((dir / "weapon.txt").wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        weapons.files().commit.copy_into(files::File(reader), false);
        temporary = fs::path(weapons.files().temporary.shown()).filename().string();
        PendingList* lists[] = {&armor, &weapons};
        std::size_t failed = 9;
        committed = files::commit_lists(lists, 2, failed);
        EXPECT_EQ(failed, 1u) << committed.why();
    }
    for (HANDLE h : holders) CloseHandle(h);
    EXPECT_FALSE(committed.ok());
    EXPECT_NE(committed.why().find("(the complete list is in "), std::string::npos) << committed.why();
    EXPECT_EQ(committed.why().find("armor.txt"), std::string::npos)
        << "armor.txt is as it was: " << committed.why();
    EXPECT_EQ(dir.read("armor.txt"), "old armor\r\n") << "its old bytes are put back";
    EXPECT_EQ(dir.read("weapon.txt"), "old weapons\r\n");
    EXPECT_EQ(dir.read(temporary), "new\r\n") << "the complete list is kept";
    EXPECT_EQ(dir.names(), (std::set<std::string>{"armor.txt", "weapon.txt", temporary}))
        << "no file of the old bytes is left";
}

using Placed = files::ListCommit::Placed;

// A list put in place by the commit's own step, and taken back by its own
// step, with a change made between the two as another user could make it.
struct TakeBackCase {
    const char* what;
    bool existed;  // an old list, which the new one was exchanged with
    // Done between put_in_place and take_back: `freed` is the temporary
    // file's name, free again once the new list took the list's name.
    void (*change)(const ScratchDir& dir, const fs::path& freed, PendingList& list);
    const char* refused;  // take_back's failure; nullptr: it succeeds
    // weapon.txt's bytes at the end (nullptr: no such file), and every
    // other file there with its bytes ("freed": the temporary file's name,
    // "backup": the one the old list was moved to).
    const char* list;
    std::map<std::string, std::string> others;
};

void write_at(const fs::path& path, const char* bytes) {
    std::FILE* file = _wfopen(path.wstring().c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    std::fputs(bytes, file);
    std::fclose(file);
}

constexpr const char* theirs = "another user's\r\n";

const TakeBackCase take_back_cases[] = {
    // Another user takes the freed temporary name: the take-back never goes
    // through it, so nothing keeps the old list from its name, nor the new
    // one from going.
    {"old list, freed name taken", true,
     [](const ScratchDir&, const fs::path& freed, PendingList&) {
         write_at(freed, theirs);
     },
     nullptr, "old\r\n", {{"freed", theirs}}},
    {"no old list, freed name taken", false,
     [](const ScratchDir&, const fs::path& freed, PendingList&) {
         write_at(freed, theirs);
     },
     nullptr, nullptr, {{"freed", theirs}}},
    // The name no longer holds the new list (which only the run itself
    // could move, holding it as it does): nothing is put over what is
    // there now, and both lists are left where they are.
    {"the new list no longer at the name", true,
     [](const ScratchDir& dir, const fs::path&, PendingList& list) {
         const std::wstring to = (dir / "moved.txt").wstring();
         std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
         auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
         info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
         std::memcpy(info->FileName, to.data(), info->FileNameLength);
         ASSERT_TRUE(SetFileInformationByHandle(list.file().handle(), FileRenameInfo, info,
                                                static_cast<DWORD>(buffer.size())));
         dir.write("weapon.txt", "put there\r\n");
     },
     "the list file was replaced by another meanwhile", "put there\r\n",
     {{"backup", "old\r\n"}, {"moved.txt", "new\r\n"}}},
};

TEST(WindowsLists, TakeBackNeverDependsOnAFreedName) {
    for (const TakeBackCase& c : take_back_cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        if (c.existed) dir.write("weapon.txt", "old\r\n");
        std::map<std::string, std::string> named;  // "freed" and "backup" as the run made them
        {
            PendingList list;
            ASSERT_TRUE(ok(begin_new_list(dir, "weapon.txt", list)));
            files::ListFiles& parts = list.files();
            const fs::path freed = fs::path(parts.temporary.shown());
            ASSERT_TRUE(ok(files::put_in_place(parts)));
            ASSERT_EQ(parts.commit.placed(), c.existed ? Placed::exchanged : Placed::renamed_new);
            // Where the old list went is the commit's to say, never the
            // temporary file's.
            const fs::path backup = fs::path(parts.commit.old_list_at());
            EXPECT_EQ(parts.temporary.shown(), freed.string());
            named = {{"freed", freed.filename().string()}, {"backup", backup.filename().string()}};
            // The new list, held by the run alone (its size alone may be seen).
            EXPECT_EQ(fs::file_size(dir / "weapon.txt"), 5u);
            EXPECT_FALSE(dir.has(named["freed"]));
            c.change(dir, freed, list);
            Status back = files::take_back(parts);
            if (c.refused) {
                EXPECT_EQ(back.why(), c.refused);
                EXPECT_EQ(parts.commit.placed(), Placed::exchanged) << "it says what is where";
            } else {
                EXPECT_TRUE(ok(back));
                EXPECT_EQ(parts.commit.placed(), Placed::not_yet);
            }
        }
        if (c.list) {
            EXPECT_EQ(dir.read("weapon.txt"), c.list);
        } else {
            EXPECT_FALSE(dir.has("weapon.txt"));
        }
        std::set<std::string> left = dir.names();
        left.erase("weapon.txt");
        std::set<std::string> expected;
        for (const auto& [which, bytes] : c.others) {
            const std::string name = named.contains(which) ? named[which] : which;
            expected.insert(name);
            if (dir.has(name)) { EXPECT_EQ(dir.read(name), bytes) << which; }
        }
        EXPECT_EQ(left, expected);
    }
}

// A link at the list's name is a link: replaced by the new list, never
// written through, whatever it leads to.
TEST(WindowsLists, LinkAtTheNameIsReplaced) {
    ScratchDir dir;
    dir.write("other.txt", "old\r\n");
    std::error_code failed;
    fs::create_symlink("other.txt", dir / "weapon.txt", failed);
    if (failed || !fs::is_symlink(dir / "weapon.txt"))
        GTEST_SKIP() << "no symbolic link can be made here (Wine makes none; Windows needs the "
                        "privilege or developer mode)";
    ASSERT_TRUE(ok(write_list((dir / "weapon.txt").string())));
    EXPECT_FALSE(fs::is_symlink(dir / "weapon.txt"));
    EXPECT_EQ(dir.read("weapon.txt"), "kept\r\nlast\r\n");
    EXPECT_EQ(dir.read("other.txt"), "old\r\n");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"other.txt", "weapon.txt"}));
}
namespace trust = listitem::files::trust;

// Two users of a made-up machine: the runner and another.
const std::wstring me = L"S-1-5-21-1-2-3-1000";
const std::wstring other = L"S-1-5-21-1-2-3-1001";
const std::wstring installer = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

trust::Sid sid(const std::wstring& text) {
    PSID made = nullptr;
    if (!ConvertStringSidToSidW(text.c_str(), &made)) return {};
    trust::Sid bytes = trust::sid_of(made);
    LocalFree(made);
    return bytes;
}

// A security descriptor from its SDDL text; ME and OTHER stand for the
// two users' SIDs.
struct Descriptor {
    PSECURITY_DESCRIPTOR made = nullptr;
    // "D:NO_ACCESS_CONTROL", a NULL DACL, made as Windows reads that text
    // (Wine reads an empty DACL).
    SECURITY_DESCRIPTOR null_dacl{};
    trust::Sid owner;
    explicit Descriptor(std::wstring text) {
        for (auto [name, value] : {std::pair{L"ME", me}, std::pair{L"OTHER", other}})
            for (std::size_t at; (at = text.find(name)) != std::wstring::npos;)
                text.replace(at, std::wcslen(name), value);
        constexpr std::wstring_view open = L"D:NO_ACCESS_CONTROL";
        const bool null = text.ends_with(open);
        if (null) text.resize(text.size() - open.size());
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            text.c_str(), SDDL_REVISION_1, &made, nullptr))
            << "no descriptor from its text";
        if (!null || made == nullptr) return;
        PSID from = nullptr;
        BOOL defaulted = FALSE;
        GetSecurityDescriptorOwner(made, &from, &defaulted);
        owner = trust::sid_of(from);
        InitializeSecurityDescriptor(&null_dacl, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorOwner(&null_dacl, owner.data(), FALSE);
        SetSecurityDescriptorDacl(&null_dacl, TRUE, nullptr, FALSE);
    }
    ~Descriptor() { LocalFree(made); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    trust::FolderTrust trust() const {
        return trust::trust_of(owner.empty() ? made : const_cast<SECURITY_DESCRIPTOR*>(&null_dacl),
                               sid(me));
    }
};

struct FolderCase {
    const char* what;
    std::wstring sddl;
    bool others_may_write;  // others may change its names
    bool team = false;      // but only its owner among them
};

const std::wstring private_acl = L"D:P(A;OICI;FA;;;ME)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

const FolderCase folder_cases[] = {
    {"the runner, SYSTEM and Administrators alone", L"O:ME" + private_acl, false},
    {"others may read and list it", L"O:ME" + private_acl + L"(A;OICI;0x1200a9;;;WD)", false},
    {"Everyone may add files", L"O:ME" + private_acl + L"(A;;0x2;;;WD)", true},
    {"another may add folders", L"O:ME" + private_acl + L"(A;;0x4;;;OTHER)", true},
    {"another may remove its names", L"O:ME" + private_acl + L"(A;;0x40;;;OTHER)", true},
    {"another may remove it", L"O:ME" + private_acl + L"(A;;SD;;;OTHER)", true},
    {"another may change its DACL", L"O:ME" + private_acl + L"(A;;WD;;;OTHER)", true},
    {"another may take it", L"O:ME" + private_acl + L"(A;;WO;;;OTHER)", true},
    {"another may write it", L"O:ME" + private_acl + L"(A;;GW;;;OTHER)", true},
    {"another may do all", L"O:ME" + private_acl + L"(A;;GA;;;OTHER)", true},
    {"every user may change it, as in a folder made in C:\\",
     L"O:ME" + private_acl + L"(A;OICI;0x1301bf;;;AU)", true},
    {"Everyone's entry handed down alone (inherit-only)",
     L"O:ME" + private_acl + L"(A;OICIIO;FA;;;WD)", false},
    {"a denial grants nothing", L"O:ME" + private_acl + L"(D;;FA;;;WD)", false},
    {"the creator's placeholder stands for no one", L"O:ME" + private_acl + L"(A;;FA;;;CO)",
     false},
    {"TrustedInstaller is the system's", L"O:ME" + private_acl + L"(A;;FA;;;" + installer + L")",
     false},
    {"owned by another user, who alone writes it", L"O:OTHERD:(A;;FA;;;OTHER)(A;;FA;;;ME)", true,
     true},
    {"owned by another user, whom others help", L"O:OTHERD:(A;;FA;;;OTHER)(A;;0x2;;;BU)", true},
    {"owned by SYSTEM", L"O:SY" + private_acl, false},
    {"owned by Administrators", L"O:BA" + private_acl, false},
    {"a NULL DACL is open to all", L"O:MED:NO_ACCESS_CONTROL", true},
    {"no DACL at all", L"O:ME", true},
    {"no owner", private_acl, true},
};

TEST(WindowsTrust, WhoMayChangeAFoldersNames) {
    for (const FolderCase& c : folder_cases) {
        SCOPED_TRACE(c.what);
        Descriptor folder(c.sddl);
        const trust::FolderTrust trust = folder.trust();
        EXPECT_EQ(trust.others_may_write, c.others_may_write);
        EXPECT_EQ(trust.team.has_value(), c.team);
    }
}

const std::wstring others_folder = L"O:OTHERD:(A;;FA;;;OTHER)";
const std::wstring others_open_folder = L"O:OTHERD:(A;;FA;;;OTHER)(A;;0x2;;;WD)";
const std::wstring open_folder = L"O:ME" + private_acl + L"(A;;0x2;;;WD)";
const std::wstring own_folder = L"O:ME" + private_acl;

const char* const another_users_link = "a link of another user's in a folder others can write";
const char* const another_users_list =
    "the list file belongs to another user in a folder others can write";

struct OwnerCase {
    const char* what;
    const std::wstring* folder;
    std::wstring owner;  // of the link or list; "" unknown
    bool followed;       // a link on the way, or one only replaced at a list's name
    const char* link;    // the refusal of the link; nullptr: used
    const char* list;    // the refusal of the list; nullptr: written
};

const OwnerCase owner_cases[] = {
    {"the runner's, where others write", &open_folder, me, true, nullptr, nullptr},
    {"SYSTEM's, where others write", &open_folder, L"S-1-5-18", true, nullptr, nullptr},
    {"Administrators', where others write", &open_folder, L"S-1-5-32-544", true, nullptr,
     nullptr},
    {"another's, where others write", &open_folder, other, true, another_users_link, another_users_list},
    {"another's at a list's name, where others write", &open_folder, other, false,
     another_users_link, another_users_list},
    {"whose owner cannot be read, where others write", &open_folder, L"", true, another_users_link,
     another_users_list},
    // The folder's owner offers what is in the folder, not what the runner
    // alone may read: its lists there (its team's folder, of one), and a
    // link at a list's name, to be replaced; not a link to follow.
    {"the folder owner's, followed", &others_folder, other, true, another_users_link, nullptr},
    {"the folder owner's at a list's name", &others_folder, other, false, nullptr, nullptr},
    {"the folder owner's, where others write too", &others_open_folder, other, false, nullptr,
     another_users_list},
    {"a third user's in another's folder", &others_folder, L"S-1-5-21-1-2-3-1002", false,
     another_users_link, another_users_list},
    {"another's in the runner's own folder", &own_folder, other, true, nullptr, nullptr},
};

TEST(WindowsTrust, WhoseLinksAreFollowedAndWhoseListsWritten) {
    for (const OwnerCase& c : owner_cases) {
        SCOPED_TRACE(c.what);
        Descriptor folder(*c.folder);
        const trust::Sid owner = c.owner.empty() ? trust::Sid{} : sid(c.owner);
        const trust::FolderTrust trust = folder.trust();
        const bool link_used = c.followed ? trust::may_follow(trust, owner, sid(me))
                                          : trust::may_meet_at_list_name(trust, owner, sid(me));
        EXPECT_EQ(std::string(link_used ? "" : trust::another_users_link), c.link ? c.link : "");
        EXPECT_EQ(std::string(trust::may_write_list(trust, owner, sid(me)) ? ""
                                                                           : trust::another_users_list),
                  c.list ? c.list : "");
    }
}

// What took a list's name meanwhile stands in for what was checked only
// where it is a plain file of the runner's own: never a link or junction
// (a reparse point), a folder, another user's file or one whose owner
// cannot be read.
TEST(WindowsTrust, WhatMayStandInForTheListChecked) {
    const trust::Sid runner = trust::runner();
    ASSERT_FALSE(runner.empty());
    const struct {
        const char* what;
        DWORD attributes;
        trust::Sid owner;
        bool trusted;
    } cases[] = {
        {"the runner's file", FILE_ATTRIBUTE_ARCHIVE, runner, true},
        {"the runner's read-only file", FILE_ATTRIBUTE_READONLY, runner, true},
        {"the runner's link", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, runner, false},
        {"the runner's folder", FILE_ATTRIBUTE_DIRECTORY, runner, false},
        {"another's file", FILE_ATTRIBUTE_ARCHIVE, sid(other), false},
        {"a file whose owner cannot be read", FILE_ATTRIBUTE_ARCHIVE, trust::Sid{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trust::is_trusted_change(c.attributes, c.owner), c.trusted);
    }
}

// The runner's own links and junctions, where the system makes them (as
// an ordinary user, with developer mode for symbolic links); Wine makes
// neither: it says a symbolic link was made and makes none, and takes no
// reparse point.
bool is_reparse_point(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool make_symbolic_link(const fs::path& at, const std::wstring& to, bool folder) {
    constexpr DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | unprivileged;
    return CreateSymbolicLinkW(at.wstring().c_str(), to.c_str(), flags) && is_reparse_point(at);
}

// A junction at `at` (a new folder) to the folder `to`, a full path.
bool make_junction(const fs::path& at, const fs::path& to) {
    std::error_code error;
    if (!fs::create_directory(at, error)) return false;
    HANDLE h = CreateFileW(at.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring target = L"\\??\\" + fs::absolute(to).wstring();
    const std::wstring print = fs::absolute(to).wstring();
    const auto target_bytes = static_cast<USHORT>(target.size() * sizeof(wchar_t));
    const auto print_bytes = static_cast<USHORT>(print.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER for a mount point: its header, four offsets and
    // lengths, then both names, each ending in a NUL.
    std::vector<unsigned char> buffer(16 + target_bytes + print_bytes + 4);
    const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
    const USHORT data = static_cast<USHORT>(buffer.size() - 8);
    const USHORT names[4] = {0, target_bytes, static_cast<USHORT>(target_bytes + 2), print_bytes};
    std::memcpy(buffer.data(), &tag, 4);
    std::memcpy(buffer.data() + 4, &data, 2);
    std::memcpy(buffer.data() + 8, names, sizeof names);
    std::memcpy(buffer.data() + 16, target.data(), target_bytes);
    std::memcpy(buffer.data() + 16 + target_bytes + 2, print.data(), print_bytes);
    DWORD got = 0;
    const bool made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &got, nullptr);
    CloseHandle(h);
    return made && is_reparse_point(at);
}

constexpr const char* no_links_here =
    "no symbolic link or junction can be made here (Wine makes none; Windows needs developer "
    "mode for a symbolic link)";

std::string read_through(const fs::path& path) {
    files::File file;
    const std::u8string name = path.u8string();
    Status opened = files::open_for_reading(std::string(name.begin(), name.end()), file);
    if (!opened.ok()) return "refused: " + opened.why();
    char bytes[64];
    std::size_t got = 0;
    if (!files::read_some(file, bytes, sizeof bytes, got).ok()) return "unread";
    return std::string(bytes, got);
}

// In the runner's own folder, its links and junctions are followed, one
// name at a time: a junction on the way, a link to a file beside it, and
// a relative link that climbs out of its folder first.
TEST(WindowsLinks, TheRunnersOwnAreFollowed) {
    ScratchDir dir;
    fs::create_directory(dir / "real");
    dir.write("real/items.txt", "items\r\n");
    if (!make_junction(dir / "junction", dir / "real")) GTEST_SKIP() << no_links_here;
    EXPECT_EQ(read_through(dir / "junction" / "items.txt"), "items\r\n");
    if (!make_symbolic_link(dir / "link.txt", L"real\\items.txt", false))
        GTEST_SKIP() << no_links_here;
    EXPECT_EQ(read_through(dir / "link.txt"), "items\r\n");
    fs::create_directory(dir / "other");
    if (!make_symbolic_link(dir / "other" / "up.txt", L"..\\junction\\items.txt", false))
        GTEST_SKIP() << no_links_here;
    EXPECT_EQ(read_through(dir / "other" / "up.txt"), "items\r\n");
}

// A junction at a list's name is a link: replaced by the list, the folder
// it named left as it was.
TEST(WindowsLinks, JunctionAtTheListsNameIsReplaced) {
    ScratchDir dir;
    fs::create_directory(dir / "real");
    dir.write("real/kept.txt", "kept\r\n");
    if (!make_junction(dir / "weapon.txt", dir / "real")) GTEST_SKIP() << no_links_here;
    ASSERT_TRUE(ok(write_list((dir / "weapon.txt").string())));
    EXPECT_FALSE(is_reparse_point(dir / "weapon.txt"));
    EXPECT_EQ(dir.read("weapon.txt"), "kept\r\nlast\r\n");
    EXPECT_EQ(testing_support::names_in(dir / "real"), std::set<std::string>{"kept.txt"});
    EXPECT_EQ(dir.read("real/kept.txt"), "kept\r\n");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"real", "weapon.txt"}));
}
#endif

// A path built from char8_t text is read as UTF-8 on every system; built from a plain std::string,
// it would go through the code page on Windows.
fs::path from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// In C++20 u8string() gives char8_t text, which does not convert to std::string, so the bytes are
// copied across unchanged.
std::string to_utf8(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// UTF-8 names reach the file system as the same characters (UTF-16 there on
// Windows), for the list, its temporary file and the input alike.
TEST(PendingLists, NamesBeyondAscii) {
    ScratchDir dir;
    const std::string folder = "r\xc3\xbcstung \xe6\xad\xa6\xe5\x99\xa8";  // "rüstung 武器"
    // The literal is split because a hex escape takes in all the hex digits that follow: unsplit,
    // the f, f and e of the name would become part of \xa4.
    const std::string name = "w\xc3\xa4" "ffe.txt";                             // "wäffe.txt"
    fs::create_directory(dir.path / from_utf8(folder));
    std::string target = to_utf8(dir.path / from_utf8(folder) / from_utf8(name));
    ASSERT_TRUE(ok(write_list(target)));
    files::File back;
    ASSERT_TRUE(ok(files::open_for_reading(target, back)));
    char bytes[64];
    std::size_t got = 0;
    EXPECT_TRUE(ok(files::read_some(back, bytes, sizeof bytes, got)));
    // Two lines of 6 bytes each, as write_list leaves them; this checks that the input side finds
    // the same file by the same UTF-8 name.
    EXPECT_EQ(got, 12u);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path / from_utf8(folder)))
        names.insert(to_utf8(entry.path().filename()));
    // A name converted wrongly on the way, or a temporary file left over, would show up here as a
    // different or an additional entry.
    EXPECT_EQ(names, std::set<std::string>{name});
}

}  // namespace
