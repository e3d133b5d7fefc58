#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <fstream>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "extract.h"
#include "reader.h"
#include "itemgen.h"
#include "ok.h"
#include "reference.h"
#include "scratch.h"
#include "utf16_reference.h"
#ifndef _WIN32
#include "small_disk.h"
#include "tool.h"
#endif

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace std::string_literals;
using listitem::ListRequest;
using testing_support::answer;
using testing_support::extract_in;
using testing_support::ok;
using testing_support::lines_in;
using testing_support::reference_list;
using testing_support::ScratchDir;
using testing_support::utf16_file;
using testing_support::with_crlf;
namespace fs = std::filesystem;

namespace {

const listitem::Kind& weapon = listitem::kinds[0];
const listitem::Kind& armor = listitem::kinds[1];
const listitem::Kind& questitem = listitem::kinds[4];

// Lines of several kinds and grades; `\n` line ends.
const std::string fixture =
    "item_begin\tweapon\t1\t[plain_stick]\tcrystal_type=none\titem_end\n"
    "item_begin\tarmor\t2\t[cloth_vest]\tcrystal_type=none\titem_end\n"
    "\n"
    "item_begin\tweapon\t3\t[iron_blade]\tcrystal_type=d\titem_end\n"
    "#note\n"
    "item_begin\tquestitem\t4\t[old_letter]\titem_end\n"
    "item_begin\tweapon\t5\t[star_edge]\tcrystal_type=s\titem_end\n";

TEST(RunExtraction, WritesEntriesInFileOrderWithCrLf) {
    ScratchDir dir;
    dir.write("itemdata.txt", fixture);
    ASSERT_TRUE(ok(extract_in(dir, &weapon, 0)));
    EXPECT_EQ(dir.read("weapon.txt"),
              "weapon\t1\t[plain_stick]\r\n"
              "\r\n"
              "weapon\t3\t[iron_blade]\r\n"
              "\r\n"
              "weapon\t5\t[star_edge]\r\n");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"itemdata.txt", "weapon.txt"}));
}

TEST(RunExtraction, GradeFilterUsesTheLastGradeSeen) {
    ScratchDir dir;
    dir.write("itemdata.txt", fixture);
    ASSERT_TRUE(ok(extract_in(dir, &weapon, 2)));
    // Short lines give their empty entries whatever the grade.
    EXPECT_EQ(dir.read("weapon.txt"), "\r\nweapon\t3\t[iron_blade]\r\n\r\n");
}

TEST(RunExtraction, QuestItemsOfEveryGrade) {
    ScratchDir dir;
    dir.write("itemdata.txt",
              "item_begin\tquestitem\t1\t[a]\tcrystal_type=s\n"
              "item_begin\tquestitem\t2\t[b]\tcrystal_type=d\n");
    ASSERT_TRUE(ok(extract_in(dir, &questitem, 0)));
    EXPECT_EQ(dir.read("questitem.txt"), "questitem\t1\t[a]\r\nquestitem\t2\t[b]\r\n");
}

TEST(RunExtraction, LineEndsDoNotChangeTheListFile) {
    const std::string want = "weapon\t1\t[plain_stick]\r\n\r\nweapon\t3\t[iron_blade]\r\n\r\nweapon\t5\t[star_edge]\r\n";
    std::string no_final_feed = fixture.substr(0, fixture.size() - 1);
    for (const std::string& input :
         {fixture, no_final_feed, with_crlf(fixture), with_crlf(no_final_feed)}) {
        ScratchDir dir;
        dir.write("itemdata.txt", input);
        ASSERT_TRUE(ok(extract_in(dir, &weapon, 0)));
        EXPECT_EQ(dir.read("weapon.txt"), want) << testing::PrintToString(input);
    }
}

