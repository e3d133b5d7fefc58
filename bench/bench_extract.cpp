// How fast lines are classified and a whole file is extracted.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "extract.h"
#include "scratch.h"

namespace {

// Item lines of the usual shape: a few hundred bytes, many of them letters
// that begin a key by chance, and a grade key somewhere in the middle.
std::vector<std::string> item_lines(std::size_t count) {
    std::mt19937 random(42);
    const char* kinds[] = {"weapon", "armor", "etcitem", "accessary", "questitem"};
    const char grades[] = "ndcbas";
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = "item_begin\t";
        line += kinds[random() % 5];
        // Appended piece by piece: GCC 12 warns falsely on "literal" + string here.
        line.append("\t").append(std::to_string(i));
        line.append("\t[crafted_item_").append(std::to_string(random())).append("]");
        for (int field = 0; field < 12; ++field) {
            line.append("\tcost_").append(std::to_string(field));
            line.append("=").append(std::to_string(random() % 10000));
        }
        line.append("\tcrystal_type=").append(1, grades[random() % 6]);
        line.append("\tcrystal_count=").append(std::to_string(random() % 100));
        line.append("\titem_end");
        lines.push_back(line);
    }
    return lines;
}

template <std::size_t (*Find)(std::string_view)>
void find_key(benchmark::State& state) {
    auto lines = item_lines(1000);
    std::size_t bytes = 0;
    for (const auto& line : lines) bytes += line.size();
    for (auto _ : state)
        for (const auto& line : lines) benchmark::DoNotOptimize(Find(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK_TEMPLATE(find_key, listitem::find_grade_key_portable);
#ifdef LISTITEM_HAVE_SSE2
BENCHMARK_TEMPLATE(find_key, listitem::find_grade_key_sse2);
#endif

void classify(benchmark::State& state) {
    auto lines = item_lines(1000);
    listitem::Selection selection{listitem::kind_for_answer(1), 4};
    for (auto _ : state) {
        int grade = 0;
        for (const auto& line : lines)
            benchmark::DoNotOptimize(listitem::classify_line(line, selection, grade));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(classify);

void whole_file(benchmark::State& state) {
    testing_support::ScratchDir dir;
    std::string input;
    for (const auto& line : item_lines(static_cast<std::size_t>(state.range(0))))
        input += line + "\r\n";
    dir.write("itemdata.txt", input);
    testing_support::InDir here(dir.path);
    listitem::Selection selection{listitem::kind_for_answer(1), 0};
    for (auto _ : state) {
        if (listitem::run_extraction(selection)) state.SkipWithError("extraction failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(whole_file)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
