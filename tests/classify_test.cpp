/*
 * Checks the classification of one line and every finder of the grade key. Table rows go through
 * the line classifier, each with its own filter and the grade carried in from before, and the
 * outcome, the text and the grade left behind are compared. The key finders, together with the one
 * chosen for a run, are held against a reference search on systematic, random and generated lines,
 * so a disagreement shows as a different position. The last test fixes where a search must stop,
 * using expected positions written out by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "classify.h"
#include "forms.h"
#include "itemgen.h"
#include "kernels.h"
#include "reference.h"
#include "scan.h"

using namespace std::string_literals;
using listitem::Classified;
using listitem::Grade;
using listitem::Outcome;

namespace {

// Finds a kind by its two-letter code. An unknown code gives nullptr, which the table test passes
// on as "no kind selected", so a code written in a row must be one that listitem::kinds holds.
const listitem::Kind* kind(std::string_view code) {
    // By reference, since the address returned must be that of the element in listitem::kinds and
    // not of a loop copy.
    for (const auto& k : listitem::kinds)
        if (k.code == code) return &k;
    return nullptr;
}

// The line of the worked example: its grade key starts at column 29.
const std::string example = "0123456789\tweapon\t31\t[blade]\tcr123456t789=b\tx";

// One call of the classifier and what it must leave behind. The filter and the grades are plain
// ints so that rows can also hold filters outside the grades, such as 7 and -1.
struct Case {
    const char* name;
    // A std::string rather than a C string, because the line of the last row has a NUL inside it.
    std::string line;
    const char* code;  // nullptr: no kind selected
    int filter;
    int grade_before;
    Outcome outcome;
    std::string text;
    int grade_after;
};

// Rows copy `example`, so it must stay defined above. In key_starting_before_column_11 the key
// begins at offset 2, with its "t" at 10 and "=" at 14; the "a" at 15 sets grade 5, while the text
// still starts at 11 and gives "we3=a]". Rejected rows can change the grade too; short lines leave
// it alone.
const Case cases[] = {
    {"example_filter_matches", example, "we", 4, 0, Outcome::accepted, "weapon\t31\t[blade]", 4},
    {"example_filter_differs", example, "we", 2, 0, Outcome::rejected, "", 4},
    {"example_all_grades", example, "we", 0, 6, Outcome::accepted, "weapon\t31\t[blade]", 4},
    {"example_other_kind", example, "ar", 0, 0, Outcome::rejected, "", 4},
    {"example_no_kind_still_sets_grade", example, nullptr, 0, 1, Outcome::rejected, "", 4},

    {"empty_line_is_short", "", "we", 0, 3, Outcome::short_line, "", 3},
    {"empty_line_is_short_without_kind", "", nullptr, 0, 0, Outcome::short_line, "", 0},
    {"eleven_bytes_are_short", "0123456789w", "we", 0, 0, Outcome::short_line, "", 0},
    {"twelve_bytes_lack_column_12", "0123456789\tw", "we", 0, 0, Outcome::rejected, "", 0},
    {"thirteen_bytes_match", "0123456789\twe", "we", 0, 0, Outcome::accepted, "we", 0},
    {"short_line_with_impossible_filter", "short", "we", 7, 2, Outcome::short_line, "", 2},

    {"upper_case_C_is_no_key", "0123456789\twe]Cr345678t012=d", "we", 0, 5, Outcome::accepted, "we]", 5},
    {"unknown_value_letter_keeps_grade", "0123456789\twe]cr345678t012=x", "we", 3, 3, Outcome::accepted, "we]", 3},
    {"key_ending_at_equals_keeps_grade", "0123456789\twe]cr345678t012=", "we", 3, 3, Outcome::accepted, "we]", 3},
    {"second_key_is_never_examined",
     "0123456789\twe]cr345678t012=x cr345678t012=d", "we", 3, 3, Outcome::accepted, "we]", 3},
    {"only_first_key_counts", "0123456789\twe]cr345678t012=s cr345678t012=d", "we", 6, 2, Outcome::accepted, "we]", 6},
    {"every_value_letter_n", "0123456789\twe]cr345678t012=n", "we", 1, 0, Outcome::accepted, "we]", 1},
    {"every_value_letter_d", "0123456789\twe]cr345678t012=d", "we", 2, 0, Outcome::accepted, "we]", 2},
    {"every_value_letter_c", "0123456789\twe]cr345678t012=c", "we", 3, 0, Outcome::accepted, "we]", 3},
    {"every_value_letter_a", "0123456789\twe]cr345678t012=a", "we", 5, 0, Outcome::accepted, "we]", 5},
    {"every_value_letter_s", "0123456789\twe]cr345678t012=s", "we", 6, 0, Outcome::accepted, "we]", 6},
    {"upper_case_value_letter_is_unknown", "0123456789\twe]cr345678t012=S", "we", 0, 2, Outcome::accepted, "we]", 2},
    {"no_key_before_any_key_rejects_filter", "0123456789\twe[x]", "we", 2, 0, Outcome::rejected, "", 0},
    {"last_grade_carries_over", "0123456789\twe[x]", "we", 2, 2, Outcome::accepted, "we[x]", 2},
    {"filter_7_matches_nothing", example, "we", 7, 0, Outcome::rejected, "", 4},
    {"filter_minus_1_matches_nothing", example, "we", -1, 0, Outcome::rejected, "", 4},

    {"only_columns_11_and_12_compared", "0123456789\tacXYZ]tail", "ac", 0, 0, Outcome::accepted, "acXYZ]", 0},
    {"reversed_code_rejected", "0123456789\tew]", "we", 0, 0, Outcome::rejected, "", 0},
    {"codes_are_case_sensitive", "0123456789\tWe]", "we", 0, 0, Outcome::rejected, "", 0},
    {"text_ends_at_first_bracket", "0123456789\twe[a]b]c", "we", 0, 0, Outcome::accepted, "we[a]", 0},
    {"bracket_before_column_11_ignored", "01234]6789\twe[x]yz", "we", 0, 0, Outcome::accepted, "we[x]", 0},
    {"bracket_at_column_11_region_start", "0123456789\tqu]", "qu", 0, 0, Outcome::accepted, "qu]", 0},
    {"no_bracket_runs_to_end", "0123456789\twe no bracket", "we", 0, 0, Outcome::accepted, "we no bracket", 0},
    {"carriage_return_inside_is_kept", "0123456789\twe\rx", "we", 0, 0, Outcome::accepted, "we\rx", 0},
    {"key_starting_before_column_11", "abcr456789twe3=a]rest", "we", 5, 0, Outcome::accepted, "we3=a]", 5},
    {"key_after_first_bracket", "0123456789\twe]  cr345678t012=d", "we", 2, 0, Outcome::accepted, "we]", 2},
    {"overlapping_candidates", "0123456789\twe]ccr345678t012=b", "we", 4, 0, Outcome::accepted, "we]", 4},
    {"bytes_are_not_decoded", "0123456789\twe\xE9\x00\xFF]"s, "we", 0, 0, Outcome::accepted, "we\xE9\x00\xFF]"s, 0},
};

class ClassifyLine : public ::testing::TestWithParam<Case> {};

TEST_P(ClassifyLine, GivesOutcomeTextAndGrade) {
    const Case& c = GetParam();
    auto grade = static_cast<Grade>(c.grade_before);
    // `grade` goes in as the value carried from earlier lines and is updated in place, which the
    // last check reads.
    Classified result = listitem::classify_line(c.line, c.code ? kind(c.code) : nullptr,
                                                static_cast<Grade>(c.filter), grade);
    EXPECT_EQ(result.outcome, c.outcome);
    // The text counts only for an accepted line; the empty text in the other rows is not compared.
    if (c.outcome == Outcome::accepted) {
        EXPECT_EQ(result.text, c.text);
    }
    EXPECT_EQ(static_cast<int>(grade), c.grade_after);
}

// The row names become test names, so each must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Lines, ClassifyLine, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClassifyLine, AcceptedTextPointsIntoTheLine) {
    Grade grade = Grade::all;
    Classified result = listitem::classify_line(example, kind("we"), Grade::all, grade);
    ASSERT_EQ(result.outcome, Outcome::accepted);
    // Compares addresses, as a copy with equal bytes would pass the table test. Offset 11 is what
    // follows ten digits and a tab.
    EXPECT_EQ(result.text.data(), example.data() + 11);
}

TEST(KindForAnswer, OnlyMenuNumbersSelectAKind) {
    for (int answer = 1; answer <= 5; ++answer) {
        // An ASSERT, because the next line dereferences the pointer.
        ASSERT_NE(listitem::kind_for_answer(answer), nullptr);
        EXPECT_EQ(listitem::kind_for_answer(answer)->menu_number, answer);
    }
    // Both neighbours of the range 1 to 5, and the extremes, where arithmetic on the answer could
    // overflow.
    for (int answer : {0, 6, -1, 10, INT32_MIN, INT32_MAX})
        EXPECT_EQ(listitem::kind_for_answer(answer), nullptr) << answer;
}

using testing_support::NamedKeyFinder;

// The kernels' key finders, and the one a run picks.
const std::vector<NamedKeyFinder> key_finders = [] {
    std::vector<NamedKeyFinder> all = testing_support::every_key_finder();
    all.push_back({"chosen", listitem::scan::chosen_key_finder()});
    return all;
}();

// A failed ASSERT leaves only this function, so the calling loop goes on to its next line.
void expect_all_agree(std::string_view s) {
    std::size_t want = testing_support::reference_key(s);
    for (const NamedKeyFinder& finder : key_finders)
        ASSERT_EQ(testing_support::first_key(finder.find, s, s.size()), want)
            << finder.name << " " << testing::PrintToString(std::string(s));
}

// The key is 13 bytes, so lengths below 13 test filler alone, and length 80 puts it at offsets 0
// to 67, the last flush with the end.
TEST(FindGradeKey, KeyAtEveryPositionOfEveryLength) {
    const std::string key = "cr345678t012=";
    for (std::size_t length = 0; length <= 80; ++length) {
        std::string filler(length, 'x');
        expect_all_agree(filler);
        for (std::size_t p = 0; p + key.size() <= length; ++p) {
            std::string line = filler;
            line.replace(p, key.size(), key);
            expect_all_agree(line);
            // A near miss at every one of the four tested offsets.
            for (std::size_t offset : {0u, 1u, 8u, 12u}) {
                std::string miss = line;
                // The filler has no "c", so spoiling any one of these bytes leaves the line
                // without a key.
                miss[p + offset] = 'C';
                expect_all_agree(miss);
            }
        }
    }
}

TEST(FindGradeKey, RandomLinesOverTheKeyAlphabet) {
    // A fixed seed gives the same lines on every run, so a failure can be repeated.
    std::mt19937 random(12345);
    const char alphabet[] = "crt=xa";
    for (int round = 0; round < 200000; ++round) {
        std::string line(random() % 70, ' ');
        // The modulus 6 leaves out the array's closing NUL. With so few letters, places where only
        // some of the four tested bytes match are common.
        for (char& c : line) c = alphabet[random() % 6];
        expect_all_agree(line);
    }
}

TEST(FindGradeKey, LinesOfTheRulesPieces) {
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        std::string_view rest;
        const std::string data = itemgen::rule_pieces(seed, 2000);
        for (rest = data; !rest.empty();) {
            const std::size_t feed = rest.find('\n');
            expect_all_agree(rest.substr(0, feed));
            // Steps past the line feed, or to the end when the last line has none: "ab\ncd" gives
            // "ab", then "cd". Empty lines are tested as well.
            rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
        }
    }
}

TEST(FindGradeKey, NothingFoundPastTheEnd) {
    // A key whose "=" is at `to` or after is not found, whatever the bytes there.
    const std::string buffer = "cr345678t012=d";
    std::string long_buffer(40, 'x');
    long_buffer += buffer;
    for (const NamedKeyFinder& finder : key_finders) {
        // The "=" is at 12, so every end from 0 to 12 leaves it outside the search.
        for (std::size_t cut = 0; cut <= buffer.find('='); ++cut)
            EXPECT_EQ(testing_support::first_key(finder.find, buffer, cut), std::string_view::npos)
                << finder.name << " " << cut;
        // The buffer has 54 bytes with "=" at 52. An end of 52 just excludes it; 53 takes it in
        // and finds the key at 40, though the value letter is still outside.
        EXPECT_EQ(testing_support::first_key(finder.find, long_buffer, long_buffer.size() - 2), std::string_view::npos)
            << finder.name;
        EXPECT_EQ(testing_support::first_key(finder.find, long_buffer, long_buffer.size() - 1), 40u) << finder.name;
        EXPECT_EQ(testing_support::first_key(finder.find, long_buffer, long_buffer.size()), 40u) << finder.name;
    }
}

}  // namespace