TEST(RunExtraction, SmallInputs) {
    struct Case {
        std::string input;
        std::string list;
    } cases[] = {
        {"", ""},
        {"\n", "\r\n"},
        {"\r\n", "\r\n"},
        {"\n\n\n", "\r\n\r\n\r\n"},
        // Files too short to hold a byte-order mark are split into lines too.
        {"\n\n", "\r\n\r\n"},
        {"\nc", "\r\n\r\n"},
        {"0123456789\twe", "we\r\n"},
        // A carriage return not followed by a line feed is part of the line.
        {"0123456789\twe\r", "we\r\r\n"},
        {"0123456789\twe\r\r\n", "we\r\r\n"},
        {"0123456789\twe]\r\nxx", "we]\r\n\r\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        dir.write("itemdata.txt", c.input);
        ASSERT_TRUE(ok(extract_in(dir, &weapon, 0)));
        EXPECT_EQ(dir.read("weapon.txt"), c.list) << testing::PrintToString(c.input);
    }
}

// A UTF-8 mark at the very start is skipped; a UTF-16 one makes the rest
// decoded; every other byte is data as it stands.
TEST(RunExtraction, ByteOrderMarks) {
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        std::string input;
        std::string list;
    } cases[] = {
        {mark + "0123456789\twe]\r\n", "we]\r\n"},
        {mark, ""},
        {mark + "\n", "\r\n"},
        // Only the first mark, and only at the start.
        {mark + mark + "3456789\twe]\n", "we]\r\n"},
        {"\n" + mark + "3456789\twe]\n", "\r\nwe]\r\n"},
        // Too short to be a mark: an ordinary short line.
        {"\xEF\xBB", "\r\n"},
        {"\xFF", "\r\n"},
        {"\xFE\n", "\r\n"},
        {"\xFF\xFE", ""},
        {utf16_file(u"01\n", false), "\r\n"},
        {utf16_file(u"01\n", true), "\r\n"},
        // No mark, but a NUL in the first two bytes: UTF-16 all the same.
        {utf16_file(u"0123456789\twe]\n", false).substr(2), "we]\r\n"},
        {utf16_file(u"0123456789\twe]\n", true).substr(2), "we]\r\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        dir.write("itemdata.txt", c.input);
        dir.write("weapon.txt", "old\r\n");
        listitem::Status status = extract_in(dir, &weapon, 0);
        EXPECT_TRUE(ok(status));
        EXPECT_EQ(dir.read("weapon.txt"), c.list) << testing::PrintToString(c.input);
        EXPECT_EQ(dir.names(), (std::set<std::string>{"itemdata.txt", "weapon.txt"}));
    }
}

#ifndef _WIN32
TEST(RunExtraction, MarkThatArrivesAByteAtATime) {
    // A pipe gives the first bytes in separate reads; the mark is still seen,
    // and so are the UTF-16 code units that come a byte at a time after it.
    // Should the tool close the file early, the writer gets an error, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    for (std::string file :
         {"\xEF\xBB\xBF" "0123456789\twe]\n"s, utf16_file(u"0123456789\twe]\n", false),
          utf16_file(u"0123456789\twe]\n", true).substr(2)}) {
        ScratchDir dir;
        ASSERT_EQ(::mkfifo((dir / "itemdata.txt").c_str(), 0600), 0);
        std::thread writer([&] {
            std::ofstream pipe(dir / "itemdata.txt", std::ios::binary);
            for (char byte : file) {
                pipe.put(byte).flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        listitem::Status status = extract_in(dir, &weapon, 0);
        writer.join();
        EXPECT_TRUE(ok(status));
        EXPECT_EQ(dir.read("weapon.txt"), "we]\r\n");
    }
}
#endif

TEST(RunExtraction, ReplacesRatherThanAppends) {
    ScratchDir dir;
    dir.write("itemdata.txt", fixture);
    dir.write("weapon.txt", "an older, much longer list that must vanish entirely\r\n");
    ASSERT_TRUE(ok(extract_in(dir, &weapon, 6)));
    ASSERT_TRUE(ok(extract_in(dir, &weapon, 6)));
    EXPECT_EQ(dir.read("weapon.txt"), "\r\n\r\nweapon\t5\t[star_edge]\r\n");
}

TEST(RunExtraction, NoKindReadsButWritesNothing) {
    ScratchDir dir;
    dir.write("itemdata.txt", fixture);
    dir.write("weapon.txt", "old\r\n");
    ASSERT_TRUE(ok(extract_in(dir, nullptr, 0)));
    EXPECT_EQ(dir.read("weapon.txt"), "old\r\n");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"itemdata.txt", "weapon.txt"}));
}

