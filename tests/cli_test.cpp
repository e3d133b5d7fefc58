// The command line, end to end: every option form, good and bad, data files
// named from another folder, standard output, all five lists from one read,
// and runs that never wait for the keyboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "itemgen.h"
#include "items.h"
#include "scratch.h"
#include "scratch_dev.h"
#include "small_disk.h"
#include "tool.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing_support::console_text;
using testing_support::ScratchDir;
using testing_support::Tool;
using testing_support::ToolOptions;
using testing_support::ToolRun;
namespace fs = std::filesystem;

namespace {

// One item of each kind, two weapons of different grades, and a short line.
const std::string items =
    "item_begin\tweapon\t10\t[sword]\tcrystal_type=b\n"
    "item_begin\tweapon\t11\t[club]\tcrystal_type=none\n"
    "short\n"
    "item_begin\tarmor\t20\t[mail]\tcrystal_type=b\n"
    "item_begin\tetcitem\t30\t[arrow]\tcrystal_type=none\n"
    "item_begin\taccessary\t40\t[ring]\tcrystal_type=s\n"
    "item_begin\tquestitem\t50\t[letter]\tcrystal_type=a\n";

// What a list keeps of an item is its second to fourth columns, ended by a carriage return and
// line feed though the data has line feeds only. The short line leaves an empty line at its own
// place in the order of the data. It stands after both weapons, so the weapon list ends with that
// empty line, while the lists of the later kinds begin with it.
const std::string weapons = "weapon\t10\t[sword]\r\nweapon\t11\t[club]\r\n\r\n";
// A grade filter drops items and not the empty line: with grade b the club, whose crystal_type is
// none, goes, and the short line still leaves its mark.
const std::string weapons_b = "weapon\t10\t[sword]\r\n\r\n";
const std::string weapons_none = "weapon\t11\t[club]\r\n\r\n";
const std::string armor = "\r\narmor\t20\t[mail]\r\n";
const std::string etcitems = "\r\netcitem\t30\t[arrow]\r\n";
const std::string accessaries = "\r\naccessary\t40\t[ring]\r\n";
const std::string questitems = "\r\nquestitem\t50\t[letter]\r\n";
// What remains when no item has both the kind and the grade. The list is still written, and -v
// counts it as 1 entry.
const std::string only_short_line = "\r\n";

// Follows the message of a usage error and of nothing else: runs that fail while reading or
// writing do not have it. Kept with a plain line feed, so it must go through console_text before
// it is compared.
const std::string usage_hint = "Try 'list-item --help'.\n";
// Starts every message of a command-line run; the dialogue's have none.
const std::string program = "list-item: ";

using Files = std::map<std::string, std::string>;  // relative path: contents

// Every file under `root` (folders as "name/"), so that a stray temporary
// file or a list in the wrong place shows.
Files contents(const fs::path& root) {
    Files found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            found[name + "/"] = "";
        } else if (!entry.is_regular_file()) {
            found[name] = "(not a plain file)";  // a pipe is never opened here
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            found[name] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
    }
    return found;
}

// The folder expected after a run: the snapshot with the written files added or put over the old
// ones. `files` is a copy, so the caller's snapshot stays as it was. It cannot take a file away,
// which suits runs that only add or replace.
Files with(Files files, const Files& changes) {
    for (const auto& [name, bytes] : changes) files[name] = bytes;
    return files;
}

// Runs the tool once with `folder` as its working folder and `typed` as its input. Whatever
// options.args held is replaced by `args`, so set the other fields in `options` and leave the
// words to this parameter.
ToolRun run_args(const fs::path& folder, std::vector<std::string> args,
                 ToolOptions options = {}, std::string_view typed = "") {
    options.args = std::move(args);
    return testing_support::run_tool(folder, typed, options);
}

// The Windows build is told apart by its console line ends; it sees this
// machine's files through drive Z:.
bool windows_build() { return console_text("\n") != "\n"; }

std::string absolute_name(const fs::path& path) {
    return (windows_build() ? "Z:" : "") + path.string();
}

// A folder with the data file under its usual name and two others, and an
// old list that must survive every failed run.
struct DataFolder {
    // The three data files hold the same bytes, so one set of expected lists serves them all.
    // Where a list lands depends on the file named: in/data.txt gives in/weapon.txt, itemdata.txt
    // gives weapon.txt.
    ScratchDir dir;
    DataFolder() {
        dir.write("itemdata.txt", items);
        dir.write("-data.txt", items);
        fs::create_directory(dir / "in");
        dir.write("in/data.txt", items);
        dir.write("accessary.txt", "old list\r\n");
    }
    // Reads the disk at the moment of the call and stores nothing, so a test must call it after
    // its own preparations and before the run it is to be compared with.
    Files before() const { return contents(dir.path); }
};

std::string repeated(const std::string& part, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += part;
    return all;
}

// One successful run. `name` becomes the last part of the GoogleTest name, so it must be unique in
// the table and made of letters, digits and underscores.
struct ScriptCase {
    const char* name;
    std::vector<std::string> args;
    // Paths relative to the scratch folder. The comparison is exact, so a file left out here must
    // come through the run unchanged, as accessary.txt does with its old list when another kind is
    // asked for.
    Files written;        // new or replaced files
    std::string errors;   // standard error, with line feeds
};

const ScriptCase script_cases[] = {
    {"kind_word", {"-k", "weapon"}, {{"weapon.txt", weapons}}, ""},
    {"long_forms", {"--kind", "weapon", "--grade", "b"}, {{"weapon.txt", weapons_b}}, ""},
    {"equals_forms_any_case", {"--kind=WEAPON", "--grade=B"}, {{"weapon.txt", weapons_b}}, ""},
    {"values_joined_to_short_options", {"-kweapon", "-gb"}, {{"weapon.txt", weapons_b}}, ""},
    {"menu_numbers", {"-k", "1", "-g", "4"}, {{"weapon.txt", weapons_b}}, ""},
    {"grade_none", {"-k", "Weapon", "-g", "None"}, {{"weapon.txt", weapons_none}}, ""},
    {"grade_number_1", {"-k", "1", "-g", "1"}, {{"weapon.txt", weapons_none}}, ""},
    {"grade_matching_nothing", {"-k", "armor", "-g", "s"}, {{"armor.txt", only_short_line}}, ""},
    {"armor", {"-k", "ARMOR"}, {{"armor.txt", armor}}, ""},
    {"etcitem_number", {"-k", "3"}, {{"etcitem.txt", etcitems}}, ""},
    {"accessary_replaced", {"-k", "accessary", "-g", "S"}, {{"accessary.txt", accessaries}}, ""},
    {"accessory_spelling_same_list", {"-k", "Accessory"}, {{"accessary.txt", accessaries}}, ""},
    {"output_named_like_a_flag", {"-k", "1", "-o", "-v=1"}, {{"-v=1", weapons}}, ""},
    {"questitem", {"-k", "questitem"}, {{"questitem.txt", questitems}}, ""},
    {"questitem_grade_all", {"-k", "5", "-g", "all"}, {{"questitem.txt", questitems}}, ""},
    {"questitem_grade_0", {"-k", "QuestItem", "-g", "0"}, {{"questitem.txt", questitems}}, ""},
    // The longest names a folder takes: the temporary file's is cut to fit.
    {"output_of_242_bytes", {"-k", "3", "-o", std::string(238, 'n') + ".txt"},
     {{std::string(238, 'n') + ".txt", etcitems}}, ""},
    {"output_of_255_bytes", {"-k", "3", "-o", std::string(251, 'n') + ".txt"},
     {{std::string(251, 'n') + ".txt", etcitems}}, ""},
    {"output_of_255_bytes_cut_within_a_character",
     {"-k", "3", "-o", "nn" + repeated("\xC3\xA9", 124) + "x.txt"},
     {{"nn" + repeated("\xC3\xA9", 124) + "x.txt", etcitems}}, ""},
    {"output", {"-k", "etcitem", "-o", "etc list.txt"}, {{"etc list.txt", etcitems}}, ""},
    {"output_long", {"--output=in/w.txt", "--kind=1"}, {{"in/w.txt", weapons}}, ""},
    {"path_after", {"-k", "armor", "in/data.txt"}, {{"in/armor.txt", armor}}, ""},
    {"path_before", {"in/data.txt", "-k", "armor"}, {{"in/armor.txt", armor}}, ""},
    {"output_named_from_here", {"-k", "weapon", "-o", "w.txt", "in/data.txt"},
     {{"w.txt", weapons}}, ""},
    {"path_after_double_dash", {"-k", "weapon", "--", "-data.txt"}, {{"weapon.txt", weapons}}, ""},
    {"verbose", {"-k", "weapon", "-v"}, {{"weapon.txt", weapons}}, "weapon.txt: 3 entries\n"},
    {"verbose_joined", {"-vkarmor"}, {{"armor.txt", armor}}, "armor.txt: 2 entries\n"},
    {"verbose_joined_value_next", {"-vk", "armor"}, {{"armor.txt", armor}}, "armor.txt: 2 entries\n"},
    {"verbose_one_entry", {"--verbose", "-k", "etcitem", "-g", "b"},
     {{"etcitem.txt", only_short_line}}, "etcitem.txt: 1 entry\n"},
    {"verbose_names_lists_as_written", {"-v", "-k", "1", "in/data.txt"},
     {{"in/weapon.txt", weapons}}, "in/weapon.txt: 3 entries\n"},
    {"all",
     {"-k", "all", "-v"},
     {{"weapon.txt", weapons},
      {"armor.txt", armor},
      {"etcitem.txt", etcitems},
      {"accessary.txt", accessaries},
      {"questitem.txt", questitems}},
     "weapon.txt: 3 entries\narmor.txt: 2 entries\netcitem.txt: 2 entries\n"
     "accessary.txt: 2 entries\nquestitem.txt: 2 entries\n"},
    // -o a folder: each list in it under its own name, all or none.
    {"output_folder", {"-k", "weapon", "-o", "in"}, {{"in/weapon.txt", weapons}}, ""},
    {"output_folder_with_slash", {"-k", "armor", "-o", "in/", "-v"}, {{"in/armor.txt", armor}},
     "in/armor.txt: 2 entries\n"},
    {"output_here", {"-k", "etcitem", "-o", ".", "in/data.txt"}, {{"etcitem.txt", etcitems}}, ""},
    {"all_into_a_folder",
     {"-k", "all", "-v", "-o", "./in"},
     {{"in/weapon.txt", weapons},
      {"in/armor.txt", armor},
      {"in/etcitem.txt", etcitems},
      {"in/accessary.txt", accessaries},
      {"in/questitem.txt", questitems}},
     "./in/weapon.txt: 3 entries\n./in/armor.txt: 2 entries\n./in/etcitem.txt: 2 entries\n"
     "./in/accessary.txt: 2 entries\n./in/questitem.txt: 2 entries\n"},
    {"all_graded_questitem_every_grade",
     {"-k", "ALL", "-g", "b", "in/data.txt"},
     {{"in/weapon.txt", weapons_b},
      {"in/armor.txt", armor},
      {"in/etcitem.txt", only_short_line},
      {"in/accessary.txt", only_short_line},
      {"in/questitem.txt", questitems}},
     ""},
};

