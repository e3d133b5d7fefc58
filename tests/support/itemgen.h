// Generated item data, the same bytes for the same seed and size on every
// machine: of a realistic shape, for benchmarks and size tests, and made of
// the pieces the line rules look at, for the differential tests.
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

namespace itemgen {

// Random lines made of what the line rules look at, the same bytes for
// the same seed everywhere, for the differential tests: the kind code of
// every kind at its column and near misses (one byte off, the other case,
// swapped, a column early or late); grade keys and near misses (a byte
// wrong, a distance one off), followed by every grade letter in both
// cases, digits, punctuation, other bytes or nothing (the line's end);
// keys and codes at every offset of a 64-byte block; "]" early, late or
// missing; line ends LF, CR LF, CR CR LF, lone CRs within lines, none at
// the end; short lines around short_below; 8-bit bytes and bytes near a
// line feed. Whole lines up to `size` bytes or a line more; now and then
// the last without its line end, or ending in a lone CR.
std::string rule_pieces(std::uint64_t seed, std::size_t size);

}  // namespace itemgen