// Failures name the file and the reason, and leave the folder as it was.
TEST(RunExtraction, MissingInputKeepsTheOldList) {
    for (const listitem::Kind* kind : {&weapon, static_cast<const listitem::Kind*>(nullptr)}) {
        ScratchDir dir;
        dir.write("weapon.txt", "old\r\n");
        listitem::Status status = extract_in(dir, kind, 0);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.why().rfind("cannot read itemdata.txt: ", 0), 0u) << status.why();
#ifndef _WIN32
        EXPECT_EQ(status.why(), "cannot read itemdata.txt: "s + std::strerror(ENOENT));
#endif
        EXPECT_EQ(dir.read("weapon.txt"), "old\r\n");
        EXPECT_EQ(dir.names(), std::set<std::string>{"weapon.txt"});
    }
}

TEST(RunExtraction, InputThatIsAFolder) {
    ScratchDir dir;
    fs::create_directory(dir / "itemdata.txt");
    dir.write("weapon.txt", "old\r\n");
    listitem::Status status = extract_in(dir, &weapon, 0);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.why().rfind("cannot read itemdata.txt: ", 0), 0u) << status.why();
#ifndef _WIN32
    EXPECT_EQ(status.why(), "cannot read itemdata.txt: "s + std::strerror(EISDIR));
#endif
    EXPECT_EQ(dir.read("weapon.txt"), "old\r\n");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"itemdata.txt", "weapon.txt"}));
}

TEST(RunExtraction, FolderWhereTheListFileGoes) {
    ScratchDir dir;
    dir.write("itemdata.txt", fixture);
    fs::create_directory(dir / "weapon.txt");
    dir.write("weapon.txt/keep", "x");
    listitem::Status status = extract_in(dir, &weapon, 0);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.why().rfind("cannot write weapon.txt: ", 0), 0u) << status.why();
    EXPECT_EQ(dir.read("weapon.txt/keep"), "x");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"itemdata.txt", "weapon.txt"}));
}