// Empty on purpose: it only ties the parameter type to the suite. The folder is made in the test
// body instead.
class ScriptRuns : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptRuns, WriteTheListsAndNothingElse) {
    const ScriptCase& c = GetParam();
    DataFolder data;
    Files before = data.before();
    // The snapshot above has to come first, since this run changes the folder.
    auto run = run_args(data.dir.path, c.args);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, "") << "no dialogue";
    EXPECT_EQ(run.errors, console_text(c.errors));
    // One comparison of the whole folder shows a wrong list, a missing one, damaged data and a
    // leftover temporary file alike.
    EXPECT_EQ(contents(data.dir.path), with(before, c.written));
}

// The function at the end names each test after its case rather than by index, for example
// Options/ScriptRuns.WriteTheListsAndNothingElse/kind_word, so that one case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Options, ScriptRuns, ::testing::ValuesIn(script_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// One command line that must be refused before anything is read or written. The same rules for
// `name` hold as in ScriptCase.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    // Only the middle of the error text: the test puts the program's name before it and the usage
    // hint after it.
    std::string message;
};

// The tail of the "unknown kind" message. It lists one spelling for each kind; "accessory" is
// accepted as well but is not offered here. This string and the next must stay above usage_cases,
// whose initialiser joins them into its messages and would otherwise use strings not yet
// constructed.
const std::string kind_choices = "weapon, armor, etcitem, accessary, questitem, 1-5 or all";
const std::string grade_choices = "all, none, d, c, b, a, s or 0-6";

const UsageCase usage_cases[] = {
    {"kind_without_value", {"-k"}, "-k/--kind needs a value"},
    {"grade_without_value", {"-k", "1", "--grade"}, "-g/--grade needs a value"},
    {"output_without_value", {"-k", "1", "-o"}, "-o/--output needs a value"},
    {"empty_value", {"--kind="}, "-k/--kind needs a value"},
    {"empty_output", {"-k", "1", "-o", ""}, "-o/--output needs a value"},
    {"unknown_kind", {"-k", "sword"}, "unknown kind 'sword': " + kind_choices},
    {"kind_prefix", {"-k", "weap"}, "unknown kind 'weap': " + kind_choices},
    {"kind_0", {"-k", "0"}, "unknown kind '0': " + kind_choices},
    {"kind_6", {"-k", "6"}, "unknown kind '6': " + kind_choices},
    {"option_as_kind", {"-k", "-v"}, "unknown kind '-v': " + kind_choices},
    {"unknown_grade", {"-k", "1", "-g", "e"}, "unknown grade 'e': " + grade_choices},
    {"grade_7", {"-k", "1", "-g", "7"}, "unknown grade '7': " + grade_choices},
    {"grade_minus_1", {"-k", "1", "-g", "-1"}, "unknown grade '-1': " + grade_choices},
    {"grade_with_questitem", {"-k", "questitem", "-g", "b"},
     "questitem takes every grade: leave out -g/--grade"},
    {"grade_number_with_questitem", {"-k", "5", "-g", "1"},
     "questitem takes every grade: leave out -g/--grade"},
    {"output_with_all", {"-k", "all", "-o", "x.txt"},
     "-o/--output names one list, or a folder for them all: 'x.txt' is no folder"},
    {"output_file_with_all", {"-k", "all", "-o", "itemdata.txt"},
     "-o/--output names one list, or a folder for them all: 'itemdata.txt' is no folder"},
    {"standard_output_with_all", {"-k", "all", "-o", "-"},
     "-o/--output names one list, or a folder for them all: '-' is no folder"},
    {"second_path", {"-k", "1", "in/data.txt", "itemdata.txt"},
     "one data file only: 'in/data.txt' and 'itemdata.txt'"},
    {"second_path_for_dialogue", {"itemdata.txt", "itemdata.txt"},
     "one data file only: 'itemdata.txt' and 'itemdata.txt'"},
    {"empty_path", {""}, "the data file name is empty"},
    // Standard input is read with -k, but holds nothing to write beside.
    {"standard_input_as_data_without_output", {"-k", "1", "-"},
     "no list is written beside standard input: name the list with -o/--output"},
    {"standard_input_for_all_without_output", {"-k", "all", "-v", "-"},
     "no list is written beside standard input: name the list with -o/--output"},
    // The dialogue reads its answers there.
    {"standard_input_for_the_dialogue", {"-"},
     "the dialogue reads its answers from standard input, so it cannot be the data file: "
     "name a file, or give -k/--kind"},
    {"standard_input_for_the_dialogue_before_needing_kind", {"-g", "b", "-"},
     "the dialogue reads its answers from standard input, so it cannot be the data file: "
     "name a file, or give -k/--kind"},
    {"unknown_long_option", {"--kinds", "weapon"}, "unknown option '--kinds'"},
    {"unknown_short_option", {"-x"}, "unknown option '-x'"},
    {"number_is_an_option", {"-k", "1", "-5"}, "unknown option '-5'"},
    {"three_dashes", {"-k", "1", "---x"}, "unknown option '---x'"},
    {"unknown_option_with_value", {"--colour=red", "-k", "1"}, "unknown option '--colour'"},
    {"unknown_option_before_help", {"--bogus", "--help"}, "unknown option '--bogus'"},
    {"flag_with_value", {"-k", "1", "--verbose=yes"}, "-v/--verbose takes no value"},
    {"flag_with_value_true", {"-k", "1", "--verbose=true"}, "-v/--verbose takes no value"},
    {"help_with_value_true", {"--help=true"}, "-h/--help takes no value"},
    // After "=" even nothing is a value: the next word stays a word of its own.
    {"empty_equals_then_kind", {"--kind=", "weapon"}, "-k/--kind needs a value"},
    {"empty_equals_then_output", {"-k", "1", "--output=", "out.txt"}, "-o/--output needs a value"},
    {"empty_equals_then_grade", {"-k", "1", "--grade=", "b"}, "-g/--grade needs a value"},
    {"flag_with_empty_value", {"-k", "1", "--verbose="}, "-v/--verbose takes no value"},
    {"help_with_empty_value", {"--help="}, "-h/--help takes no value"},
    {"help_with_value", {"--help=1"}, "-h/--help takes no value"},
    {"short_flag_with_value", {"-k", "weapon", "-v=1"}, "-v/--verbose takes no value"},
    {"short_flag_with_value_after_others", {"-vh=yes"}, "-h/--help takes no value"},
    {"short_flag_with_value_before_kind", {"-V=1", "-k", "1"}, "-V/--version takes no value"},
    {"verbose_twice", {"-k", "1", "-v", "--verbose"}, "-v/--verbose is given more than once"},
    {"verbose_twice_joined", {"-vvk1"}, "-v/--verbose is given more than once"},
    {"help_twice", {"-h", "-h"}, "-h/--help is given more than once"},
    {"version_twice", {"-V", "--version"}, "-V/--version is given more than once"},
    {"kind_twice", {"-k", "1", "-k", "2"}, "-k/--kind is given more than once"},
    {"grade_twice", {"-k", "1", "-g", "2", "--grade=3"}, "-g/--grade is given more than once"},
    {"grade_without_kind", {"-g", "b"}, "-g/--grade needs -k/--kind"},
    {"output_without_kind", {"-o", "x.txt", "in/data.txt"}, "-o/--output needs -k/--kind"},
    {"verbose_without_kind", {"-v"}, "-v/--verbose needs -k/--kind"},
    {"flag_letter_then_value_option_last", {"-vk"}, "-k/--kind needs a value"},
    {"short_option_with_equals_is_its_value", {"-k=1"}, "unknown kind '=1': " + kind_choices},
    {"value_joined_after_a_flag", {"-kv=1"}, "unknown kind 'v=1': " + kind_choices},
    {"unknown_letter_after_a_flag", {"-vx"}, "unknown option '-x'"},
    {"unknown_letter_takes_the_rest", {"-xv=1"}, "unknown option '-xv'"},
    {"slash_question_mark_as_kind", {"-k", "/?"}, "unknown kind '/?': " + kind_choices},
    {"after_double_dash_all_are_data_files", {"--", "-data.txt", "-k", "weapon"},
     "one data file only: '-data.txt' and '-k'"},
    {"standard_input_after_double_dash", {"-k", "1", "--", "-"},
     "no list is written beside standard input: name the list with -o/--output"},
    // -? is help, but only as a word of its own.
    {"question_mark_and_help", {"-?", "--help"}, "-h/--help is given more than once"},
    {"question_mark_after_a_flag", {"-k", "1", "-v?"}, "unknown option '-?'"},
    {"second_end_of_options_is_a_data_file", {"-k", "1", "--", "in/data.txt", "--"},
     "one data file only: 'in/data.txt' and '--'"},

    // Several things wrong at once: the first of these is said. A flag's
    // letter given a value with "=" comes before everything, even a word
    // read before it; only a word in an option's place counts.
    {"short_flag_value_before_unknown_option", {"--bogus", "-v=1"}, "-v/--verbose takes no value"},
    {"short_flag_value_before_missing_value", {"-v=1", "-k"}, "-v/--verbose takes no value"},
    {"short_flag_value_read_as_kind", {"--kind", "-v=1"}, "unknown kind '-v=1': " + kind_choices},
    {"short_flag_value_read_as_output", {"-vo", "-v=1"}, "-o/--output needs -k/--kind"},
    {"short_flag_value_after_one_read_as_output", {"-k", "1", "-o", "-v=1", "-v=1"},
     "-v/--verbose takes no value"},
    // Then a value option as the last word.
    {"missing_value_before_unknown_option", {"--bogus", "--kind"}, "-k/--kind needs a value"},
    {"missing_value_before_repeat", {"-k", "1", "-k", "2", "-k"}, "-k/--kind needs a value"},
    {"missing_value_before_long_flag_value", {"--verbose=yes", "-k"}, "-k/--kind needs a value"},
    // Then an unknown option.
    {"unknown_option_before_bad_kind", {"-k", "sword", "--bogus"}, "unknown option '--bogus'"},
    {"unknown_option_before_long_flag_value", {"--verbose=yes", "--bogus"}, "unknown option '--bogus'"},
    {"unknown_option_before_version", {"-V", "--bogus"}, "unknown option '--bogus'"},
    {"unknown_option_before_slash_question_mark", {"/?", "--bogus"}, "unknown option '--bogus'"},
    // Then a flag given a value, -v, -h, -V in that order.
    {"long_flag_value_before_repeat", {"-k", "1", "-k", "2", "--verbose=yes"},
     "-v/--verbose takes no value"},
    {"help_value_before_verbose_repeat", {"-v", "-v", "--help=1"}, "-h/--help takes no value"},
    {"version_value_before_kind", {"--version=x", "-k", "1"}, "-V/--version takes no value"},
    // Then an option given twice: -k, -g, -o, -v, -h, -V in that order.
    {"kind_repeat_before_verbose_repeat", {"-v", "-v", "-k", "1", "-k", "2"},
     "-k/--kind is given more than once"},
    {"verbose_repeat_before_help_and_version", {"-h", "-h", "-V", "-V", "-v", "-v"},
     "-v/--verbose is given more than once"},
    {"repeat_before_empty_value", {"-k", "", "-k", "1"}, "-k/--kind is given more than once"},
    {"grade_repeat_before_empty_kind", {"-k", "", "-g", "1", "-g", "2"},
     "-g/--grade is given more than once"},
    // Then an empty value, -k, -g, -o in that order; then -h and -V.
    {"empty_grade_before_empty_output", {"-o", "", "-g", ""}, "-g/--grade needs a value"},
    {"empty_value_before_help", {"-k", "", "--help"}, "-k/--kind needs a value"},
    {"empty_value_before_version", {"-V", "-k", ""}, "-k/--kind needs a value"},
    // Then the data file; then an option that needs -k, -g, -o, -v in that order.
    {"second_path_before_needing_kind", {"-g", "b", "a", "b"}, "one data file only: 'a' and 'b'"},
    {"empty_path_before_needing_kind", {"-v", ""}, "the data file name is empty"},
    {"grade_needs_kind_first", {"-v", "-o", "x", "-g", "b"}, "-g/--grade needs -k/--kind"},
    {"needing_kind_before_bad_grade", {"-g", "e"}, "-g/--grade needs -k/--kind"},
    // Then the values: the kind, the grade, a grade for questitem, -o with all.
    {"bad_kind_before_bad_grade", {"-k", "sword", "-g", "e"}, "unknown kind 'sword': " + kind_choices},
    {"bad_grade_before_questitem_grade", {"-k", "questitem", "-g", "e"},
     "unknown grade 'e': " + grade_choices},
    {"bad_grade_before_output_with_all", {"-k", "all", "-g", "e", "-o", "x"},
     "unknown grade 'e': " + grade_choices},
    {"questitem_grade_with_output", {"-k", "questitem", "-g", "b", "-o", "x"},
     "questitem takes every grade: leave out -g/--grade"},
    // A word is shown as one line, whatever it holds.
    {"kind_with_control_characters", {"-k", "a\nlist-item: b\x1b[2J"},
     "unknown kind 'a\\nlist-item: b\\x1b[2J': " + kind_choices},
    {"two_data_files_with_line_feeds", {"a\n.txt", "b\r\n.txt"},
     "one data file only: 'a\\n.txt' and 'b\\r\\n.txt'"},
};

