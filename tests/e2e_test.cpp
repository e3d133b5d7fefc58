// The whole tool as a user meets it: the dialogue on the console, the list
// file it leaves, the exit status, and nothing else left in the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "itemgen.h"
#include "scratch.h"
#include "small_disk.h"
#include "tool.h"
#include "utf16_reference.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing_support::console_text;
using testing_support::run_tool;
using testing_support::names_in;
using testing_support::ScratchDir;
using testing_support::SmallDisk;
using testing_support::Tool;
using testing_support::ToolOptions;
using testing_support::utf16_file;
namespace fs = std::filesystem;

namespace {

const std::string sort_menu =
    "!!Itemdata.txt!! (save as ANSI before go on) -> Zorl <-\n"
    "\n"
    "Weapon: 1\n"
    "Armor: 2\n"
    "Etcitem: 3\n"
    "Accessary: 4\n"
    "Questitem: 5\n"
    "\n"
    "Sort: ";

const std::string grade_menu =
    "\n"
    "!!Grade!!\n"
    "\n"
    "All: 0\n"
    "No-grade 1\n"
    "D-grade: 2\n"
    "C-grade: 3\n"
    "B-grade: 4\n"
    "A-grade: 5\n"
    "S-grade: 6\n"
    "\n"
    "Grade: ";

const std::string done = "- DONE -";

// One line of each kind, several grades, and a short line among them.
const std::string items =
    "item_begin\tweapon\t1\t[w_none]\tcrystal_type=none\n"
    "item_begin\tweapon\t2\t[w_b]\tcrystal_type=b\n"
    "item_begin\tarmor\t3\t[a_b]\tcrystal_type=b\n"
    "\n"
    "item_begin\tetcitem\t4\t[e_d]\tcrystal_type=d\n"
    "item_begin\taccessary\t5\t[ac_s]\tcrystal_type=s\n"
    "item_begin\tquestitem\t6\t[q_a]\tcrystal_type=a\n"
    "item_begin\tquestitem\t7\t[q_none]\tcrystal_type=none\n";

const std::string all_weapons = "weapon\t1\t[w_none]\r\nweapon\t2\t[w_b]\r\n\r\n";
const std::string only_short_line = "\r\n";

std::set<std::string> folder_with(std::initializer_list<std::string> names) {
    std::set<std::string> result(names);
    result.insert("itemdata.txt");
    return result;
}

struct Answers {
    const char* name;
    std::string typed;
    bool grade_menu;
    const char* list_file;  // nullptr: none is written
    std::string list;
};

const Answers answer_cases[] = {
    {"weapon_all_grades", "1\n0\n\n", true, "weapon.txt", all_weapons},
    {"weapon_grade_b", "1\n4\n\n", true, "weapon.txt", "weapon\t2\t[w_b]\r\n\r\n"},
    {"armor_grade_b", "2\n4\n\n", true, "armor.txt", "armor\t3\t[a_b]\r\n\r\n"},
    {"etcitem_grade_d", "3\n2\n\n", true, "etcitem.txt", "\r\netcitem\t4\t[e_d]\r\n"},
    {"accessary_grade_s", "4\n6\n\n", true, "accessary.txt", "\r\naccessary\t5\t[ac_s]\r\n"},
    {"questitem_every_grade_no_menu", "5\n\n", false, "questitem.txt",
     "\r\nquestitem\t6\t[q_a]\r\nquestitem\t7\t[q_none]\r\n"},
    {"kind_0", "0\n\n", false, nullptr, ""},
    {"kind_6", "6\n\n", false, nullptr, ""},
    {"kind_minus_1", "-1\n\n", false, nullptr, ""},
    {"kind_letters", "abc\n\n", false, nullptr, ""},
    {"kind_sign_alone", "-\n\n", false, nullptr, ""},
    // Wrapping to 32 bits would make this 1, saturating would not fit the menu.
    {"kind_overflow_wraps_to_1", "4294967297\n\n", false, nullptr, ""},
    {"kind_just_past_int_max", "2147483648\n\n", false, nullptr, ""},
    {"kind_int_min", "-2147483648\n\n", false, nullptr, ""},
    {"kind_with_trailing_letters", "2xyz\n4\n\n", true, "armor.txt", "armor\t3\t[a_b]\r\n\r\n"},
    {"empty_lines_and_blanks_skipped", "\n\n  1  \n\n\t4\n\n", true, "weapon.txt", "weapon\t2\t[w_b]\r\n\r\n"},
    {"plus_sign", "+1\n+4\n\n", true, "weapon.txt", "weapon\t2\t[w_b]\r\n\r\n"},
    {"leading_zeros", "0001\n004\n\n", true, "weapon.txt", "weapon\t2\t[w_b]\r\n\r\n"},
    {"rest_of_line_thrown_away", "1 5\n4 2\n\n", true, "weapon.txt", "weapon\t2\t[w_b]\r\n\r\n"},
    {"console_line_ends_crlf", "1\r\n4\r\n\r\n", true, "weapon.txt", "weapon\t2\t[w_b]\r\n\r\n"},
    {"grade_7_only_short_lines", "1\n7\n\n", true, "weapon.txt", only_short_line},
    {"grade_minus_1_only_short_lines", "1\n-1\n\n", true, "weapon.txt", only_short_line},
    {"grade_letters_means_all", "1\nxyz\n\n", true, "weapon.txt", all_weapons},
    {"grade_overflow_means_all", "1\n99999999999\n\n", true, "weapon.txt", all_weapons},
    {"grade_int_min_kept", "1\n-2147483648\n\n", true, "weapon.txt", only_short_line},
    {"input_closed_at_once", "", false, nullptr, ""},
    {"input_closed_before_grade", "1\n", true, "weapon.txt", all_weapons},
    {"input_closed_without_line_end", "1\n4", true, "weapon.txt", "weapon\t2\t[w_b]\r\n\r\n"},
};

class Dialogue : public ::testing::TestWithParam<Answers> {};

TEST_P(Dialogue, TranscriptListFileAndStatus) {
    const Answers& c = GetParam();
    ScratchDir dir;
    dir.write("itemdata.txt", items);

    auto run = run_tool(dir.path, c.typed);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, console_text(sort_menu + (c.grade_menu ? grade_menu : "") + done));
    EXPECT_EQ(run.errors, "");
    if (c.list_file) {
        EXPECT_EQ(dir.names(), folder_with({c.list_file}));
        EXPECT_EQ(dir.read(c.list_file), c.list);
    } else {
        EXPECT_EQ(dir.names(), folder_with({}));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, Dialogue, ::testing::ValuesIn(answer_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EndToEnd, ReplacesAnOldListAndLeavesOtherListsAlone) {
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    dir.write("weapon.txt", "stale entry that is longer than the new list file will be\r\n");
    dir.write("armor.txt", "armor list\r\n");
    auto run = run_tool(dir.path, "1\n6\n\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("weapon.txt"), only_short_line);
    EXPECT_EQ(dir.read("armor.txt"), "armor list\r\n");
    EXPECT_EQ(dir.names(), folder_with({"weapon.txt", "armor.txt"}));
}

TEST(EndToEnd, FarMoreThanTenThousandSlots) {
    std::string input;
    std::string want;
    for (int i = 0; i < 25000; ++i) {
        std::string n = std::to_string(i);
        switch (i % 4) {
            case 0: input += "short " + n + "\n"; want += "\r\n"; break;
            case 1: input += "item_begin\tarmor\t" + n + "\t[a]\tcrystal_type=c\n"; break;
            default:
                input += "item_begin\tweapon\t" + n + "\t[w" + n + "]\tcrystal_type=c\r\n";
                want += "weapon\t" + n + "\t[w" + n + "]\r\n";
        }
    }
    ScratchDir dir;
    dir.write("itemdata.txt", input);
    auto run = run_tool(dir.path, "1\n3\n\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, console_text(sort_menu + grade_menu + done));
    ASSERT_EQ(dir.names(), folder_with({"weapon.txt"}));
    EXPECT_EQ(dir.read("weapon.txt"), want);
}

// The sample in examples/ gives the list the README shows for weapons of grade B.
TEST(EndToEnd, SampleGivesTheListTheReadmeShows) {
    ScratchDir dir;
    fs::copy_file(LIST_ITEM_SAMPLE, dir / "itemdata.txt");
    auto run = run_tool(dir.path, "1\n4\n\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("weapon.txt"),
              "\r\n"
              "weapon\t1004\t[steel_halberd]\r\n"
              "weapon\t1101\t[training_stick]\r\n"
              "weapon\t1102\t[odd_blade]\r\n"
              "\r\n"
              "\r\n");
    EXPECT_EQ(dir.names(), folder_with({"weapon.txt"}));
}

// A failure clears the screen as usual but shows no "- DONE -": one line on
// standard error names the file and the reason, a second says that Enter
// closes, and the status is 1. The reason is the system's own text, so it
// is compared only on this system, unless it is the tool's own
// (`same_everywhere`).
void expect_failure(const testing_support::ToolRun& run, const std::string& stdout_text,
                    const std::string& message_start, const std::string& native_reason,
                    bool same_everywhere = false) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, console_text(stdout_text));
    const std::string closes = console_text(testing_support::enter_closes);
    ASSERT_TRUE(run.errors.ends_with(closes)) << run.errors;
    const std::string message = run.errors.substr(0, run.errors.size() - closes.size());
    std::string line = console_text("\n");
    ASSERT_GE(message.size(), message_start.size() + line.size()) << run.errors;
    EXPECT_EQ(message.substr(0, message_start.size()), message_start) << run.errors;
    EXPECT_EQ(message.substr(message.size() - line.size()), line) << "one whole line";
    EXPECT_EQ(message.find('\n'), message.size() - 1) << "only one line";
    std::string reason = message.substr(message_start.size(),
                                        message.size() - message_start.size() - line.size());
    EXPECT_FALSE(reason.empty()) << "the reason is given";
    if (same_everywhere || testing_support::runs_natively()) {
        EXPECT_EQ(reason, native_reason);
    }
}

// An item data file that cannot be read: reported, and every
// list file left as it was, whether or not a kind was chosen.
struct InputFault {
    const char* name;
    void (*make)(const ScratchDir&);  // puts the bad itemdata.txt (or none) in place
    std::string reason;
    bool same_everywhere;
    std::string windows_reason = "";  // the Windows build's own words, where it has them
};

const InputFault input_faults[] = {
    {"missing", [](const ScratchDir&) {}, std::strerror(ENOENT), false},
    // Windows says "Access denied." of a folder: not what is wrong.
    {"folder", [](const ScratchDir& dir) { fs::create_directory(dir / "itemdata.txt"); },
     std::strerror(EISDIR), false, "the name is a folder"},
    {"dangling_link",
     [](const ScratchDir& dir) { fs::create_symlink("gone.txt", dir / "itemdata.txt"); },
     std::strerror(ENOENT), false},
};

class InputFaults : public ::testing::TestWithParam<InputFault> {};

TEST_P(InputFaults, ReportedAndEveryListKept) {
    struct {
        std::string typed, shown;
    } answers[] = {{"1\n0\n\n", sort_menu + grade_menu}, {"9\n\n", sort_menu}};
    for (const auto& a : answers) {
        ScratchDir dir;
        GetParam().make(dir);
        dir.write("weapon.txt", "old\r\n");
        dir.write("armor.txt", "old armor\r\n");
        std::set<std::string> before = dir.names();
        auto run = run_tool(dir.path, a.typed);
        const InputFault& c = GetParam();
        const bool windows_words = !testing_support::runs_natively() && !c.windows_reason.empty();
        expect_failure(run, a.shown, "cannot read itemdata.txt: ",
                       windows_words ? c.windows_reason : c.reason, c.same_everywhere || windows_words);
        EXPECT_EQ(dir.read("weapon.txt"), "old\r\n");
        EXPECT_EQ(dir.read("armor.txt"), "old armor\r\n");
        EXPECT_EQ(dir.names(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Input, InputFaults, ::testing::ValuesIn(input_faults),
                         [](const auto& info) { return std::string(info.param.name); });

// UTF-16 item data of either byte order, with its mark or without, is read
// as its text; other lists stay as they were.
TEST(EndToEnd, Utf16ItemData) {
    struct {
        const char* what;
        std::string file;
        std::string weapons;
    } cases[] = {
        {"little endian", utf16_file(u"item_begin\twe\r\n", false), "we\r\n"},
        {"big endian", utf16_file(u"item\n", true), "\r\n"},
        {"the mark alone", utf16_file(u"", false), ""},
        // Item data holds no NUL: where the NULs show UTF-16 throughout, it is.
        {"little endian without a mark", utf16_file(u"item_begin\twe\r\n", false).substr(2), "we\r\n"},
        {"big endian without a mark", utf16_file(u"item_begin\twe\n", true).substr(2), "we\r\n"},
        // U+4E00 and U+5200 have a NUL low byte.
        {"localized names without a mark", utf16_file(u"item_begin\twe\x4E00\x5200]\n", false).substr(2),
         "we\xE4\xB8\x80\xE5\x88\x80]\r\n"},
        // A stray NUL in a damaged first line leaves 8-bit lines 8-bit.
        {"a NUL second, then 8-bit lines", "x\0 damaged first line\nitem_begin\twe\r\n"s, "we\r\n"},
        {"a NUL first, then 8-bit lines", "\0x damaged first line\nitem_begin\twe\n"s, "we\r\n"},
    };
    for (const auto& c : cases) {
        for (std::string typed : {"1\n0\n\n", "9\n\n"}) {
            ScratchDir dir;
            dir.write("itemdata.txt", c.file);
            dir.write("weapon.txt", "old\r\n");
            dir.write("armor.txt", "old armor\r\n");
            auto run = run_tool(dir.path, typed);
            bool weapons = typed[0] == '1';
            EXPECT_EQ(run.status, 0) << c.what;
            EXPECT_EQ(run.output, console_text(sort_menu + (weapons ? grade_menu : "") + done)) << c.what;
            EXPECT_EQ(run.errors, "") << c.what;
            EXPECT_EQ(dir.read("weapon.txt"), weapons ? c.weapons : "old\r\n") << c.what;
            EXPECT_EQ(dir.read("armor.txt"), "old armor\r\n") << c.what;
            EXPECT_EQ(dir.names(), folder_with({"weapon.txt", "armor.txt"})) << c.what;
        }
    }
}

TEST(Failures, UnreadableInput) {
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    dir.write("weapon.txt", "old\r\n");
    ASSERT_EQ(::chmod((dir / "itemdata.txt").c_str(), 0), 0);
    ToolOptions options;
    if (::geteuid() == 0) {
        // Root reads anything: take that power from it for this run.
        if (!testing_support::runs_natively())
            GTEST_SKIP() << "the runner's own server would open the file as root";
        options.keep_file_permissions = true;
    }
    auto run = run_tool(dir.path, "1\n0\n\n", options);
    if (run.status == 125) GTEST_SKIP() << "cannot take root's power over file permissions here";
    expect_failure(run, sort_menu + grade_menu, "cannot read itemdata.txt: ", std::strerror(EACCES));
    EXPECT_EQ(dir.read("weapon.txt"), "old\r\n");
    EXPECT_EQ(dir.names(), folder_with({"weapon.txt"}));
}

TEST(Failures, FolderWhereTheListFileGoes) {
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    fs::create_directory(dir / "weapon.txt");
    auto run = run_tool(dir.path, "1\n0\n\n");
    expect_failure(run, sort_menu + grade_menu, "cannot write weapon.txt: ", std::strerror(EISDIR));
    EXPECT_TRUE(fs::is_directory(dir / "weapon.txt"));
    EXPECT_TRUE(fs::is_empty(dir / "weapon.txt"));
    EXPECT_EQ(dir.names(), folder_with({"weapon.txt"}));
}

TEST(Failures, ListFileThatCannotBeWrittenCompletely) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "needs a file size limit on the tool itself";
    std::string input;
    for (int i = 0; i < 5000; ++i) input += "item_begin\tweapon\t" + std::to_string(i) + "\t[w]\n";
    ScratchDir dir;
    dir.write("itemdata.txt", input);
    dir.write("weapon.txt", "old\r\n");
    ToolOptions small_files;
    small_files.file_size_limit = 20000;  // well short of the list: only writes are limited
    auto run = run_tool(dir.path, "1\n0\n\n", small_files);
    expect_failure(run, sort_menu + grade_menu, "cannot write weapon.txt: ", std::strerror(EFBIG));
    EXPECT_EQ(dir.read("weapon.txt"), "old\r\n");
    EXPECT_EQ(dir.names(), folder_with({"weapon.txt"}));
}

// The end screen waits for a whole line, whatever happened before it.
TEST(EndScreen, WaitsForEnterAfterAnAnswerOfLetters) {
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    Tool tool(dir.path);
    tool.send("letters\n");
    ASSERT_TRUE(tool.wait_for_output(done, 60s)) << tool.output;
    EXPECT_FALSE(tool.ends_within(500ms)) << "the end screen returned at once";
    // Typing without Enter does not end it either: it takes the whole line.
    tool.send("some words");
    EXPECT_FALSE(tool.ends_within(500ms)) << "the end screen took part of a line";
    tool.send(" and Enter\n");
    EXPECT_TRUE(tool.ends_within(60s));
    EXPECT_EQ(tool.status, 0);
}

TEST(EndScreen, ListFileIsCompleteBeforeDoneIsShown) {
    ScratchDir dir;
    dir.write("itemdata.txt", items);
    Tool tool(dir.path);
    tool.send("1\n0\n");
    ASSERT_TRUE(tool.wait_for_output(done, 60s)) << tool.output;
    EXPECT_EQ(dir.names(), folder_with({"weapon.txt"}));
    EXPECT_EQ(dir.read("weapon.txt"), all_weapons);
    tool.send("\n");
    tool.finish();
    EXPECT_EQ(tool.status, 0);
}

// How a compiled terminfo entry holds clear_screen.
enum class Clear { present, absent, cancelled };

// A compiled terminfo entry named `name`: legacy (16-bit numbers) or
// extended (32-bit), with a clear_screen string, none, or one cancelled,
// stored after `before` bytes of another string (change_scroll_region's);
// the rest is what any entry has.
std::string terminfo_entry(const std::string& name, Clear clear, bool wide = false,
                           std::size_t before = 0) {
    auto unit = [](unsigned value) { return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; };
    const std::string names = name + "|a terminal of the tests";
    const std::string table = (before > 0 ? std::string(before - 1, 'x') + '\0' : "") +
                              (clear == Clear::present ? "\x1b[H\x1b[2J"s + '\0' : "");
    std::string entry = unit(wide ? 01036 : 0432) + unit(names.size() + 1) + unit(1) + unit(1) +
                        unit(6) + unit(table.size());
    entry += names + '\0';
    entry += '\1';  // auto_right_margin
    if (entry.size() % 2 != 0) entry += '\0';
    entry += wide ? unit(80) + unit(0) : unit(80);  // columns
    for (int string = 0; string < 6; ++string) {
        unsigned offset = string == 3 && before > 0 ? 0 : 0xFFFF;
        if (string == 5 && clear != Clear::absent) offset = clear == Clear::present ? before : 0xFFFE;
        entry += unit(offset);
    }
    return entry + table;
}

// The terminal is cleared right before "- DONE -" where its terminfo entry
// says how, and not at all where `clear` would print nothing: TERM dumb
// (which has no way), empty, or without an entry.
TEST(EndScreen, TerminalIsClearedRightBeforeDoneWhereItCanBe) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "the terminal is the runner's";
    ScratchDir database;
    fs::create_directories(database / "t");
    const struct {
        const char* name;
        Clear clear;
        bool wide = false;
        std::size_t before = 0;
    } entries[] = {
        {"tests-clears", Clear::present},
        {"tests-cannot-clear", Clear::absent},
        {"tests-cancelled", Clear::cancelled},
        {"tests-wide", Clear::present, true},
        // Its names and booleans take an odd number of bytes, and its clear
        // string an offset whose low byte is 0x80: read one byte off, it
        // would be none.
        {"tests-odd", Clear::present, false, 0x80},
    };
    for (const auto& e : entries)
        database.write("t/"s + e.name, terminfo_entry(e.name, e.clear, e.wide, e.before));
    // The hexadecimal folder, as some systems keep them.
    fs::create_directories(database / "74");
    database.write("74/tests-in-hex", terminfo_entry("tests-in-hex", Clear::present));
    // An entry only a name with a slash would reach.
    fs::create_directories(database / "t/t");
    database.write("t/t/tests-clears", terminfo_entry("tests-clears", Clear::present));
    // A folder where an entry would be is none: the search goes on, to
    // ~/.terminfo.
    fs::create_directories(database / "t/tests-shadowed");
    const std::string clearing = "\x1b[H\x1b[2J\x1b[3J";
    const struct {
        const char* term;
        bool cleared;
    } cases[] = {
        {"tests-clears", true},
        {"tests-in-hex", true},
        {"tests-cannot-clear", false},
        {"tests-cancelled", false},
        {"tests-wide", true},
        {"tests-odd", true},
        {"tests-shadowed", true},
        {"dumb", false},
        {"", false},  // as unset
        {"no-such-terminal-anywhere", false},
        {"../t/tests-clears", false},  // a name, not a path
        {"t/tests-clears", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        ScratchDir dir;
        dir.write("itemdata.txt", items);
        fs::create_directories(dir / ".terminfo/t");
        dir.write(".terminfo/t/tests-shadowed", terminfo_entry("tests-shadowed", Clear::present));
        ToolOptions terminal;
        terminal.terminal = true;
        terminal.env = {{"TERM", c.term}, {"TERMINFO", database.path.string()},
                        {"TERMINFO_DIRS", ""}, {"HOME", dir.path.string()}};
        Tool tool(dir.path, terminal);
        tool.send("1\n0\n");
        ASSERT_TRUE(tool.wait_for_output(done, 60s)) << tool.output;
        EXPECT_EQ(tool.output, sort_menu + grade_menu + (c.cleared ? clearing : "") + done);
        tool.send("\n");
        tool.finish();
        EXPECT_EQ(tool.status, 0);
    }
}

// A dialogue that fails clears the screen as well, before its message: the
// message and "Press Enter to close." are what the window then shows.
TEST(EndScreen, FailureIsShownOnAClearedTerminal) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "the terminal is the runner's";
    ScratchDir database;
    fs::create_directories(database / "t");
    database.write("t/tests-clears", terminfo_entry("tests-clears", Clear::present));
    ScratchDir dir;  // no itemdata.txt
    ToolOptions terminal;
    terminal.terminal = true;
    terminal.env = {{"TERM", "tests-clears"}, {"TERMINFO", database.path.string()},
                    {"TERMINFO_DIRS", ""}, {"HOME", dir.path.string()}};
    Tool tool(dir.path, terminal);
    tool.send("1\n0\n");
    ASSERT_TRUE(tool.wait_for_output(testing_support::enter_closes, 60s)) << tool.output;
    EXPECT_EQ(tool.output, sort_menu + grade_menu + "\x1b[H\x1b[2J\x1b[3J" +
                               "cannot read itemdata.txt: " + std::strerror(ENOENT) + "\n" +
                               std::string(testing_support::enter_closes));
    tool.send("\n");
    tool.finish();
    EXPECT_EQ(tool.status, 1);
}

// Another build of the tool (the Windows one, say) must write the very same
// bytes as the native build, for every kind and grade, on awkward input.
TEST(OtherBuild, WritesTheSameListFilesAsTheNativeBuild) {
    if (!testing_support::tests_another_build()) GTEST_SKIP() << "the native build is the one tested";
    std::mt19937 random(99);
    const std::string pieces[] = {"\n", "\r\n", "\r", "]", "crystal_type=", "n", "d", "c", "b",
                                  "a", "s", "x", "0123456789\t", "weapon", "armor", "etcitem",
                                  "accessary", "questitem", "\t", "\xe9\xff", std::string(1, '\0'),
                                  "\x1a", std::string(300, 'y')};
    std::string input;
    while (input.size() < 300000) input += pieces[random() % std::size(pieces)];

    const char* answers[] = {"1\n0\n\n", "1\n4\n\n", "2\n1\n\n", "3\n2\n\n", "4\n6\n\n", "5\n\n"};
    for (const char* typed : answers) {
        ScratchDir native_dir, other_dir;
        native_dir.write("itemdata.txt", input);
        other_dir.write("itemdata.txt", input);
        ToolOptions native;
        native.native = true;
        auto native_run = run_tool(native_dir.path, typed, native);
        auto other_run = run_tool(other_dir.path, typed);
        ASSERT_EQ(native_run.status, 0);
        ASSERT_EQ(other_run.status, 0);
        ASSERT_EQ(native_dir.names(), other_dir.names()) << typed;
        for (const std::string& name : native_dir.names())
            EXPECT_TRUE(native_dir.read(name) == other_dir.read(name)) << name << " differs for " << typed;
    }
}

// The peak memory of a running process, read while it waits at the end screen.
long peak_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The peak memory of one run in `folder` with `answers`, which must
// succeed and reach the end screen within `limit`.
long peak_of_run(const ScratchDir& folder, const std::string& answers,
                 std::chrono::seconds limit = 120s) {
    Tool tool(folder.path);
    tool.send(answers);
    EXPECT_TRUE(tool.wait_for_output(done, limit));
    long peak = peak_kb(tool.pid);
    tool.send("\n");
    tool.finish();
    EXPECT_EQ(tool.status, 0);
    return peak;
}

TEST(Resources, MemoryDoesNotGrowWithTheEntries) {
    if (!testing_support::runs_natively() || !fs::exists("/proc/self/status"))
        GTEST_SKIP() << "measures the tool's own process";
    auto peak_for = [](std::size_t lines) {
        std::string input;
        for (std::size_t i = 0; i < lines; ++i) input += i % 2 ? "\n" : "0123456789\twe]\n";
        ScratchDir dir;
        dir.write("itemdata.txt", input);
        long peak = peak_of_run(dir, "1\n0\n", 60s);
        // "we]" and CR LF for each even line, CR LF alone for each odd one.
        EXPECT_EQ(fs::file_size(dir / "weapon.txt"), (lines + 1) / 2 * 5 + lines / 2 * 2);
        return peak;
    };
    // Both long enough for every read-ahead block to be filled, so that
    // only the entries differ.
    long small = peak_for(500000);
    long large = peak_for(2000000);  // 1.5 million more slots: 24 MB or more if kept
    ASSERT_GT(small, 0);
    EXPECT_LT(large - small, 4 * 1024) << "peak KiB: " << small << " and " << large;
}

TEST(Resources, MemoryDoesNotGrowWithTheInput) {
    if (!testing_support::runs_natively() || !fs::exists("/proc/self/status"))
        GTEST_SKIP() << "measures the tool's own process";
    auto peak_for = [](std::uint64_t size, const std::string& answers) {
        ScratchDir dir;
        {
            std::ofstream out(dir / "itemdata.txt", std::ios::binary);
            itemgen::generate(11, size, [&](std::string_view piece) {
                out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            });
        }
        return peak_of_run(dir, answers);
    };
    // With and without a grade filter, which take different paths.
    for (const std::string answers : {"3\n0\n", "1\n4\n"}) {
        long small = peak_for(1 << 20, answers);
        long large = peak_for(64 << 20, answers);
        ASSERT_GT(small, 0);
        EXPECT_LT(large - small, 4 * 1024)
            << "peak KiB: " << small << " and " << large << " for " << answers;
    }
}

// Whether the tool's memory is its own, with no AddressSanitizer around it.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
#define LIST_ITEM_PLAIN_MEMORY 1
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define LIST_ITEM_PLAIN_MEMORY 1
#endif
#endif

TEST(Resources, OneLongLineInBoundedMemory) {
    if (!testing_support::runs_natively() || !fs::exists("/proc/self/status"))
        GTEST_SKIP() << "measures the tool's own process";
    // One 64 MiB line: a weapon without "]", so its entry is the whole line,
    // undecided until the grade key at its very end.
    const std::size_t length = std::size_t{64} << 20;
    const std::string head = "item_begin\tweapon\t1\t";
    const std::string key = "\tcrystal_type=b";
    ScratchDir dir;
    {
        std::ofstream out(dir / "itemdata.txt", std::ios::binary);
        out << head;
        const std::string piece(1 << 20, 'x');
        for (std::size_t left = length - head.size() - key.size(); left > 0;) {
            std::size_t part = std::min(left, piece.size());
            out.write(piece.data(), static_cast<std::streamsize>(part));
            left -= part;
        }
        out << key;
    }
    struct Case {
        std::string answers;
        std::uintmax_t list_size;  // 0: no list file
    } cases[] = {
        {"0\n", 0},
        {"1\n4\n", length - 11 + 2},  // the entry and CR LF
        {"1\n2\n", 0},                // written as it streamed, then taken back
    };
    // The same selections over 2 MiB of ordinary lines, read the same way.
    ScratchDir ordinary;
    {
        std::string lines;
        while (lines.size() < (2u << 20)) lines += head + "[x]" + key + "\n";
        ordinary.write("itemdata.txt", lines);
    }
    for (const Case& c : cases) {
        long base = peak_of_run(ordinary, c.answers);
        long peak = peak_of_run(dir, c.answers);
        EXPECT_GT(base, 0);
        EXPECT_LT(peak - base, 4 * 1024) << "peak KiB " << base << " and " << peak << " for " << c.answers;
#ifdef LIST_ITEM_PLAIN_MEMORY
        // AddressSanitizer's own memory aside.
        EXPECT_LT(peak, 12 * 1024) << "peak KiB for " << c.answers;
#endif
        if (c.answers != "0\n") {
            EXPECT_EQ(fs::file_size(dir / "weapon.txt"), c.list_size);
            fs::remove(dir / "weapon.txt");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1)
            << "nothing left beside the data file";
    }
}

// Disk faults: whatever happens while the list is written, the list file
// is the complete old one or the complete new one.

TEST(Faults, DiskFillsWhileTheListIsWritten) {
    ScratchDir scratch;
    SmallDisk disk(scratch / "disk", 1 << 20);
    if (!disk.mounted)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why_not
                     << "); this needs root or CAP_SYS_ADMIN";
    std::string input;
    for (int i = 0; input.size() < 300000; ++i)
        input += "item_begin\tweapon\t" + std::to_string(i) + "\t[a_weapon_with_a_long_name]\n";
    scratch.write("disk/itemdata.txt", input);
    scratch.write("disk/weapon.txt", "old\r\n");
    // Leave 64 KiB, far less than the new list needs.
    struct statvfs space;
    ASSERT_EQ(::statvfs(disk.path.c_str(), &space), 0);
    std::size_t free_bytes = static_cast<std::size_t>(space.f_bavail) * space.f_frsize;
    ASSERT_GT(free_bytes, std::size_t{128 << 10});
    scratch.write("disk/filler", std::string(free_bytes - (64 << 10), 'f'));

    auto run = run_tool(disk.path, "1\n0\n\n");
    expect_failure(run, sort_menu + grade_menu, "cannot write weapon.txt: ", std::strerror(ENOSPC));
    EXPECT_EQ(scratch.read("disk/weapon.txt"), "old\r\n");
    EXPECT_EQ(names_in(disk.path), (std::set<std::string>{"itemdata.txt", "weapon.txt", "filler"}))
        << "no temporary file is left";
}

TEST(Faults, KilledWhileWritingLeavesTheOldOrTheNewList) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "kills the tool's own process";
    std::string input;
    std::string new_list;
    const std::string long_name(200, 'n');
    for (int i = 0; input.size() < (24 << 20); ++i) {
        std::string entry = "weapon\t" + std::to_string(i) + "\t[" + long_name + "]";
        input += "item_begin\t" + entry + "\tcrystal_type=a\n";
        new_list += entry + "\r\n";
    }
    const std::string old_list = "the old list\r\n";
    ScratchDir dir;
    dir.write("itemdata.txt", input);

    // How much of the new list has been written, wherever the tool writes it.
    auto written = [&]() -> std::uintmax_t {
        std::uintmax_t most = 0;
        for (const auto& entry : fs::directory_iterator(dir.path)) {
            std::error_code gone;  // a temporary file may vanish while it is looked at
            std::uintmax_t size = fs::file_size(entry.path(), gone);
            if (!gone && entry.path().filename() != "itemdata.txt") most = std::max(most, size);
        }
        return most;
    };
    // Kill it when the new list is a tenth written, two tenths, ... and
    // once it is all written but not yet in place.
    const int steps = 10;
    int saw_old = 0;
    int saw_new = 0;
    for (int step = 1; step <= steps; ++step) {
        dir.write("weapon.txt", old_list);
        Tool tool(dir.path);
        tool.send("1\n0\n");
        std::uintmax_t threshold = new_list.size() * static_cast<std::uintmax_t>(step) / steps;
        auto give_up = std::chrono::steady_clock::now() + 60s;
        while (written() < threshold && tool.output.find(done) == std::string::npos &&
               !tool.ends_within(0ms) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(100us);
        ::kill(tool.pid, SIGKILL);
        tool.finish();

        std::string list = dir.read("weapon.txt");
        EXPECT_TRUE(list == old_list || list == new_list)
            << "step " << step << ": a list of " << list.size() << " bytes";
        (list == old_list ? saw_old : saw_new) += 1;
        // What a killed run leaves is only its temporary file.
        for (const std::string& name : dir.names())
            if (name != "itemdata.txt" && name != "weapon.txt") {
                EXPECT_EQ(name.rfind(".weapon.txt.", 0), 0u) << name;
                fs::remove(dir / name);
            }
    }
    EXPECT_GT(saw_old, 0) << "no kill landed while the list was being written";
}

}  // namespace