#ifndef _WIN32
TEST(RunExtraction, ListFilePermissions) {
    ScratchDir dir;
    dir.write("itemdata.txt", fixture);
    mode_t old_mask = ::umask(027);
    ASSERT_TRUE(ok(extract_in(dir, &weapon, 0)));
    struct stat st;
    ASSERT_EQ(::stat((dir / "weapon.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a new list file follows the umask";

    ASSERT_EQ(::chmod((dir / "weapon.txt").c_str(), 0604), 0);
    ASSERT_TRUE(ok(extract_in(dir, &weapon, 0)));
    ASSERT_EQ(::stat((dir / "weapon.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u) << "a replaced list file keeps its permissions";
    ::umask(old_mask);
}

TEST(RunExtraction, ReadOnlyListFileIsLeftAlone) {
    ScratchDir dir;
    dir.write("itemdata.txt", fixture);
    dir.write("weapon.txt", "old\r\n");
    ASSERT_EQ(::chmod((dir / "weapon.txt").c_str(), 0444), 0);
    // Root may write any file, so root runs this as an ordinary user.
    auto run = [&] { return extract_in(dir, &weapon, 0); };
    listitem::Status status = ::geteuid() == 0 ? testing_support::as_unprivileged(dir.path, run) : run();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.why(), "cannot write weapon.txt: the file is read-only");
    EXPECT_EQ(dir.read("weapon.txt"), "old\r\n");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"itemdata.txt", "weapon.txt"}));
}
#endif

// The ways the reader may read a file past its first block: in the scan's
// own thread; in two and in four parts side by side (from any size, so that
// these tests' files take that path); and in four parts of which each is
// scanned by the calling thread, as when no part has a line whose grade is
// its own near its start, or its thread cannot start. Each is set for the
// duration of one pass of a test.
struct ReaderPlan {
    const char* name;
    listitem::reader::SplitPlan plan;
};
const ReaderPlan reader_plans[] = {
    {"one thread", {~std::uint64_t{0}, 0, 0, listitem::read_block_size}},
#ifndef _WIN32  // where parts are scanned side by side
    {"two parts", {0, 2, 0, listitem::read_block_size}},
    {"four parts", {0, 4, 0, listitem::read_block_size}},
    {"four parts, each scanned by the calling thread", {0, 4, 0, 0}},
#endif
};

struct PlanInForce {
    listitem::reader::SplitPlan before = listitem::reader::split_plan();
    explicit PlanInForce(const ReaderPlan& plan) { listitem::reader::split_plan() = plan.plan; }
    ~PlanInForce() { listitem::reader::split_plan() = before; }
    PlanInForce(const PlanInForce&) = delete;
    PlanInForce& operator=(const PlanInForce&) = delete;
};

// The list file must be what classifying each line of the whole file, read
// at once, gives (reference_list): this checks the chunked reader at every
// kind of boundary. Lists that use every path of the reader: no key
// search without a grade filter, keys with one.
const ListRequest reader_lists[] = {
    {&weapon, listitem::Grade::all, "weapon.txt"},
    {&weapon, listitem::Grade::a, "weapon.txt"},
    {&questitem, listitem::Grade::all, "questitem.txt"},
};

// Every reader selection's list from `input`, read in every reader plan.
void expect_reference_lists(const std::string& input, const std::string& what) {
    ScratchDir dir;
    dir.write("itemdata.txt", input);
    for (const ReaderPlan& plan : reader_plans) {
        PlanInForce in_force(plan);
        for (const ListRequest& list : reader_lists) {
            ASSERT_TRUE(ok(extract_in(dir, listitem::item_data_file, {list}).status));
            ASSERT_EQ(dir.read(list.path), reference_list(input, list))
                << plan.name << ", " << what << ", grade " << static_cast<int>(list.grade);
        }
        // Two lists from one read, as -k all makes five: each part's are
        // appended to their own.
        const std::vector<ListRequest> both = {reader_lists[1], reader_lists[2]};
        listitem::RunResult run = extract_in(dir, listitem::item_data_file, both);
        ASSERT_TRUE(ok(run.status));
        for (std::size_t i = 0; i < both.size(); ++i) {
            const std::string list = dir.read(both[i].path);
            ASSERT_EQ(list, reference_list(input, both[i])) << plan.name << ", " << what << ", together";
            ASSERT_EQ(run.lists[i].entries, static_cast<std::uint64_t>(std::count(list.begin(), list.end(), '\n')))
                << plan.name << ", " << what << ", entries counted";
        }
    }
}

// The same for `input` saved as UTF-16 (it is ASCII, no NUL) in either byte
// order, with its mark or without: the lists are its UTF-8 lists.
void expect_reference_lists_from_utf16(const std::string& input, const std::string& what) {
    ScratchDir dir;
    const std::vector<ListRequest> both = {reader_lists[1], reader_lists[2]};
    for (bool big_endian : {false, true}) {
        for (bool marked : {true, false}) {
            const std::string file = utf16_file(testing_support::widened(input), big_endian);
            dir.write("itemdata.txt", marked ? file : file.substr(2));
            for (const ReaderPlan& plan : reader_plans) {
                PlanInForce in_force(plan);
                listitem::RunResult run = extract_in(dir, listitem::item_data_file, both);
                ASSERT_TRUE(ok(run.status));
                const auto order = big_endian ? listitem::utf16::ByteOrder::big
                                              : listitem::utf16::ByteOrder::little;
                EXPECT_EQ(run.unmarked.order, marked ? std::nullopt : std::optional(order));
                EXPECT_FALSE(run.unmarked.stray_nul);
                for (const ListRequest& list : both)
                    ASSERT_EQ(dir.read(list.path), reference_list(input, list))
                        << plan.name << ", " << what << (big_endian ? ", UTF-16BE" : ", UTF-16LE")
                        << (marked ? "" : ", no mark");
            }
        }
    }
}

TEST(RunExtraction, LongLinesAndBlockBoundaries) {
    const std::size_t block = listitem::read_block_size;
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        std::string input;
        // Sizes around the reader's block, and lines of several blocks.
        std::size_t target = round < 2    ? 3 * block + 5
                             : round < 5 ? block + 1000 + random() % 5000
                                         : block - 5000 + random() % 10000;
        if (round == 0) input = "0123456789\twe" + std::string(target, 'y') + "]crystal_type=a\r\n";
        if (round == 1) input = "0123456789\tqu" + std::string(target, 'y') + "crystal_type=d";
        if (input.size() < target)
            input += itemgen::rule_pieces(static_cast<std::uint64_t>(round), target - input.size());
        // A carriage return as the last byte of the first block, its feed in the next.
        if (round == 3) input.replace(block - 1, 2, "\r\n");
        // A grade key cut in two by the end of the first block.
        if (round == 4) input.replace(block - 6, 14, "crystal_type=s");

        expect_reference_lists(input, "round " + std::to_string(round));
    }
}

// In parts, the file's end at a block's edge (the next read finds nothing)
// and one byte either side of it, and files of many blocks, so that each
// part reads several.
TEST(RunExtraction, PartsToEveryKindOfEnd) {
    const std::size_t block = listitem::read_block_size;
    const std::string generated = itemgen::generate(11, 20 * block);
    for (std::size_t size : {2 * block - 1, 2 * block, 2 * block + 1, 4 * block, 20 * block}) {
        expect_reference_lists(generated.substr(0, size), "size " + std::to_string(size));
    }
}

// In parts side by side, the lists must be what one thread gives wherever
// the parts begin and end: at a part's start lines without a key of their
// own, listed by the grade of the lines before (runs of them longer than
// the part's search for its first line with one), a key whose letter sets
// no grade, short lines and carriage returns; lines of several windows
// before a part's end; and lines so long that no part can begin near where
// one should.
TEST(RunExtraction, PartsListWhatOneThreadLists) {
    const std::size_t block = listitem::read_block_size;
    std::mt19937 random(11);
    const std::string lines[] = {
        "0123456789\tweapon\t[w]\tcrystal_type=a\n",
        "0123456789\tweapon\t[keyless]\n",
        "0123456789\tarmor\t[a]\tcrystal_type=s\n",
        "0123456789\tweapon\t[x]\tcrystal_type=x\tcrystal_type=a\n",
        "0123456789\tquestitem\t[q]\tcrystal_type=b\n",
        "0123456789\tweapon\t[cr]\tcrystal_type=a\r\n",
        "short\n",
        "\r\n",
        "\n",
    };
    const std::string& keyed = lines[0];
    const std::string& keyless = lines[1];
    const std::string& other_grade = lines[2];
    for (int round = 0; round < 10; ++round) {
        std::string input;
        const std::size_t target = (3 + random() % 4) * block + random() % block;
        // Runs of lines without a key, after a grade A and a grade S in
        // turn: wherever a part begins, its first lines are listed by the
        // grade of the part before.
        for (bool a = true; round < 3 && input.size() < target; a = !a) {
            input += a ? keyed : other_grade;
            for (std::size_t i = 0, run = 300 + 1500 * round; i < run; ++i) input += keyless;
        }
        while (input.size() < target) {
            const unsigned pick = random() % 100;
            if (pick < 3) {
                // Several windows long, its key anywhere in it (or none).
                std::string line = "0123456789\tweapon\t[long]" + std::string(70000 + random() % 140000, 'y');
                if (random() % 3 != 0) line.insert(20 + random() % (line.size() - 20), "crystal_type=a");
                input += line + "\n";
            } else if (pick < 6) {
                const std::size_t run = random() % 6000;
                for (std::size_t i = 0; i < run; ++i) input += keyless;
            } else {
                input += lines[random() % std::size(lines)];
            }
        }
        expect_reference_lists(input, "round " + std::to_string(round));
        expect_reference_lists_from_utf16(input, "round " + std::to_string(round));
    }
}

#ifndef _WIN32
// In parts, on a disk with room for what one thread needs but not for what
// the parts need besides (their scratch files; the entries of long lines
// each thread holds until the line's grade is known), the run starts again
// as one thread and writes the list; on one without room for the list, it
// fails as one thread would: the old list stays. Nothing is left behind.
TEST(RunExtraction, PartsOnANearlyFullDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for a small disk";
    auto weapons = [](std::size_t size) {
        std::string input;
        for (int i = 0; input.size() < size; ++i)
            input += "item_begin\tweapon\t" + std::to_string(i) + "\t[a_weapon_with_a_long_name]\n";
        return input;
    };
    // In each part a line of 400 KB whose entry is written, and then taken
    // back at its grade key (grade C is asked for), after lines of grade C.
    auto long_lines = [](std::size_t) {
        std::string input;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 6000; ++j)
                input += j % 5 == 0 ? "item_begin\tweapon\t[w]\tcrystal_type=c\n"
                                    : "item_begin\tarmor\t[a]\tcrystal_type=c\n";
            input += "item_begin\tweapon\t" + std::string(400 << 10, 'y') + "\tcrystal_type=none\n";
        }
        return input;
    };
    struct Case {
        const char* name;
        std::function<std::string(std::size_t)> input;
        std::size_t size;
        listitem::Grade grade;
        bool fits;
    };
    const Case cases[] = {
        {"room for the list alone", weapons, 1150 << 10, listitem::Grade::all, true},
        {"room for one thread's undecided entries", long_lines, 0, listitem::Grade::c, true},
        {"no room for the list", weapons, 1600 << 10, listitem::Grade::all, false},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        testing_support::SmallDisk disk(scratch / "disk", 1 << 20);
        if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why_not << ")";
        const std::string input = c.input(c.size);
        scratch.write("itemdata.txt", input);
        scratch.write("disk/weapon.txt", "old\r\n");
        const ListRequest list{&weapon, c.grade, "disk/weapon.txt"};
        PlanInForce in_force(reader_plans[2]);  // four parts
        listitem::RunResult run = extract_in(scratch, listitem::item_data_file, {list});
        if (c.fits) {
            EXPECT_TRUE(ok(run.status)) << c.name;
            EXPECT_EQ(scratch.read("disk/weapon.txt"), reference_list(input, list)) << c.name;
        } else {
            EXPECT_EQ(run.status.why(), "cannot write disk/weapon.txt: "s + std::strerror(ENOSPC)) << c.name;
            EXPECT_EQ(scratch.read("disk/weapon.txt"), "old\r\n") << c.name;
        }
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(disk.path)) names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"weapon.txt"})) << c.name;
    }
}
#endif