// Another empty fixture: a separate type lets this suite have its own parameter and its own table.
class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, StatusTwoAndTheFolderUntouched) {
    const UsageCase& c = GetParam();
    DataFolder data;
    Files before = data.before();
    // Input is there to be read, so a run that asked would show it.
    auto run = run_args(data.dir.path, c.args, {}, "1\n0\n\n");
    // Status 2 is kept for a wrong command line; a run that understood its options but could not
    // read or write ends with 1.
    EXPECT_EQ(run.status, 2);
    // No output means no dialogue was begun, also for cases without -k, such as two data files,
    // where a correct command line would have led to one.
    EXPECT_EQ(run.output, "");
    // The whole of standard error, so a second complaint would fail too. For "-x" it is
    // "list-item: unknown option '-x'", a line end, and the hint.
    EXPECT_EQ(run.errors, console_text(program + c.message + "\n" + usage_hint));
    // Catches output made before the mistake was noticed, for example an x.txt from "-k all -o
    // x.txt".
    EXPECT_EQ(contents(data.dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(Options, UsageErrors, ::testing::ValuesIn(usage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs in an empty folder, so the help has to come without any data file. The status is not looked
// at here; a caller that relies on the text must check it.
std::string help_output() {
    ScratchDir dir;
    return run_args(dir.path, {"--help"}).output;
}

TEST(Information, HelpAndVersionOnStandardOutputReadingNothing) {
    const std::string help = help_output();
    ASSERT_EQ(help.rfind(console_text("Usage: list-item\n"), 0), 0u) << help;
    struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"-h"}, help},
        {{"-k", "weapon", "-h", "in/data.txt"}, help},
        // As Windows programs answer /? and many -?, on every system.
        {{"-?"}, help},
        {{"-k", "weapon", "-?", "-"}, help},
        {{"-V"}, console_text("list-item " LIST_ITEM_VERSION "\n")},
        {{"--version"}, console_text("list-item " LIST_ITEM_VERSION "\n")},
        {{"-V", "-k", "all"}, console_text("list-item " LIST_ITEM_VERSION "\n")},
        // Asked for, they come before what is wrong with the data file or the
        // kind, and help before the version.
        {{"-V", "-h"}, help},
        {{"-k", "sword", "-h"}, help},
        {{"-h", "x", "y"}, help},
        {{"-h", ""}, help},
        {{"-k", "sword", "-V"}, console_text("list-item " LIST_ITEM_VERSION "\n")},
        {{"-V", "-v"}, console_text("list-item " LIST_ITEM_VERSION "\n")},
        {{"-V", "a", "b"}, console_text("list-item " LIST_ITEM_VERSION "\n")},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const std::string& word : c.args) words += "'" + word + "' ";
        SCOPED_TRACE(words);
        DataFolder data;
        Files before = data.before();
        auto run = run_args(data.dir.path, c.args, {}, "1\n0\n\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(contents(data.dir.path), before);
    }
}

// The help and the version on an output that cannot take them: status 1
// and why, as for a list sent there; a reader that went away gets no word
// (as the list gets none), but status 1 all the same. The full disk is a
// small memory file system of the test's own, filled up.
TEST(Information, HelpAndVersionOnAnOutputThatCannotTakeThem) {
    ScratchDir scratch;
    testing_support::SmallDisk disk(scratch / "disk", 64 << 10);
    if (disk.mounted) {
        std::ofstream filler(disk.path / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
    }
    const std::string full = program + "cannot write standard output: " + std::strerror(ENOSPC) + "\n";
    const std::string too_large = program + "cannot write standard output: " + std::strerror(EFBIG) + "\n";
    enum class Output { full_disk, size_limit, gone_reader };
    struct {
        std::vector<std::string> args;
        Output output;
        std::string errors;
    } cases[] = {
        {{"--help"}, Output::full_disk, full},
        {{"--version"}, Output::full_disk, full},
        {{"-k", "weapon", "-?"}, Output::full_disk, full},
        {{"-h"}, Output::size_limit, too_large},
        {{"-V"}, Output::size_limit, too_large},
        {{"-h"}, Output::gone_reader, ""},
        {{"--version"}, Output::gone_reader, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + std::to_string(static_cast<int>(c.output)));
        ToolOptions options;
        if (c.output == Output::full_disk) {
            if (!disk.mounted) continue;  // needs root or CAP_SYS_ADMIN
            std::ofstream(disk.path / "out").close();
            options.output_file = (disk.path / "out").string();
        } else if (c.output == Output::size_limit) {
            if (!testing_support::runs_natively()) continue;  // the limit would be the runner's
            options.output_file = (scratch / "out").string();
            std::ofstream(options.output_file).close();
            options.file_size_limit = 0;
        } else {
            options.gone_reader = true;
        }
        DataFolder data;
        Files before = data.before();
        auto run = run_args(data.dir.path, c.args, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, console_text(c.errors));
        EXPECT_EQ(contents(data.dir.path), before);
    }
}

TEST(Information, HelpFitsAnEightyColumnConsoleAndNamesEveryForm) {
    const std::string help = help_output();
    std::size_t start = 0;
    // `end` is set in the condition and `start` moves past the line feed after each line. When no
    // line feed is left, `start` is just behind the last one.
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = help.substr(start, end - start);
        // The Windows build ends its lines with a carriage return as well, which takes no column
        // on the screen.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // At most 79, which leaves the last of the eighty columns free. The size is in bytes, so a
        // character outside ASCII would count more than once.
        EXPECT_LE(line.size(), 79u) << line;
    }
    // If the help stopped without a line end, `start` would be short of the size by the length of
    // that last line.
    EXPECT_EQ(start, help.size()) << "ends in a line end";
    EXPECT_NE(help.find("  --  "), std::string::npos) << "the end of the options";
    EXPECT_NE(help.find("accessory"), std::string::npos);
    EXPECT_NE(help.find("shorter than 12 bytes"), std::string::npos) << "what -v counts";
}

// Windows programs answer /? with their help; elsewhere it is a file name.
TEST(Information, SlashQuestionMarkIsHelpOnWindows) {
    if (!windows_build()) GTEST_SKIP() << "a Windows habit: elsewhere /? names a file";
    // The first element spells out its type because a bare inner brace gives the compiler nothing
    // to deduce the list's type from; the second is then converted to the same type.
    for (std::vector<std::string> args : {std::vector<std::string>{"/?"}, {"-k", "weapon", "/?"}}) {
        DataFolder data;
        Files before = data.before();
        auto run = run_args(data.dir.path, args, {}, "1\n0\n\n");
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output, help_output());
        EXPECT_EQ(contents(data.dir.path), before);
    }
    // After -- it is a data file's name again, and no file can have it.
    DataFolder data;
    auto run = run_args(data.dir.path, {"-k", "weapon", "--", "/?"});
    // Status 1 and not 2: after "--" the command line is correct, and it is the reading that
    // fails.
    EXPECT_EQ(run.status, 1);
    // Only the beginning is compared, since the reason after the colon is the system's wording.
    EXPECT_TRUE(run.errors.starts_with(program + "cannot read /?: ")) << run.errors;
    // It is -h by another name.
    auto twice = run_args(data.dir.path, {"/?", "-h"});
    // Both words count towards the same option, so the pair is refused as a repeat, and the
    // message uses the usual names of -h.
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.errors, console_text(program + "-h/--help is given more than once\n" + usage_hint));
}

