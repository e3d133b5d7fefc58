// Reading the item data file for the line scan: one thread, one reused
// buffer, and the one place where the bytes before a block are put in
// front of it, so that a grade key cut by a block's edge is seen whole.
#pragma once

#include <cstddef>
#include <string>

#include "files.h"
#include "scanner.h"

namespace listitem {

// The item data file is read in blocks of this size, whatever its lines.
inline constexpr std::size_t read_block_size = std::size_t{512} * 1024;

}  // namespace listitem

namespace listitem::reader {

enum class ReadEnd { all_read, read_failed, stopped };

// Reads `input` to its end, in order, with plain reads (never at a place,
// never mapped: a pipe, a device or a file whose size the system does not
// know is read the same way as any other), and gives its bytes to `scanner`
// in windows of at most LineScanner::window bytes. A UTF-8 byte-order mark
// at the start is skipped; a UTF-16 file (FF FE or FE FF first) is decoded
// to UTF-8 as it is read, its mark skipped. stopped: the scanner could not
// write a list; read_failed: `reason` says why. A file that shrinks while
// it is read ends where its reads end.
ReadEnd read_input(files::File& input, LineScanner& scanner, std::string& reason);

}  // namespace listitem::reader