// A grade key across the reader's block edges: its "=" at every offset from
// 13 before to 13 after each of the first three edges, in a weapon line whose
// grade b (after grade s) decides whether it and the weapon line after it
// are listed with grade B. A key missed or half seen at an edge flips both.
TEST(RunExtraction, GradeKeyAtEveryOffsetAroundTheBlockEdges) {
    const std::size_t block = listitem::read_block_size;
    const std::string keyed = "0123456789\tweapon\t[edge]\tcrystal_type=b\tx]\n";
    const std::size_t equals = keyed.find('=');
    const std::string keyless = "0123456789\tweapon\t[after]\n";
    const std::string filler = "0123456789\tarmor\t[filler]" + std::string(300, 'f') + "\n";
    for (std::size_t edge = 1; edge <= 3; ++edge) {
        for (int offset = -13; offset <= 13; ++offset) {
            std::string input = "0123456789\tarmor\t[s]\tcrystal_type=s\n";
            const std::size_t line_at = edge * block + offset - equals;
            while (input.size() + filler.size() + 13 < line_at) input += filler;
            input += std::string(line_at - input.size() - 1, 'p') + "\n";
            ASSERT_EQ(input.size() + equals, edge * block + offset);
            input += keyed + keyless + filler;

            ScratchDir dir;
            dir.write("itemdata.txt", input);
            for (const ReaderPlan& plan : reader_plans) {
                PlanInForce in_force(plan);
                ASSERT_TRUE(ok(extract_in(dir, &weapon, 4)));
                const std::string list = dir.read("weapon.txt");
                EXPECT_EQ(list, "weapon\t[edge]\r\nweapon\t[after]\r\n")
                    << plan.name << ", edge " << edge << ", offset " << offset;
                EXPECT_EQ(list, reference_list(input, &weapon, 4));
            }
        }
    }
}