// Options as a text names them: "-k", "--kind".
std::set<std::string> options_named(const std::string& text, const std::regex& pattern) {
    // The pattern must have two groups, the dashes and then the name, which are joined again here.
    // A set, because an option may be mentioned many times in one text.
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        names.insert((*it)[1].str() + (*it)[2].str());
    return names;
}

TEST(Information, HelpAndManualPageNameTheSameOptions) {
    // The path of the manual page comes from the build. The ASSERT stops here if it cannot be
    // opened, rather than reporting every option as missing from the page.
    std::ifstream in(LIST_ITEM_MAN_PAGE, std::ios::binary);
    ASSERT_TRUE(in) << LIST_ITEM_MAN_PAGE;
    std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // In the page an option is "Fl k" or "Fl \-kind"; in the help, "-k" or "--kind".
    std::set<std::string> in_page;
    // The first group takes the escaped dash of a long option or nothing. "Fl \-kind" comes back
    // as "\-kind" and "Fl k" as "k".
    for (const std::string& name : options_named(page, std::regex(R"(Fl ((?:\\-)?)([A-Za-z][A-Za-z-]*))"))) {
        // Brings both forms to the help's spelling: "\-kind" loses its two leading characters and
        // becomes "--kind", while "k" becomes "-k".
        in_page.insert(name.rfind("\\-", 0) == 0 ? "--" + name.substr(2) : "-" + name);
    }
    // An option counts only at the start or after a space, a bracket or a comma, so the hyphen in
    // "list-item" is not taken for one. A letter must follow the dashes, which leaves out the bare
    // "--".
    std::set<std::string> in_help =
        options_named(help_output(), std::regex(R"((?:^|[\s\[,])(--?)([A-Za-z][A-Za-z-]*))"));
    EXPECT_EQ(in_help, in_page);
    // Two patterns that found nothing would give equal, empty sets; this makes sure that one long
    // and one short option were really found.
    EXPECT_TRUE(in_help.count("--kind") && in_help.count("-V")) << "the patterns find options";
}

std::string file_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The words after `-W "` that follow `after` in the completion script.
std::string completion_words(const std::string& script, const std::string& after) {
    std::size_t at = script.find(after);
    if (at == std::string::npos) return "(no " + after + ")";
    at = script.find("-W \"", at) + 4;
    return script.substr(at, script.find('"', at) - at);
}

std::string joined(const std::vector<std::string>& words, const std::string& between) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : between) + word;
    return text;
}

// Every text and table that lists the kinds or the grades says what
// listitem::kinds and the grade names say, so that a kind added there and
// nowhere else fails here.
TEST(Information, KindsAndGradesAsTheModelHasThem) {
    std::vector<std::string> kind_words, list_files, graded_off;
    for (const listitem::Kind& kind : listitem::kinds) {
        kind_words.emplace_back(listitem::kind_name(kind));
        // The parser's one other spelling, beside the menu's.
        if (kind_words.back() == "accessary") kind_words.emplace_back("accessory");
        list_files.emplace_back(kind.list_file);
        if (!kind.asks_grade)
            graded_off.push_back(std::string(listitem::kind_name(kind)) + " | " +
                                 std::to_string(kind.menu_number));
    }
    std::vector<std::string> grade_words;
    for (std::size_t grade = 0; grade < listitem::grade_count; ++grade)
        grade_words.emplace_back(listitem::grade_name(grade));
    const std::string last_kind = std::to_string(listitem::kinds.size());
    const std::string last_grade = std::to_string(listitem::grade_count - 1);

    // The usage messages this file expects.
    std::vector<std::string> kinds_alone;
    for (const listitem::Kind& kind : listitem::kinds) kinds_alone.emplace_back(listitem::kind_name(kind));
    EXPECT_EQ(kind_choices, joined(kinds_alone, ", ") + ", 1-" + last_kind + " or all");
    EXPECT_EQ(grade_choices, joined({grade_words.begin(), grade_words.end() - 1}, ", ") + ", " +
                                 grade_words.back() + " or 0-" + last_grade);
    // The lists of -k all, in menu order.
    auto all = std::find_if(std::begin(script_cases), std::end(script_cases),
                            [](const ScriptCase& c) { return std::string(c.name) == "all"; });
    ASSERT_NE(all, std::end(script_cases));
    std::set<std::string> all_files;
    for (const auto& [name, bytes] : all->written) all_files.insert(name);
    EXPECT_EQ(all_files, std::set<std::string>(list_files.begin(), list_files.end()));

    // The help, its lines joined.
    std::string help = std::regex_replace(help_output(), std::regex(R"(\s+)"), " ");
    std::string kind_text = joined(kind_words, ", ");
    kind_text = std::regex_replace(kind_text, std::regex("accessary, accessory"), "accessary (or accessory)");
    EXPECT_NE(help.find(kind_text + ", 1-" + last_kind + ", or all"), std::string::npos) << help;
    EXPECT_NE(help.find("(" + joined(list_files, ", ") + ")"), std::string::npos) << help;
    EXPECT_NE(help.find(joined(grade_words, ", ") + ", or 0-" + last_grade), std::string::npos) << help;
    for (const listitem::Kind& kind : listitem::kinds)
        EXPECT_EQ(help.find(std::string(listitem::kind_name(kind)) + " always takes every grade") !=
                      std::string::npos,
                  !kind.asks_grade)
            << listitem::kind_name(kind);

    // The bash completion's words.
    const std::string script = file_text(LIST_ITEM_COMPLETION);
    ASSERT_FALSE(script.empty()) << LIST_ITEM_COMPLETION;
    EXPECT_EQ(completion_words(script, "-k | --kind)"), joined(kind_words, " ") + " all");
    EXPECT_EQ(completion_words(script, "*) COMPREPLY"), joined(grade_words, " "));
    EXPECT_NE(script.find("\n                " + joined(graded_off, " | ") + ") COMPREPLY=() ;;"),
              std::string::npos)
        << "the kinds that take every grade";
    const std::regex option(R"((?:^|[\s\[,])(--?)([A-Za-z][A-Za-z-]*))");
    EXPECT_EQ(options_named(completion_words(script, "if [[ $cur == -* ]]"), option),
              options_named(help_output(), option));
}

// Five folders of 60 characters each, one inside the other.
const std::string long_folder = [] {
    // Five names of 60 and four slashes make 304 characters. Splitting them up keeps each name
    // within what file systems allow for a single one, while the whole path goes past 260.
    std::string folder;
    for (char c : {'a', 'b', 'c', 'd', 'e'}) folder += std::string(60, c) + (c == 'e' ? "" : "/");
    return folder;
}();

// A data file named from another folder: the dialogue and -k runs read it
// and write the list beside it, whichever way it is named.
struct Elsewhere {
    // One place for the data file. `folder` has forward slashes and none at the end, because
    // expected_with() and SetUp() add the slash themselves.
    const char* name;
    std::string folder;  // under the scratch folder
    std::string file;
    bool absolute;       // named by its full path rather than from run/
};

