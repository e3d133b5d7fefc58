// Generated item data of a realistic shape, the same bytes for the same seed
// and size on every machine, for benchmarks and size tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace itemgen {

// Calls `sink` with consecutive pieces of about 1 MiB whose total is
// exactly `size` bytes. Lines have an 11-byte head, a kind word at column
// 11, an id, a bracketed name and 20 to 70 tab-separated key=value fields
// with, on most lines, one grade key among decoys that start like one.
// About 1% of lines are short. Every line ends in CR LF; the last line is
// cut off where `size` ends.
void generate(std::uint64_t seed, std::uint64_t size,
              const std::function<void(std::string_view)>& sink);

// The same, gathered into one string (for small sizes).
std::string generate(std::uint64_t seed, std::uint64_t size);

}  // namespace itemgen