TEST(RunExtraction, GeneratedItemDataOfEveryKindAndGrade) {
    const std::string input = itemgen::generate(3, 3 << 20);
    ScratchDir dir;
    dir.write("itemdata.txt", input);
    for (const listitem::Kind& kind : listitem::kinds) {
        for (int grade = kind.asks_grade ? -1 : 0; grade <= (kind.asks_grade ? 7 : 0); ++grade) {
            ASSERT_TRUE(ok(extract_in(dir, &kind, grade)));
            ASSERT_EQ(dir.read(kind.list_file), reference_list(input, &kind, grade))
                << kind.list_file << ", grade " << grade;
        }
    }
}

TEST(RunExtraction, FarMoreThanTenThousandSlots) {
    std::string input;
    std::string want;
    for (int i = 0; i < 30000; ++i) {
        if (i % 3 == 0) {
            input += "\n";
            want += "\r\n";
        } else {
            std::string entry = "weapon\t" + std::to_string(i) + "\t[w" + std::to_string(i) + "]";
            input += "item_begin\t" + entry + "\tcrystal_type=b\n";
            want += entry + "\r\n";
        }
    }
    ScratchDir dir;
    dir.write("itemdata.txt", input);
    ASSERT_TRUE(ok(extract_in(dir, &weapon, 4)));
    EXPECT_EQ(dir.read("weapon.txt"), want);
}