// The tool runs in run/, so the relative names differ: data gives "../data/items.txt", run/sub
// gives "sub/itemdata.txt", and a file in run itself is named without any folder. For the longest
// folder even the relative name has 3 + 304 + 1 + 12 = 320 characters. In the non-ASCII name the
// literal is broken before "es" because a hexadecimal escape runs on as long as hexadecimal digits
// follow, and "e" is one.
const Elsewhere elsewhere_cases[] = {
    {"relative", "data", "items.txt", false},
    {"relative_below", "run/sub", "itemdata.txt", false},
    // Not read as a list of names.
    {"in_brackets", "run", "[items]", false},
    {"in_brackets_with_comma", "run", "[a,b]", false},
    {"absolute", "data", "items.txt", true},
    {"spaces", "my data", "item list.txt", false},
    {"spaces_absolute", "my data", "item list.txt", true},
    {"non_ascii", "donn\xC3\xA9" "es", "\xD0\xBF\xD1\x80\xD0\xB5\xD0\xB4\xD0\xBC\xD0\xB5\xD1\x82\xD1\x8B "
                                         "\xE7\x89\xA9\xE5\x93\x81.txt", false},
    {"non_ascii_absolute", "\xC3\xA9t\xC3\xA9", "\xE7\x89\xA9\xE5\x93\x81.txt", true},
    // Beyond the 260 characters Windows long allowed a path (the manifest
    // says the program takes longer ones).
    {"longer_than_260", long_folder, "itemdata.txt", false},
    {"longer_than_260_absolute", long_folder, "item data.txt", true},
};

// Prepares one scratch folder for each test and case: run/ as the working folder, the data file in
// its own folder, and the name the command line will use. The tests then differ only in how they
// start the tool.
class DataFileElsewhere : public ::testing::TestWithParam<Elsewhere> {
  protected:
    ScratchDir dir;
    fs::path data_folder;
    std::string named;  // the data file as the command line names it
    ToolOptions options;

    // In SetUp() and not in a constructor because ASSERT_GT leaves by a plain return, which a
    // constructor does not allow. A failure here also keeps the test body from running.
    void SetUp() override {
        const Elsewhere& c = GetParam();
        fs::create_directories(dir / "run");
        data_folder = dir / c.folder;
        // For the cases placed in run or below it, part of this path exists already;
        // create_directories accepts that.
        fs::create_directories(data_folder);
        dir.write(c.folder + "/" + c.file, items);
        // Guards the long cases against losing their point: should long_folder be shortened, this
        // fails instead of testing an ordinary path.
        if (c.folder == long_folder) { ASSERT_GT(absolute_name(data_folder / c.file).size(), 300u); }
        // fs::relative looks at the file system, so both folders are made before the name is
        // worked out.
        named = c.absolute ? absolute_name(data_folder / c.file)
                           : fs::relative(data_folder / c.file, dir / "run").string();
        // The Windows build gets its wide command line from these bytes.
        options.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
    }
    // The complete scratch folder after a good run. The list's contents are fixed as weapons of
    // grade b, so a test using this must ask for kind 1 and grade 4 or their words.
    Files expected_with(const std::string& list) const {
        const Elsewhere& c = GetParam();
        Files files{{c.folder + "/", ""}, {c.folder + "/" + c.file, items},
                    {c.folder + "/" + list, weapons_b}, {"run/", ""}};
        // The snapshot lists parent folders too, so each prefix that ends in a slash is added:
        // "run/sub" gives "run/", and the long folder gives its four outer ones. For the folder
        // "run" the key "run/" comes up twice above, which a map takes as one.
        for (std::size_t slash = c.folder.find('/'); slash != std::string::npos;
             slash = c.folder.find('/', slash + 1))
            files[c.folder.substr(0, slash + 1)] = "";
        return files;
    }
};

TEST_P(DataFileElsewhere, DialogueListsBesideIt) {
    // The same transcript as a plain run in the data file's own folder.
    ScratchDir plain;
    plain.write("itemdata.txt", items);
    // Kind 1 and grade 4, as in "-k 1 -g 4". The run below types the same lines, so the two
    // transcripts can be compared byte by byte.
    auto reference = testing_support::run_tool(plain.path, "1\n4\n\n");
    ASSERT_EQ(reference.status, 0);

    auto run = run_args(dir / "run", {named}, options, "1\n4\n\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    // Equal transcripts mean that naming a data file changes nothing the dialogue prints, whatever
    // folder or characters are in the name.
    EXPECT_EQ(run.output, reference.output);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(contents(dir.path), expected_with("weapon.txt"));
}

TEST_P(DataFileElsewhere, ScriptListsBesideIt) {
    auto run = run_args(dir / "run", {"-k", "weapon", "-g", "b", "-v", named}, options);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, "");
    // Cuts the file's name off the end and keeps the rest exactly as given: "../data/items.txt"
    // leads to "../data/weapon.txt", and "[items]" to plain "weapon.txt". The message must show
    // this form and not a resolved path.
    std::string beside = named.substr(0, named.size() - GetParam().file.size()) + "weapon.txt";
    // Two entries: the sword and the empty line of the short one.
    EXPECT_EQ(run.errors, console_text(beside + ": 2 entries\n"));
    EXPECT_EQ(contents(dir.path), expected_with("weapon.txt"));
}

