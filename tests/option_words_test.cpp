// Words read against an option table that has options without a short
// form, a flag and a value option: they are taken by their long form
// alone, no letter reaches them, and messages name them so.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "option_words.h"

using namespace std::string_literals;
using listitem::cli::Option;
using listitem::cli::Words;

namespace {

// Each enumerator is the index of its row in table, so the two must keep the same order. Being
// unscoped, they also convert to the plain indexes that missing_value and flag_letter_valued hold.
enum Row : std::size_t { kind, lf, to, verbose, help };
constexpr Option table[] = {
    {'k', "kind", true},
    {std::nullopt, "lf", false},
    {std::nullopt, "to", true},
    {'v', "verbose", false},
    {'h', "help", false},
};

// The vectors given, value and flag_valued hold one entry per table row, in row order, so a new
// option means widening them in every case. The defaulted members come last, so that a case
// expecting no error can leave them out.
struct Case {
    const char* name;
    std::vector<std::string> args;
    // Counts uses, not distinct options: "-vkweapon --lf -v" expects 2 for verbose. An option
    // whose value is missing still counts once.
    std::vector<int> given;
    std::vector<std::string> value;
    std::vector<std::string> paths;
    std::optional<std::size_t> missing_value = std::nullopt;
    // The first word or letter not known: "--l" followed by "--lf-x=1" expects "--l". For a letter
    // inside a group it is the dash and that letter alone.
    std::optional<std::string> unknown = std::nullopt;
    // Set for a flag's long form joined to a value; "--lf=yes" still counts as given.
    std::vector<bool> flag_valued = std::vector<bool>(std::size(table));
    // Row of a flag whose letter was followed by "=". Unlike the long form, "-v=1" leaves the
    // count at 0, and the words after it are still read.
    std::optional<std::size_t> flag_letter_valued = std::nullopt;
};

// The s suffix keeps the NUL inside "-v\0"; a plain literal would be cut there and the case would
// test only "-v".
const Case cases[] = {
    {"long_flag", {"--lf"}, {0, 1, 0, 0, 0}, {"", "", "", "", ""}, {}},
    {"long_flag_twice", {"--lf", "x", "--lf"}, {0, 2, 0, 0, 0}, {"", "", "", "", ""}, {"x"}},
    {"long_flag_given_a_value", {"--lf=yes"}, {0, 1, 0, 0, 0}, {"", "", "", "", ""}, {},
     std::nullopt, std::nullopt, {false, true, false, false, false}},
    {"long_value_next_word", {"--to", "-k"}, {0, 0, 1, 0, 0}, {"", "", "-k", "", ""}, {}},
    {"long_value_joined", {"--to=a=b", "p"}, {0, 0, 1, 0, 0}, {"", "", "a=b", "", ""}, {"p"}},
    {"long_value_missing", {"--to"}, {0, 0, 1, 0, 0}, {"", "", "", "", ""}, {}, to},
    {"taken_as_a_value", {"-k", "--lf"}, {1, 0, 0, 0, 0}, {"--lf", "", "", "", ""}, {}},
    {"among_letters", {"-vkweapon", "--lf", "-v"}, {1, 1, 0, 2, 0}, {"weapon", "", "", "", ""}, {}},
    // No letter stands for them, not even the NUL a missing one might be.
    {"first_letter_of_its_name", {"-l"}, {0, 0, 0, 0, 0}, {"", "", "", "", ""}, {},
     std::nullopt, "-l"},
    {"nul_letter", {"-v\0"s}, {0, 0, 0, 1, 0}, {"", "", "", "", ""}, {}, std::nullopt, "-\0"s},
    {"unknown_long_form", {"--l", "--lf-x=1"}, {0, 0, 0, 0, 0}, {"", "", "", "", ""}, {},
     std::nullopt, "--l"},
    {"after_the_end_of_options", {"--", "--lf", "-?"}, {0, 0, 0, 0, 0}, {"", "", "", "", ""},
     {"--lf", "-?"}},
    {"question_mark_is_help", {"-?", "--lf"}, {0, 1, 0, 0, 1}, {"", "", "", "", ""}, {}},
    {"flag_letter_given_a_value", {"-v=1", "--lf"}, {0, 1, 0, 0, 0}, {"", "", "", "", ""}, {},
     std::nullopt, std::nullopt, std::vector<bool>(std::size(table)), verbose},
};

class OptionWords : public ::testing::TestWithParam<Case> {};

TEST_P(OptionWords, ReadAgainstATableWithLongFormsAlone) {
    const Case& c = GetParam();
    // No row has the letter '?', so the help row is passed separately; "-?" is expected to count
    // there.
    const Words words = listitem::cli::read_words(table, help, c.args);
    EXPECT_EQ(words.given, c.given);
    EXPECT_EQ(words.value, c.value);
    EXPECT_EQ(words.paths, c.paths);
    EXPECT_EQ(words.missing_value, c.missing_value);
    EXPECT_EQ(words.unknown, c.unknown);
    EXPECT_EQ(words.flag_valued, c.flag_valued);
    EXPECT_EQ(words.flag_letter_valued, c.flag_letter_valued);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Words, OptionWords, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OptionNames, BothFormsOrTheLongOneAlone) {
    EXPECT_EQ(listitem::cli::option_names(table[kind]), "-k/--kind");
    EXPECT_EQ(listitem::cli::option_names(table[lf]), "--lf");
    EXPECT_EQ(listitem::cli::option_names(table[to]), "--to");
}

}  // namespace
