// How fast the hot searches, the classifier and a whole extraction run over
// generated item data.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "classify.h"
#include "extract.h"
#include "forms.h"
#include "reader.h"
#include "itemgen.h"
#include "kernels.h"
#include "scan.h"
#include "scanner.h"
#include "scratch.h"
#include "utf16.h"
#include "utf16_reference.h"

namespace {

// 32 MiB unless BENCH_ITEMDATA_MIB says otherwise (the test suite's quick run).
const std::string& item_data() {
    static const std::string data = [] {
        const char* mib = std::getenv("BENCH_ITEMDATA_MIB");
        std::uint64_t size = mib ? std::strtoull(mib, nullptr, 10) : 32;
        return itemgen::generate(1, (size == 0 ? 1 : size) << 20);
    }();
    return data;
}

std::vector<std::string_view> item_lines() {
    std::vector<std::string_view> lines;
    std::string_view rest = item_data();
    for (std::size_t feed; (feed = rest.find('\n')) != std::string_view::npos;
         rest.remove_prefix(feed + 1))
        lines.push_back(rest.substr(0, feed));
    return lines;
}

void set_bytes(benchmark::State& state, std::size_t bytes_per_iteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes_per_iteration));
}

// A key finder on each line, from the first place its "=" can be, as the
// scan asks for a line's key.
void find_key(benchmark::State& state, listitem::scan::KeyFinder find) {
    const std::string padded = item_data() + std::string(listitem::scan::reach_after, '\0');
    auto lines = item_lines();
    for (auto _ : state)
        for (std::string_view line : lines) {
            const std::size_t start = static_cast<std::size_t>(line.data() - item_data().data());
            const std::size_t end = start + line.size();
            if (line.size() > listitem::key_equals_at)
                benchmark::DoNotOptimize(find(padded.data(), start + listitem::key_equals_at, end));
        }
    set_bytes(state, item_data().size());
}

// Arguments: kind answer, grade filter.
void classify(benchmark::State& state) {
    auto lines = item_lines();
    const listitem::Kind* kind = listitem::kind_for_answer(static_cast<int>(state.range(0)));
    const auto filter = static_cast<listitem::Grade>(state.range(1));
    for (auto _ : state) {
        listitem::Grade grade = listitem::Grade::all;
        for (std::string_view line : lines)
            benchmark::DoNotOptimize(listitem::classify_line(line, kind, filter, grade));
    }
    set_bytes(state, item_data().size());
}
BENCHMARK(classify)->Args({3, 0})->Args({1, 4});

// The line feeds' markers over the data, window by window.
void marks(benchmark::State& state, listitem::scan::Marker mark) {
    namespace scan = listitem::scan;
    const std::string& data = item_data();
    const std::size_t window = listitem::LineScanner::window;
    std::vector<std::uint64_t> feeds(scan::words_for(window));
    const std::size_t usable = data.size() - scan::reach_after;
    for (auto _ : state) {
        for (std::size_t at = scan::reach_before; at < usable; at += window) {
            mark(data.data() + at, std::min(window, usable - at), feeds.data());
            benchmark::DoNotOptimize(feeds.data());
        }
    }
    set_bytes(state, data.size());
}

// The whole extraction, list file included, with the input in the page
// cache, from the generated data as it is or saved as UTF-16 (the bytes
// per second count the file). Arguments: kind answer, grade filter.
void whole_file(benchmark::State& state, bool as_utf16) {
    const std::string file =
        as_utf16 ? testing_support::utf16_file(testing_support::widened(item_data()), false)
                 : item_data();
    testing_support::ScratchDir dir;
    dir.write("itemdata.txt", file);
    testing_support::InDir here(dir.path);
    const std::vector<listitem::ListRequest> lists = testing_support::answer(
        listitem::kind_for_answer(static_cast<int>(state.range(0))), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        if (!listitem::run_extraction(listitem::item_data_file, lists).status.ok())
            state.SkipWithError("extraction failed");
    }
    set_bytes(state, file.size());
}

// The generated data as UTF-16 little endian (without its mark), decoded
// in read-sized pieces. Bytes per second count the UTF-16 input.
void decode(benchmark::State& state, testing_support::Decode form) {
    const std::string raw = testing_support::utf16_bytes(testing_support::widened(item_data()), false);
    const std::size_t piece = listitem::read_block_size;
    std::vector<char> out(listitem::utf16::max_decoded(piece));
    for (auto _ : state) {
        listitem::utf16::Decoder decoder{listitem::utf16::ByteOrder::little};
        for (std::size_t at = 0; at < raw.size(); at += piece) {
            benchmark::DoNotOptimize(form(decoder, std::string_view(raw).substr(at, piece), out.data()));
            benchmark::ClobberMemory();
        }
    }
    set_bytes(state, raw.size());
}

// Every kernel and decoder form this build and this processor have, named
// as bench/README.md names them.
[[maybe_unused]] const bool registered = [] {
    for (const testing_support::NamedKeyFinder& finder : testing_support::every_key_finder())
        benchmark::RegisterBenchmark(("find_key<" + std::string(finder.name) + ">").c_str(),
                                     find_key, finder.find);
    std::vector<testing_support::NamedMarker> kernels = testing_support::every_marker();
    kernels.push_back({"chosen", listitem::scan::chosen_marker()});
    for (const testing_support::NamedMarker& kernel : kernels)
        benchmark::RegisterBenchmark(("marks<" + std::string(kernel.name) + ">").c_str(), marks,
                                     kernel.mark);
    benchmark::RegisterBenchmark("whole_file", whole_file, false)
        ->Args({3, 0})
        ->Args({1, 4})
        ->Unit(benchmark::kMillisecond);
    for (const testing_support::NamedDecoder& form : testing_support::every_decoder())
        benchmark::RegisterBenchmark(("decode<" + std::string(form.name) + ">").c_str(), decode,
                                     form.decode);
    benchmark::RegisterBenchmark("whole_file_utf16", whole_file, true)
        ->Args({1, 4})
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
