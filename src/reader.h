// Reading the item data file for the line scan: blocks in order, from one
// reused buffer or, for a large file with cores to spare, from threads that
// read ahead, and the one place where the bytes before a block are put in
// front of it, so that a grade key cut by a block's edge is seen whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files.h"
#include "scanner.h"

namespace listitem {

// The item data file is read in blocks of this size, whatever its lines.
inline constexpr std::size_t read_block_size = std::size_t{128} * 1024;

}  // namespace listitem

namespace listitem::reader {

// Reads `input` to its end, in order, with plain reads (never at a place,
// never mapped: a pipe, a device or a file whose size the system does not
// know is read the same way as any other), and gives its bytes to `scanner`
// in windows of at most LineScanner::window bytes. A UTF-8 byte-order mark
// at the start is skipped; a UTF-16 file (FF FE or FE FF first) is decoded
// to UTF-8 as it is read, its mark skipped. Returns why a read failed, or
// ok: the input was read to its end, or the scanner stopped because it could
// not write a list (scanner.failed). A file that shrinks while it is read
// ends where its reads end.
//
// A regular file of at least read_ahead().from_size bytes whose first block
// is not its last is read on by threads that each read every Nth block at
// its place (POSIX only), while the calling thread scans an earlier one:
// the system's copy is about half of a run, and so it is shared out.
Status read_input(files::File& input, LineScanner& scanner);

// When blocks are read ahead: `readers` threads (0: three where this
// process may use four cores or more, else none), for files from
// `from_size` bytes (below that they measured no faster) whose first block
// has lines of `shortest_lines` bytes on average at least. Where they keep
// the scan waiting (a busy machine), they stop and the scan's thread reads
// on alone; tests make them stop after `stop_after` blocks (0: only then).
// Tests set it to take these paths with small files.
struct ReadAhead {
    std::uint64_t from_size = std::uint64_t{256} << 20;
    unsigned readers = 0;
    std::uint64_t stop_after = 0;
    std::size_t shortest_lines = 256;
};
ReadAhead& read_ahead();

}  // namespace listitem::reader
