// The run: the item data file read once, and every list asked for written
// from that one read, each in place only when all of them are complete.
#pragma once

#include <cstdint>
#include <optional>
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
    // The data file was taken for UTF-16 of this order without a mark.
    std::optional<utf16::ByteOrder> unmarked_utf16 = std::nullopt;
};

// Reads `input` and writes every list in `lists` (at most one per kind;
// none: only read) from that one read. The current grade is one per read,
// shared by all lists; a short line gives an empty entry to every list. A
// UTF-8 byte-order mark at the start is skipped; a UTF-16 file (FF FE or
// FE FF first, or without a mark a NUL as its first or second byte) is
// decoded to UTF-8 as it is read, its mark skipped. "-" as `input` is
// standard input, read once as a stream. A list beside the data file
// (beside_input) is refused unless the data file is a plain file. A
// failure says, in a first line for the user, "cannot read <input>:
// <reason>" or "cannot write <path>: <reason>", files named as given ("-"
// as standard input or output), then a line for each temporary file that
// could not be removed and each list that could not be put back, and, of
// several lists not all as they were, which are new and which as they
// were; or, with every list in place, "cannot remove <file>: <reason>
// (<path> is written)" for each file that could not be removed, a line
// each (and, of several lists, that all are new). Every list is written to
// a temporary file first, and only when all are complete are they moved
// into place; on failure they are left as they were, where they can be.
RunResult run_extraction(const std::string& input, const std::vector<ListRequest>& lists);

}  // namespace listitem
