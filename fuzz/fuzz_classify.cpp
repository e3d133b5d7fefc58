// Fuzz target: any bytes, cut into lines, must classify without a crash,
// agree with the rules below, and give the same grade key in every form of
// the search.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "extract.h"
#include "reference.h"

namespace {

// Aborting turns a broken rule into a crash, which the fuzzer reports along with the input; unlike
// assert, it also works under NDEBUG.
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// The caller passes the same grade for each line of an input, so a key found on one line still
// decides the filter on later ones.
void check_line(std::string_view line, const listitem::Selection& selection, int& grade) {
    std::size_t key = testing_support::reference_key(line);
    require(listitem::find_grade_key_portable(line) == key, "portable key search");
#ifdef LISTITEM_HAVE_SSE2
    require(listitem::find_grade_key_sse2(line) == key, "SSE2 key search");
#endif
    int before = grade;
    auto result = listitem::classify_line(line, selection, grade);
    require(grade >= 0 && grade <= 6, "grade stays a grade code");
    // One direction only: a key may leave the grade as it was.
    require(grade == before || key != std::string_view::npos, "only a key changes the grade");
    // Comparing the two truths tests both ways: 11 bytes must be short, 12 must not.
    require((result.outcome == listitem::Outcome::short_line) == (line.size() < 12),
            "short exactly below 12 bytes");
    if (result.outcome != listitem::Outcome::accepted) return;
    require(selection.kind != nullptr, "accepted only with a kind");
    // Uses the grade after the call, so a line's own key counts for that line.
    require(selection.grade_filter == 0 || selection.grade_filter == grade, "grade filter holds");
    require(result.text.data() == line.data() + 11, "text starts at column 11");
    require(result.text.size() >= 2 && result.text.substr(0, 2) == selection.kind->code,
            "text starts with the kind code");
    std::size_t close = result.text.find(']');
    // Without a bracket, a 20-byte line must give 9 bytes of text.
    require(close == std::string_view::npos ? result.text.size() == line.size() - 11
                                            : close == result.text.size() - 1,
            "text ends at the first bracket or the line end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes pick the selection; the rest is the item data.
    listitem::Selection selection{listitem::kind_for_answer(data[0] % 7),
                                  static_cast<int>(data[1] % 9) - 1};
    // The filter runs from -1 to 7, so values outside the grade codes are tried too.
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    int grade = 0;
    while (!rest.empty()) {
        std::size_t feed = rest.find('\n');
        check_line(rest.substr(0, feed), selection, grade);
        // Must come before the removal: npos + 1 wraps to 0, and the loop would never end.
        if (feed == std::string_view::npos) break;
        rest.remove_prefix(feed + 1);
    }
    return 0;
}
