// Reading the item data file for the line scan: blocks in order from one
// reused buffer or, for a large file with cores to spare, in parts scanned
// side by side, and the one place where the bytes before a block are put in
// front of it, so that a grade key cut by a block's edge is seen whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "files.h"
#include "scanner.h"
#include "utf16.h"

namespace listitem {

// The item data file is read in blocks of this size, whatever its lines:
// one scan window each, and few pages to fault in for a small file (against
// 128 KiB, 1 MiB took 1.54 against 1.60 ms and 8 MiB 3.66 against 3.72,
// with 1 GiB on one core the same).
inline constexpr std::size_t read_block_size = std::size_t{64} * 1024;

}  // namespace listitem

namespace listitem::reader {

// Where a part of a list made by another thread goes: a file of its own
// for the list that `list` (the writer in the scanner given) fills
// (files::open_scratch).
using ScratchFiles = std::function<Status(const ListWriter& list, files::File& file)>;

// Reads `input` to its end, in order, with plain reads (never mapped: a
// pipe, a device or a file whose size the system does not know is read the
// same way as any other), and gives its bytes to `scanner` in windows of at
// most LineScanner::window bytes. A UTF-8 byte-order mark at the start is
// skipped; a UTF-16 file (FF FE or FE FF first) is decoded to UTF-8 as it
// is read, its mark skipped, and so is one without a mark whose first block
// shows it by its NULs (utf16::unmarked_order, whose answer `unmarked` is
// set to). Returns why a read failed, or ok: the input was
// read to its end, or the scanner stopped because it could not write a list
// (scanner.failed). A file that shrinks while it is read ends where its
// reads end.
//
// A regular file of at least split_plan().from_size bytes, given `scratch`,
// is scanned after its first block in parts (POSIX only), one per core this
// process may use: each part from a line's start (in UTF-16, after a line
// feed unit), read at its place and decoded by a thread of its own, which
// scans it from its first line whose grade does not depend on the lines
// before into scratch files; the calling thread scans the first part, then
// in order each part's lines before that one, appending each part's lists
// to its own. The lists are the same as from one thread. Where a list cannot
// be written meanwhile (the parts take more room on the disk than one
// thread), they are cut back and the file is read again from its start by
// one thread, whose failure is the one returned.
Status read_input(files::File& input, LineScanner& scanner, const ScratchFiles* scratch = nullptr,
                  utf16::Unmarked* unmarked = nullptr);

// When a file is scanned in parts: from `from_size` bytes, `parts` of them
// (0: one per `part_size` bytes, from two to four, and no more than the
// cores this process may use), each part's independent line looked for in
// its first `independent_within` bytes (beyond that, the calling thread
// scans the part). Tests set it to take these paths with small files.
struct SplitPlan {
    std::uint64_t from_size = std::uint64_t{8} << 20;
    unsigned parts = 0;
    std::uint64_t part_size = std::uint64_t{32} << 20;
    std::size_t independent_within = read_block_size;
};
SplitPlan& split_plan();

}  // namespace listitem::reader