// Several lists from one read, files named as the user gave them.

TEST(SeveralLists, EqualSingleRuns) {
    const std::string input = itemgen::generate(8, 2 << 20) + "\nshort\n" + fixture;
    ScratchDir dir;
    dir.write("itemdata.txt", input);
    // Every kind at once, with and without grade filters, in any order.
    const std::vector<std::vector<int>> filter_sets = {{4, 4, 4, 4, 0}, {0, 0, 0, 0, 0},
                                                       {2, 0, 6, 1, 0}, {7, -1, 3, 0, 0}};
    for (const auto& filters : filter_sets) {
        std::vector<ListRequest> lists;
        for (std::size_t i = listitem::kinds.size(); i-- > 0;)
            lists.push_back({&listitem::kinds[i], static_cast<listitem::Grade>(filters[i]),
                             listitem::kinds[i].list_file});
        listitem::RunResult run = extract_in(dir, "itemdata.txt", lists);
        ASSERT_TRUE(ok(run.status));
        ASSERT_EQ(run.lists.size(), lists.size());
        for (std::size_t i = 0; i < lists.size(); ++i) {
            const ListRequest& list = lists[i];
            std::string got = dir.read(list.path);
            ASSERT_EQ(got, reference_list(input, list))
                << list.path << ", grade " << static_cast<int>(list.grade);
            EXPECT_EQ(run.lists[i].request.path, list.path);
            EXPECT_EQ(run.lists[i].entries, lines_in(got)) << list.path;
        }
    }
    EXPECT_EQ(dir.names(), (std::set<std::string>{"itemdata.txt", "weapon.txt", "armor.txt",
                                                  "etcitem.txt", "accessary.txt",
                                                  "questitem.txt"}));
}

TEST(SeveralLists, ShortLinesGiveAnEmptyEntryToEveryList) {
    ScratchDir dir;
    dir.write("itemdata.txt", "\n0123456789\twe]\n0123456789\tar]\nshort");
    listitem::RunResult run =
        extract_in(dir, "itemdata.txt", {{&weapon, listitem::Grade::all, "weapon.txt"},
                                         {&armor, listitem::Grade::all, "armor.txt"}});
    ASSERT_TRUE(ok(run.status));
    EXPECT_EQ(dir.read("weapon.txt"), "\r\nwe]\r\n\r\n");
    EXPECT_EQ(dir.read("armor.txt"), "\r\nar]\r\n\r\n");
    ASSERT_EQ(run.lists.size(), 2u);
    EXPECT_EQ(run.lists[0].entries, 3u);
}