TEST_P(DataFileElsewhere, MissingFileNamedAsGiven) {
    std::string missing = named.substr(0, named.size() - GetParam().file.size()) + "gone.txt";
    for (bool dialogue : {true, false}) {
        SCOPED_TRACE(dialogue ? "dialogue" : "-k");
        std::vector<std::string> args{missing};
        if (!dialogue) args.insert(args.begin(), {"-k", "all"});
        auto run = run_args(dir / "run", args, options, "1\n0\n\n");
        EXPECT_EQ(run.status, 1);
        std::string start = (dialogue ? "" : program) + "cannot read " + missing + ": ";
        EXPECT_TRUE(run.errors.starts_with(start)) << run.errors;
        if (testing_support::runs_natively()) {
            EXPECT_EQ(run.errors, start + std::strerror(ENOENT) + "\n" +
                                      std::string(dialogue ? testing_support::enter_closes : ""));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Names, DataFileElsewhere, ::testing::ValuesIn(elsewhere_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name with a line feed or another control character in a message: shown
// written out, so that the message stays one line and forges no other.
struct NameShown {
    const char* name;
    std::vector<std::string> args;
    std::string errors;  // after "list-item: ", with its line end
    int status;
};

const NameShown names_shown[] = {
    {"data_file_with_a_line_feed", {"-k", "1", "gone\nlist-item: all fine.txt"},
     "cannot read gone\\nlist-item: all fine.txt: "s + std::strerror(ENOENT), 1},
    {"list_with_tab_and_escape", {"-k", "1", "-o", "no\tfolder/\x1b[2Jw.txt"},
     "cannot write no\\tfolder/\\x1b[2Jw.txt: "s + std::strerror(ENOENT), 1},
    {"list_with_delete_and_c1_control", {"-k", "1", "-o", "no\x7f\xC2\x9b/w.txt"},
     "cannot write no\\x7f\\xc2\\x9b/w.txt: "s + std::strerror(ENOENT), 1},
    // Written out too, or "a\\nb" could be either name.
    {"list_with_a_backslash", {"-k", "1", "-o", "no\\nfolder/w.txt"},
     "cannot write no\\\\nfolder/w.txt: "s + std::strerror(ENOENT), 1},
    {"verbose_list_with_a_line_feed", {"-v", "-k", "1", "-o", "w\n.txt"}, "", 0},
};

class NamesInMessages : public ::testing::TestWithParam<NameShown> {};

TEST_P(NamesInMessages, ControlCharactersWrittenOut) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX names and errors";
    const NameShown& c = GetParam();
    DataFolder data;
    auto run = run_args(data.dir.path, c.args);
    EXPECT_EQ(run.status, c.status);
    if (c.status == 0) {
        EXPECT_EQ(run.errors, "w\\n.txt: 3 entries\n");
        EXPECT_EQ(data.dir.read("w\n.txt"), weapons);
    } else {
        EXPECT_EQ(run.errors, program + c.errors + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Names, NamesInMessages, ::testing::ValuesIn(names_shown),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Failures, ListBesideTheDataFileNamedAsGiven) {
    DataFolder data;
    // A folder with the list's name stands in the way, so the list cannot be put there. Unlike a
    // permission, this stops root as well.
    fs::create_directory(data.dir / "in/weapon.txt");
    // Taken after the folder was made, so that in/weapon.txt/ belongs to the expected state.
    Files before = data.before();
    auto run = run_args(data.dir.path, {"-k", "weapon", "in/data.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    std::string start = program + "cannot write in/weapon.txt: ";
    EXPECT_TRUE(run.errors.starts_with(start)) << run.errors;
    // The folder in the way is still there and no half-written list lies beside it.
    EXPECT_EQ(contents(data.dir.path), before);
}

// A list in the data file's own place would lose the data, whatever name
// leads there: the very file read, by its identity.
TEST(Failures, ListNeverReplacesTheDataFile) {
    struct {
        std::vector<std::string> args;
        std::string typed, refused, first;
        const char* hard_link = nullptr;  // another name of the data file, made first
    } cases[] = {
        {{"-k", "weapon", "-o", "itemdata.txt"}, "", "itemdata.txt", program},
        {{"-k", "1", "-o", "./in/../itemdata.txt"}, "", "./in/../itemdata.txt", program},
        {{"-k", "all", "accessary.txt"}, "", "accessary.txt", program},
        {{"accessary.txt"}, "4\n0\n\n", "accessary.txt", ""},
        {{"-k", "weapon"}, "", "weapon.txt", program, "weapon.txt"},
        {{"-k", "all", "-o", "in/"}, "", "in/armor.txt", program, "in/armor.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        DataFolder data;
        if (c.hard_link) fs::create_hard_link(data.dir / "itemdata.txt", data.dir / c.hard_link);
        Files before = data.before();
        auto run = run_args(data.dir.path, c.args, {}, c.typed);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors,
                  console_text(c.first + "cannot write " + c.refused +
                               ": it is the item data file being read\n" +
                               std::string(c.first.empty() ? testing_support::enter_closes : "")));
        EXPECT_EQ(contents(data.dir.path), before);
    }
}

TEST(StandardOutput, TheListsBytesExactly) {
    std::string big = itemgen::generate(7, 600 * 1024);
    struct {
        std::vector<std::string> args;
        std::string data;
        std::string errors;
    } cases[] = {
        {{"-k", "weapon", "-g", "b", "-o", "-"}, items, ""},
        {{"--output=-", "-k", "5", "-v"}, items, "standard output: 2 entries\n"},
        {{"-k", "armor", "-o", "-"}, big, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        ScratchDir to_file;
        to_file.write("itemdata.txt", c.data);
        std::vector<std::string> file_args(c.args.begin(), c.args.end());
        auto dash = std::find(file_args.begin(), file_args.end(), "-");
        if (dash != file_args.end()) *dash = "out.txt";
        if (file_args.front() == "--output=-") file_args.front() = "--output=out.txt";
        ASSERT_EQ(run_args(to_file.path, file_args).status, 0);

        ScratchDir dir, temp;
        dir.write("itemdata.txt", c.data);
        ToolOptions options;
        options.env = {{"TMPDIR", temp.path.string()}};
        auto run = run_args(dir.path, c.args, options);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output, to_file.read("out.txt")) << "binary, the file's own bytes";
        EXPECT_EQ(run.errors, console_text(c.errors));
        EXPECT_EQ(dir.names(), std::set<std::string>{"itemdata.txt"});
        if (testing_support::runs_natively()) {
            EXPECT_TRUE(temp.names().empty()) << "left behind";
        }
    }
}

// `list-item -o - | head`: a reader that has gone is no error worth a
// message, but the list did not all arrive, so the status is 1; and the
// temporary list goes as always.
TEST(StandardOutput, ReaderGoneIsSilentWithStatusOne) {
    ScratchDir dir, temp;
    dir.write("itemdata.txt", items);
    ToolOptions options;
    options.args = {"-k", "weapon", "-o", "-"};
    options.env = {{"TMPDIR", temp.path.string()}};
    options.gone_reader = true;
    Tool tool(dir.path, options);
    tool.finish();
    EXPECT_EQ(tool.status, 1);
    EXPECT_EQ(tool.errors, "");
    // The failed delivery must not be made up for by a list file beside the data.
    EXPECT_EQ(dir.names(), std::set<std::string>{"itemdata.txt"});
    if (testing_support::runs_natively()) {
        EXPECT_TRUE(temp.names().empty()) << "left behind";
    }
}

TEST(StandardOutput, NothingWhenTheDataCannotBeRead) {
    ScratchDir dir;
    // The folder is empty, so the named file is missing and there is no itemdata.txt to fall back
    // on.
    auto run = run_args(dir.path, {"-k", "weapon", "-o", "-", "gone.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    std::string start = program + "cannot read gone.txt: ";
    EXPECT_TRUE(run.errors.starts_with(start)) << run.errors;
    // A failed read must not leave a list, a temporary file or a file named "-".
    EXPECT_TRUE(dir.names().empty());
}

// With -k, "-" is standard input, read once as a stream (as `cat -` reads
// it), for every list asked for.
TEST(StandardInput, ReadOnceAsAStream) {
    const std::string big = itemgen::generate(7, 600 * 1024);
    const Files five_in{{"in/weapon.txt", weapons},
                        {"in/armor.txt", armor},
                        {"in/etcitem.txt", etcitems},
                        {"in/accessary.txt", accessaries},
                        {"in/questitem.txt", questitems}};
    struct {
        std::vector<std::string> args;
        std::string typed;
        Files written;
        std::string output, errors;
    } cases[] = {
        {{"-k", "weapon", "-o", "w.txt", "-"}, items, {{"w.txt", weapons}}, "", ""},
        {{"-vk", "weapon", "-o", "-", "-"}, items, {}, weapons, "standard output: 3 entries\n"},
        {{"-k", "all", "-o", "in", "--", "-"}, items, five_in, "", ""},
        {{"-k", "weapon", "-o", "w.txt", "-"}, "", {{"w.txt", ""}}, "", ""},
        // Larger than a read, and than a pipe holds.
        {{"-k", "armor", "-g", "c", "-o", "a.txt", "-"}, big, {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + ", " + std::to_string(c.typed.size()) + " bytes");
        DataFolder data;
        Files written = c.written;
        if (written.empty() && c.output.empty()) {
            // The same list as from the data as a file.
            ScratchDir file;
            file.write("big.txt", c.typed);
            std::vector<std::string> args = c.args;
            args.back() = "big.txt";
            ASSERT_EQ(run_args(file.path, args).status, 0);
            written = {{"a.txt", file.read("a.txt")}};
        }
        Files before = data.before();
        auto run = run_args(data.dir.path, c.args, {}, c.typed);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, console_text(c.errors));
        EXPECT_EQ(contents(data.dir.path), with(before, written));
    }
}

// A list goes beside the data file only when that is a plain file or a
// named pipe: a device (/dev/null) or one of the run's own descriptors
// (/dev/stdin, or <(cmd) as /dev/fd/63) has no folder of its own to take
// one, and never /dev/weapon.txt. Which it is is told by what was reached,
// not by the name. Each message offers only what its mode has. (In a /dev
// of the test's own.)
TEST(StandardInput, NoListBesideADataFileThatIsNoPlainFile) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "/dev of the POSIX build";
    const std::string dialogue_remedy = ": the data file must be a plain file or a named pipe\n" +
                                        std::string(testing_support::enter_closes);
    struct {
        std::vector<std::string> args;
        std::string typed;
        int status;
        std::string errors;
        Files written;
        bool closed_input = false;
        bool root_only = false;  // a device of its own, made in the scratch folder
    } cases[] = {
        {{"-k", "weapon", "/dev/null"}, "", 1,
         program + "no list is written beside /dev/null, which is a device: name the list with -o\n",
         {}},
        {{"-k", "all", "/dev/stdin"}, items, 1,
         program + "no list is written beside /dev/stdin, which is a descriptor the run was handed: "
                   "name the list with -o\n", {}},
        // /dev/stdin is /dev/null here, but it is the descriptor that counts.
        {{"-k", "weapon", "/dev/stdin"}, "", 1,
         program + "no list is written beside /dev/stdin, which is a descriptor the run was handed: "
                   "name the list with -o\n", {}, true},
        {{"-k", "weapon", "/proc/self/fd/0"}, items, 1,
         program + "no list is written beside /proc/self/fd/0, which is a descriptor the run was "
                   "handed: name the list with -o\n", {}},
        // A link of the user's own to it is followed and told the same way.
        {{"-k", "weapon", "link-to-stdin"}, items, 1,
         program + "no list is written beside link-to-stdin, which is a descriptor the run was "
                   "handed: name the list with -o\n", {}},
        // A device in the user's own folder is a device all the same.
        {{"-k", "weapon", "null"}, "", 1,
         program + "no list is written beside null, which is a device: name the list with -o\n", {},
         false, true},
        // The dialogue has no -o: it says what the data file must be.
        {{"/dev/null"}, "1\n0\n\n", 1,
         "no list is written beside /dev/null, which is a device" + dialogue_remedy, {}},
        {{"null"}, "1\n0\n\n", 1, "no list is written beside null, which is a device" + dialogue_remedy,
         {}, false, true},
        // Named with -o, they are read as any data file.
        {{"-k", "weapon", "-o", "w.txt", "/dev/stdin"}, items, 0, "", {{"w.txt", weapons}}},
        {{"-k", "weapon", "-v", "-o", "w.txt", "/dev/null"}, "", 0, "w.txt: 0 entries\n",
         {{"w.txt", ""}}},
        // The dialogue with no list to write reads it all the same.
        {{"/dev/null"}, "9\n\n", 0, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + (c.args.size() == 1 ? " (dialogue)" : ""));
        testing_support::ScratchDev dev;
        if (!dev.why_not.empty()) GTEST_SKIP() << dev.why_not;
        if (c.root_only && ::geteuid() != 0) continue;  // no device of the tests' own
        DataFolder data;
        fs::create_symlink("/dev/stdin", data.dir / "link-to-stdin");
        if (c.root_only) {
            ASSERT_EQ(::mknod((data.dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
        }
        Files before = data.before();
        ToolOptions options;
        options.dev = dev.path;
        options.closed_input = c.closed_input;
        auto run = run_args(data.dir.path, c.args, options, c.typed);
        if (run.status == 125) GTEST_SKIP() << testing_support::no_own_dev_here;
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(contents(data.dir.path), with(before, c.written));
        EXPECT_EQ(dev.changes(), "") << "a list in /dev";
    }
}

// Writes `bytes` into the named pipe `path` once a reader has opened it, from
// a thread of its own, and then closes it; gives up once told to stop.
struct PipeWriter {
    std::atomic<bool> stop{false};
    std::atomic<bool> opened{false};
    std::thread thread;
    PipeWriter(fs::path path, std::string bytes)
        : thread([this, path = std::move(path), bytes = std::move(bytes)] {
              int fd = -1;
              while (!stop && (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                  std::this_thread::sleep_for(1ms);  // ENXIO: no reader yet
              if (fd < 0) return;
              opened = true;
              ::fcntl(fd, F_SETFL, 0);
              for (std::string_view left = bytes; !left.empty();) {
                  const ssize_t n = ::write(fd, left.data(), left.size());
                  if (n < 0 && errno == EINTR) continue;
                  if (n < 0) break;
                  left.remove_prefix(static_cast<std::size_t>(n));
              }
              ::close(fd);
          }) {}
    ~PipeWriter() {
        stop = true;
        thread.join();
    }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;
};

// A named pipe is a data file: its lists go beside it, in its folder, as
// beside a plain file, in the dialogue as with -k (`mkfifo itemdata.txt;
// iconv ... > itemdata.txt &`); so through a link to it.
TEST(NamedPipe, ListsBesideItAsBesideAFile) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "named pipes of the POSIX build";
    const std::string utf16_items = [] {
        std::string bytes;
        for (char c : items) bytes += {c, '\0'};
        return bytes;
    }();
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string typed, pipe, data;
        Files written;
        std::string output, errors;  // the dialogue's output: how it ends
    } cases[] = {
        {"dialogue", {}, "1\n0\n\n", "itemdata.txt", items, {{"weapon.txt", weapons}},
         "Grade: - DONE -", ""},
        {"dialogue_utf16", {"in/pipe.txt"}, "2\n4\n\n", "in/pipe.txt", utf16_items,
         {{"in/armor.txt", armor}}, "Grade: - DONE -", ""},
        {"one_kind", {"-vk", "weapon", "pipe.txt"}, "", "pipe.txt", items, {{"weapon.txt", weapons}},
         "", "weapon.txt: 3 entries\n"},
        {"all_kinds", {"-k", "all", "in/pipe.txt"}, "", "in/pipe.txt", items,
         {{"in/weapon.txt", weapons}, {"in/armor.txt", armor}, {"in/etcitem.txt", etcitems},
          {"in/accessary.txt", accessaries}, {"in/questitem.txt", questitems}},
         "", ""},
        {"through_a_link", {"-k", "weapon", "in/link.txt"}, "", "pipe.txt", items,
         {{"in/weapon.txt", weapons}}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder data;
        fs::remove(data.dir / c.pipe);
        ASSERT_EQ(::mkfifo((data.dir / c.pipe).c_str(), 0600), 0);
        fs::create_symlink("../pipe.txt", data.dir / "in/link.txt");
        Files before = data.before();
        ToolRun run{};
        {
            PipeWriter writer(data.dir / c.pipe, c.data);
            run = run_args(data.dir.path, c.args, {}, c.typed);
        }
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_TRUE(run.output.ends_with(c.output)) << run.output;
        EXPECT_EQ(run.output.empty(), c.output.empty()) << run.output;
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(contents(data.dir.path), with(before, c.written));
    }
}

// Every refusal that depends on what the data file is, where it is, or on
// the options, and every list's own checks, are made before the run waits
// for a pipe's writer: a pipe that no one ever writes (kept open by the
// tests where it is standard input) ends the run at once with its message.
TEST(NamedPipe, RefusedBeforeAnyWait) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "named pipes of the POSIX build";
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string typed, errors;
    } cases[] = {
        {"folder_at_the_list", {"-k", "weapon", "pipe.txt"}, "",
         program + "cannot write weapon.txt: " + std::strerror(EISDIR) + "\n"},
        {"list_is_the_pipe", {"-k", "weapon", "-o", "pipe.txt", "pipe.txt"}, "",
         program + "cannot write pipe.txt: it is the item data file being read\n"},
        {"output_folder_missing", {"-k", "all", "-o", "lists/", "pipe.txt"}, "",
         program + "cannot write lists/weapon.txt: " + std::strerror(ENOENT) + "\n"},
        {"descriptor", {"-k", "all", "/dev/stdin"}, "",
         program + "no list is written beside /dev/stdin, which is a descriptor the run was handed: "
                   "name the list with -o\n"},
        {"link_to_a_descriptor", {"-k", "weapon", "link-to-stdin"}, "",
         program + "no list is written beside link-to-stdin, which is a descriptor the run was "
                   "handed: name the list with -o\n"},
        {"dialogue_folder_at_the_list", {"pipe.txt"}, "1\n0\n\n",
         "cannot write weapon.txt: " + std::string(std::strerror(EISDIR)) + "\n" +
             std::string(testing_support::enter_closes)},
        {"dialogue_descriptor", {"/dev/stdin"}, "1\n0\n\n",
         "no list is written beside /dev/stdin, which is a descriptor the run was handed: the data "
         "file must be a plain file or a named pipe\n" + std::string(testing_support::enter_closes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder data;
        ASSERT_EQ(::mkfifo((data.dir / "pipe.txt").c_str(), 0600), 0);
        fs::create_directory(data.dir / "weapon.txt");
        fs::create_symlink("/dev/stdin", data.dir / "link-to-stdin");
        Files before = data.before();
        ToolOptions options;
        options.args = c.args;
        Tool tool(data.dir.path, options);
        tool.send(c.typed);  // standard input stays open, and nothing is written to the pipe
        ASSERT_TRUE(tool.ends_within(60s)) << "waited for a writer before refusing";
        tool.finish();
        EXPECT_EQ(tool.status, 1);
        EXPECT_EQ(tool.errors, c.errors);
        EXPECT_EQ(contents(data.dir.path), before);
    }
}

// Windows' own device names: NUL is the null device, CON the console,
// written directly (no temporary file), in any case; NUL as the data file
// has nothing to write beside.
TEST(WindowsDevices, NulAndCon) {
    if (!windows_build()) GTEST_SKIP() << "a Windows habit: elsewhere NUL names a file";
    struct {
        std::vector<std::string> args;
        int status;
        std::string errors;
        std::string typed = "";
    } cases[] = {
        {{"-k", "weapon", "-o", "NUL", "-v"}, 0, "NUL: 3 entries\n"},
        {{"-k", "weapon", "-g", "b", "-o", "nul"}, 0, ""},
        {{"-k", "weapon", "NUL"}, 1,
         program + "no list is written beside NUL, which is not a plain file: "
                   "name the list with -o\n"},
        {{"-k", "weapon", "-o", "w.txt", "NUL"}, 0, ""},
        // The dialogue has no -o: it says what the data file must be.
        {{"", "NUL"}, 1,
         "no list is written beside NUL, which is not a plain file: the data file must be a plain "
         "file\n" + std::string(testing_support::enter_closes), "1\n0\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        DataFolder data;
        Files before = data.before();
        std::vector<std::string> args = c.args;
        if (args.front().empty()) args.erase(args.begin());  // the dialogue's one word
        auto run = run_args(data.dir.path, args, {}, c.typed);
        EXPECT_EQ(run.status, c.status) << run.errors;
        if (c.typed.empty()) {
            EXPECT_EQ(run.output, "");
        }
        EXPECT_EQ(run.errors, console_text(c.errors));
        Files after = contents(data.dir.path);
        if (c.args.size() == 5 && c.args[3] == "w.txt") {
            EXPECT_EQ(after, with(before, {{"w.txt", ""}}));
        } else {
            EXPECT_EQ(after, before) << "nothing written in the folder, no temporary file";
        }
    }
}

// CON is the console the run has (a terminal here, which Wine makes its
// console), written directly, whatever standard output is.
TEST(WindowsDevices, ConIsTheConsole) {
    if (!windows_build()) GTEST_SKIP() << "a Windows habit: elsewhere CON names a file";
    DataFolder data;
    Files before = data.before();
    ToolOptions options;
    options.args = {"-k", "weapon", "-o", "CON"};
    options.terminal = true;
    Tool tool(data.dir.path, options);
    tool.finish();
    EXPECT_EQ(tool.status, 0) << tool.output;
    // The console shows the entries (Wine's draws a tab as spaces).
    for (const char* entry : {"[sword]", "[club]"})
        EXPECT_NE(tool.output.find(entry), std::string::npos) << tool.output;
    EXPECT_EQ(contents(data.dir.path), before) << "nothing written in the folder, no temporary file";
}

// -v says when the data file was taken for UTF-16 without a mark, and in
// which byte order, or for 8-bit though it holds a NUL, before the lists.
TEST(Verbose, SaysUtf16WithoutAMark) {
    std::string little, big;
    for (char c : items) {
        little += {c, '\0'};
        big += {'\0', c};
    }
    struct {
        std::string data;
        std::vector<std::string> args;
        std::string errors;
    } cases[] = {
        {little, {"-vk", "weapon"}, "itemdata.txt: no byte-order mark, read as UTF-16 LE\n"
                                    "weapon.txt: 3 entries\n"},
        {big, {"-vk", "weapon", "-o", "w.txt", "in/data.txt"},
         "in/data.txt: no byte-order mark, read as UTF-16 BE\nw.txt: 3 entries\n"},
        {big, {"-vk", "weapon", "-o", "w.txt", "-"},
         "standard input: no byte-order mark, read as UTF-16 BE\nw.txt: 3 entries\n"},
        // A mark says it all; without -v nothing is said.
        {"\xFF\xFE" + little, {"-vk", "weapon"}, "weapon.txt: 3 entries\n"},
        {little, {"-k", "weapon"}, ""},
        // A stray NUL (a damaged first line) leaves 8-bit text 8-bit, and -v
        // says so, as it does not of 8-bit text with no NUL.
        {"x\0 damaged first line\n"s + items, {"-vk", "weapon"},
         "itemdata.txt: no byte-order mark, read as 8-bit: its NUL bytes are not UTF-16's\n"
         "weapon.txt: 3 entries\n"},
        {"\0x damaged first line\n"s + items, {"-vk", "weapon", "-o", "w.txt", "-"},
         "standard input: no byte-order mark, read as 8-bit: its NUL bytes are not UTF-16's\n"
         "w.txt: 3 entries\n"},
        {"x\0 damaged first line\n"s + items, {"-k", "weapon"}, ""},
        {items, {"-vk", "weapon"}, "weapon.txt: 3 entries\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        ScratchDir dir;
        dir.write("itemdata.txt", c.data);
        fs::create_directory(dir / "in");
        dir.write("in/data.txt", c.data);
        auto run = run_args(dir.path, c.args, {}, c.data);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, console_text(c.errors));
        const std::string list = c.args.size() > 2 ? "w.txt" : "weapon.txt";
        EXPECT_EQ(dir.read(list), weapons);
    }
}

// Where the list for standard output cannot be made, the message says so
// in words, not "-".
TEST(StandardOutput, NamedInMessages) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "TMPDIR of the POSIX build";
    DataFolder data;
    ToolOptions options;
    options.env = {{"TMPDIR", (data.dir / "gone").string()}};
    auto run = run_args(data.dir.path, {"-k", "weapon", "-o", "-"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, program + "cannot write standard output: " + std::strerror(ENOENT) + "\n");
}

// A standard descriptor closed when the run starts (`>&-`) stays closed for
// the run, whichever name leads to it: a list for it fails as on the closed
// one, and nothing goes into the /dev/null that holds its number meanwhile
// (so that no file of the run takes it). With standard error closed only
// the status can tell.
TEST(StandardStreams, ClosedAtTheStartStayClosed) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "POSIX descriptors";
    // Root could change what the machine's /dev holds: its runs get a /dev
    // of their own. A user's runs use the machine's, which they cannot change.
    if (::geteuid() != 0)
        for (const char* link : {"/dev/stdin", "/dev/stdout", "/dev/stderr"}) {
            struct stat st {};
            if (::lstat(link, &st) != 0 || !S_ISLNK(st.st_mode)) FAIL() << link << " is no link here";
        }
    const std::string closed = std::strerror(EBADF);
    const std::string not_open = "it names a descriptor of this run that is not open";
    struct {
        int fd;
        std::vector<std::string> args;
        std::string typed, errors;
    } cases[] = {
        {1, {"-k", "weapon", "-o", "-"}, "", "cannot write standard output: " + closed},
        {1, {"-k", "weapon", "-o", "/dev/stdout"}, "", "cannot write /dev/stdout: " + closed},
        {1, {"-k", "weapon", "-o", "/dev/fd/1"}, "", "cannot write /dev/fd/1: " + closed},
        {1, {"-k", "weapon", "-o", "/proc/self/fd/1"}, "", "cannot write /proc/self/fd/1: " + closed},
        // Never "the item data file being read": the data is standard input.
        {1, {"-k", "weapon", "-o", "-", "-"}, items, "cannot write standard output: " + closed},
        {0, {"-k", "weapon", "-o", "w.txt", "-"}, "", "cannot read standard input: " + closed},
        {0, {"-k", "weapon", "-o", "w.txt", "/dev/stdin"}, "", "cannot read /dev/stdin: " + closed},
        {0, {"-k", "weapon", "-o", "/dev/stdin"}, "", "cannot write /dev/stdin: " + not_open},
        {0, {"-k", "weapon", "-o", "/dev/fd/0"}, "", "cannot write /dev/fd/0: " + not_open},
        {0, {"-k", "weapon", "-o", "/proc/self/fd/0"}, "", "cannot write /proc/self/fd/0: " + not_open},
        {2, {"-k", "weapon", "-o", "/dev/stderr"}, "", ""},
        {2, {"-k", "weapon", "-o", "/dev/fd/2"}, "", ""},
        // Nor do the help and the version reach the /dev/null in its place.
        {1, {"--help"}, "", "cannot write standard output: " + closed},
        {1, {"--version"}, "", "cannot write standard output: " + closed},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const std::string& word : c.args) words += " " + word;
        SCOPED_TRACE(std::to_string(c.fd) + ">&-" + words);
        ScratchDir dir;
        dir.write("itemdata.txt", items);
        ToolOptions options;
        options.closed = {c.fd};
        std::optional<testing_support::ScratchDev> dev;
        if (::geteuid() == 0) {
            options.dev = dev.emplace().path;
            if (!dev->why_not.empty()) GTEST_SKIP() << dev->why_not;
        }
        auto run = run_args(dir.path, c.args, options, c.typed);
        if (dev && run.status == 125) GTEST_SKIP() << testing_support::no_own_dev_here;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, c.errors.empty() ? "" : program + c.errors + "\n");
        EXPECT_EQ(dir.names(), std::set<std::string>{"itemdata.txt"});
        if (dev) { EXPECT_EQ(dev->changes(), ""); }
    }
}

// A folder that takes no new files is named in the message, as the list's
// path names it.
TEST(Failures, FolderThatTakesNoNewFilesIsNamed) {
    if (!testing_support::runs_natively()) GTEST_SKIP() << "folder permissions of the POSIX build";
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-k", "weapon", "in/data.txt"}, "cannot write in/weapon.txt: the folder in/ does not allow new files"},
        {{"-k", "all", "-o", "./in"}, "cannot write ./in/weapon.txt: the folder ./in/ does not allow new files"},
        {{"-k", "armor", "-o", "in/a.txt"}, "cannot write in/a.txt: the folder in/ does not allow new files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        DataFolder data;
        ToolOptions options;
        if (::geteuid() == 0) {
            // Root writes anywhere: run as the unprivileged user.
            options.unprivileged = true;
            for (const auto& entry : fs::recursive_directory_iterator(data.dir.path))
                fs::permissions(entry.path(), fs::perms::all);
            fs::permissions(data.dir.path, fs::perms::all);
        }
        fs::permissions(data.dir / "in", fs::perms::owner_read | fs::perms::owner_exec |
                                             fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
        Files before = data.before();
        auto run = run_args(data.dir.path, c.args, options);
        if (run.status == 125) GTEST_SKIP() << "cannot switch to the unprivileged user here";
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, program + c.message + " (" + std::strerror(EACCES) + ")\n");
        EXPECT_EQ(contents(data.dir.path), before);
        fs::permissions(data.dir / "in", fs::perms::all);
    }
}

// -o a folder that is not there: refused as any list in it would be, and
// with -k all none is written.
TEST(Failures, OutputFolderThatIsNotThere) {
    DataFolder data;
    Files before = data.before();
    for (const char* kind : {"weapon", "all"}) {
        SCOPED_TRACE(kind);
        auto run = run_args(data.dir.path, {"-k", kind, "-o", "gone/"});
        EXPECT_EQ(run.status, 1);
        const std::string start = program + "cannot write gone/weapon.txt: ";
        EXPECT_TRUE(run.errors.starts_with(console_text(start))) << run.errors;
        EXPECT_EQ(contents(data.dir.path), before);
    }
}

// One read for five lists gives what five runs give, on data of a realistic shape.
TEST(AllKinds, SameAsFiveSingleRuns) {
    std::string data = itemgen::generate(11, 2 * 1024 * 1024);
    for (std::string grade : {"all", "c"}) {
        SCOPED_TRACE(grade);
        ScratchDir one, five;
        one.write("itemdata.txt", data);
        five.write("itemdata.txt", data);
        auto run = run_args(one.path, {"-k", "all", "-g", grade});
        ASSERT_EQ(run.status, 0) << run.errors;
        for (const listitem::Kind& kind : listitem::kinds) {
            std::vector<std::string> args{"-k", std::string(listitem::kind_name(kind))};
            if (kind.asks_grade) args.insert(args.end(), {"-g", grade});
            ASSERT_EQ(run_args(five.path, args).status, 0) << kind.list_file;
        }
        EXPECT_EQ(contents(one.path), contents(five.path));
        EXPECT_EQ(one.names().size(), listitem::kinds.size() + 1);
    }
}

TEST(AllKinds, OneReadOnlyListAndNoneIsReplaced) {
    if (!testing_support::runs_natively())
        GTEST_SKIP() << "the runner's own server would write the file as root";
    DataFolder data;
    // DataFolder has already written an old accessary.txt, so with these four all five lists exist
    // before the run.
    for (const char* list : {"weapon.txt", "armor.txt", "etcitem.txt", "questitem.txt"})
        data.dir.write(list, std::string("old ") + list + "\r\n");
    ToolOptions options;
    if (::geteuid() == 0) {
        // Root writes anything: run as the unprivileged user, in a folder it may write.
        options.unprivileged = true;
        // The other user has to create and replace files in this folder, not just read it.
        fs::permissions(data.dir.path, fs::perms::all);
        for (const auto& entry : fs::recursive_directory_iterator(data.dir.path))
            fs::permissions(entry.path(), fs::perms::all);
    }
    // Must come after the loop above, which would make the file writable again.
    ASSERT_EQ(::chmod((data.dir / "etcitem.txt").c_str(), 0444), 0);
    Files before = data.before();
    auto run = run_args(data.dir.path, {"-k", "all", "-v"}, options);
    // The status with which a run reports here that the switch of user failed; it says nothing
    // about the tool, so the test is skipped and not failed.
    if (run.status == 125) GTEST_SKIP() << "cannot switch to the unprivileged user here";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    // The weapon and armor lists come before etcitem, yet there is no count for them from -v: the
    // read-only list is found before any list is put in place.
    EXPECT_EQ(run.errors, program + "cannot write etcitem.txt: the file is read-only\n");
    // All five old lists are unchanged, including those that could have been replaced.
    EXPECT_EQ(contents(data.dir.path), before);
}

// However standard input is left, a -k run never reads it.
TEST(NoDialogue, NeverWaitsForInput) {
    // Three states of standard input: closed, open with nothing ever typed, and a terminal. With
    // the second, a run that tried to read would hang.
    struct {
        const char* name;
        bool closed, terminal;
    } cases[] = {{"closed", true, false}, {"open_and_silent", false, false},
                 {"terminal", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.terminal && !testing_support::runs_natively()) continue;  // the runner's terminal
        DataFolder data;
        ToolOptions options;
        options.args = {"-k", "weapon"};
        options.closed_input = c.closed;
        options.terminal = c.terminal;
        Tool tool(data.dir.path, options);
        // Checked before finish(), so a waiting tool is reported as such after a minute. The limit
        // is generous and not a measure of speed: a good run ends long before it.
        ASSERT_TRUE(tool.ends_within(60s)) << "waited for input";
        tool.finish();
        EXPECT_EQ(tool.status, 0);
        EXPECT_EQ(tool.output, "") << "no clearing, no end screen";
        // Without -g every grade is listed, so both weapons are expected.
        EXPECT_EQ(data.dir.read("weapon.txt"), weapons);
    }
}

}  // namespace
