// The run: the item data file read once, and every list asked for written
// from that one read, each in place only when all of them are complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "items.h"
#include "status.h"
#include "utf16.h"

namespace listitem {

// A list the run wrote: as it was asked for, and the lines written to it.
struct WrittenList {
    ListRequest request;
    std::uint64_t entries = 0;
};

struct [[nodiscard]] RunResult {
    Status status;
    std::vector<WrittenList> lists;  // when ok: every list asked for, in order
    // How the data file was read where it has no mark (UTF-16 of an order,
    // or 8-bit though a NUL was seen).
    utf16::Unmarked unmarked = {};
    // The failure is that the data file has no folder of its own for the
    // lists asked for beside it (the status says what it is): the caller
    // adds the remedy its mode offers.
    bool no_folder_for_lists = false;
};

// Reads `input` and writes every list in `lists` (at most one per kind;
// none: only read) from that one read. The current grade is one per read,
// shared by all lists; a short line gives an empty entry to every list. A
// UTF-8 byte-order mark at the start is skipped; a UTF-16 file (FF FE or
// FE FF first, or without a mark where its first block's NULs show it:
// utf16::unmarked_order) is decoded to UTF-8 as it is read, its mark
// skipped. "-" as `input` is
// standard input, read once as a stream. A list beside the data file
// (beside_input) is refused unless the data file is a plain file or a
// named pipe (no_folder_for_lists), and every refusal is made before the
// run waits for a named pipe's writer. A failure says, in a first line for
// the user, "cannot read <input>: <reason>" or "cannot write <path>:
// <reason>", files named as given ("-" as standard input or output), then a
// line for each temporary file that could not be removed and each list that
// could not be put back, and, of several lists not all as they were, which
// are new and which as they were; or, with every list in place, "cannot
// remove <file>: <reason> (<path> is written)" for each file that could not
// be removed, a line each (and, of several lists, that all are new). Every
// list is written to a temporary file first, and only when all are complete
// are they moved into place; on failure they are left as they were, where
// they can be.
RunResult run_extraction(const std::string& input, const std::vector<ListRequest>& lists);

}  // namespace listitem