TEST(SeveralLists, NoListsOnlyReads) {
    ScratchDir dir;
    dir.write("itemdata.txt", fixture);
    ASSERT_TRUE(ok(extract_in(dir, "itemdata.txt", {}).status));
    EXPECT_EQ(dir.names(), std::set<std::string>{"itemdata.txt"});
}

TEST(SeveralLists, InputAndListsInOtherFolders) {
    ScratchDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "out");
    dir.write("data/items.txt", fixture);
    dir.write("out/weapon.txt", "old\r\n");
    const std::string input = "data/items.txt";
    ASSERT_TRUE(ok(extract_in(dir, input,
                              {{&weapon, listitem::Grade::all, "out/weapon.txt"},
                               {&questitem, listitem::Grade::all,
                                listitem::list_path_beside(input, questitem)}})
                       .status));
    EXPECT_EQ(dir.read("out/weapon.txt"), reference_list(fixture, &weapon, 0));
    EXPECT_EQ(dir.read("data/questitem.txt"), reference_list(fixture, &questitem, 0));
    // The temporary files were made beside their lists and are gone.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"data", "out"}));
    EXPECT_EQ(testing_support::names_in(dir / "out"), std::set<std::string>{"weapon.txt"});
}

TEST(SeveralLists, AnyFailureReplacesNoList) {
    struct Case {
        const char* name;
        std::string input;      // the data file's name in the run
        std::string armor;      // the second list's path
        std::string message;    // how the failure message starts
    } cases[] = {
        {"missing input", "nothing.txt", "armor.txt", "cannot read nothing.txt: "},
        {"input is a folder", "folder", "armor.txt", "cannot read folder: "},
        {"list in a missing folder", "itemdata.txt", "missing/armor.txt",
         "cannot write missing/armor.txt: "},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("itemdata.txt", fixture);
        dir.write("weapon.txt", "old weapons\r\n");
        dir.write("armor.txt", "old armor\r\n");
        fs::create_directory(dir / "folder");
        listitem::RunResult run =
            extract_in(dir, c.input, {{&weapon, listitem::Grade::all, "weapon.txt"},
                                      {&armor, listitem::Grade::all, c.armor}});
        ASSERT_FALSE(run.status.ok()) << c.name;
        EXPECT_EQ(run.status.why().rfind(c.message, 0), 0u) << c.name << ": " << run.status.why();
        EXPECT_EQ(dir.read("weapon.txt"), "old weapons\r\n") << c.name;
        EXPECT_EQ(dir.read("armor.txt"), "old armor\r\n") << c.name;
        EXPECT_EQ(dir.names(),
                  (std::set<std::string>{"itemdata.txt", "weapon.txt", "armor.txt", "folder"}))
            << c.name;
    }
}

TEST(ListPath, BesideTheInput) {
    struct Case {
        std::string input;
        const listitem::Kind* kind;
        std::string path;
    } cases[] = {
        {"itemdata.txt", &weapon, "weapon.txt"},
        {"items.txt", &armor, "armor.txt"},
        {"../x/a.txt", &weapon, "../x/weapon.txt"},
        {"/data/items/itemdata.txt", &questitem, "/data/items/questitem.txt"},
        {"./a", &weapon, "./weapon.txt"},
        {"dir/", &weapon, "dir/weapon.txt"},
        {"", &weapon, "weapon.txt"},
#ifdef _WIN32
        {"D:\\data\\items.txt", &weapon, "D:\\data\\weapon.txt"},
        {"D:\\data/items.txt", &weapon, "D:\\data/weapon.txt"},
        {"D:items.txt", &weapon, "D:weapon.txt"},
#else
        // A backslash is an ordinary byte of a name here.
        {"D:\\data\\items.txt", &weapon, "weapon.txt"},
#endif
    };
    for (const Case& c : cases)
        EXPECT_EQ(listitem::list_path_beside(c.input, *c.kind), c.path) << c.input;
}

}  // namespace
