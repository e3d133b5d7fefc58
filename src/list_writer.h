// One list's entries on their way to its file, through a buffer of fixed
// size: the scan fills the buffer directly, and only a full buffer, a cut
// and a part appended reach the file layer, all in list_writer.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "status.h"

namespace listitem {

namespace files {
class File;
}

struct ListWriter {
    static constexpr std::size_t capacity = std::size_t{256} * 1024;

    files::File* file;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;        // bytes in the buffer
    std::uint64_t written = 0;   // bytes already in the file
    std::uint64_t entries = 0;   // lines put

    explicit ListWriter(files::File& to);

    // Each returns why writing failed, if it did.
    // Appends one entry and its line end.
    Status put(std::string_view text);
    // Writes out what the buffer holds.
    Status flush();

    // Where the next byte goes, counted from the start of the file.
    std::uint64_t position() const { return written + used; }
    // Makes room for `bytes` (at most `capacity`) in the buffer, which may be
    // filled up to there without further checks.
    Status make_room(std::size_t bytes);
    char* free_space() { return buffer.get() + used; }
    // Appends bytes of any length.
    Status append(std::string_view bytes);
    // Removes everything from `mark` (an earlier position()) on, from the file too.
    Status take_back(std::uint64_t mark);
    // Appends all that `part` (the writer of a later part of the input,
    // into a file of its own) has put, and counts its entries here.
    Status take_part(ListWriter& part);
    // Back to nothing put: the file cut to nothing, the count to 0.
    Status start_over();
};

}  // namespace listitem
