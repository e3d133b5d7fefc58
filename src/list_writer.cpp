// The list writer's way to its file: the buffer written out, cut back, and
// a later part's file appended.
#include "list_writer.h"

#include <cstring>

#include "files.h"
#include "items.h"

namespace listitem {

ListWriter::ListWriter(files::File& to)
    : file(&to), buffer(new char[capacity]) {}

Status ListWriter::make_room(std::size_t bytes) {
    // Counters change only after a successful write, so a failed one leaves the buffered bytes
    // still counted in `used`.
    if (capacity - used >= bytes) return {};
    Status wrote = files::write_all(*file, std::string_view(buffer.get(), used));
    if (!wrote.ok()) return wrote;
    written += used;
    used = 0;
    return {};
}

Status ListWriter::append(std::string_view bytes) {
    if (bytes.size() > capacity - used) {
        // The buffer goes out first, so bytes too long for it can go straight to the file and
        // still land in order.
        if (Status room = make_room(capacity); !room.ok()) return room;
        if (bytes.size() > capacity) {
            Status wrote = files::write_all(*file, bytes);
            if (wrote.ok()) written += bytes.size();
            return wrote;
        }
    }
    std::memcpy(free_space(), bytes.data(), bytes.size());
    used += bytes.size();
    return {};
}

Status ListWriter::put(std::string_view text) {
    ++entries;
    Status appended = append(text);
    return appended.ok() ? append(list_line_end) : appended;
}

Status ListWriter::take_back(std::uint64_t mark) {
    // With 1000 bytes written and 50 buffered, mark 1020 just sets `used` to 20; mark 900 drops
    // the buffer and cuts the file. `entries` stays as it is either way.
    if (mark >= written) {
        used = static_cast<std::size_t>(mark - written);
        return {};
    }
    used = 0;
    written = mark;
    return files::truncate_at(*file, mark);
}

// Only an empty buffer has `capacity` bytes free, so anything held is written.
Status ListWriter::flush() { return make_room(capacity); }

Status ListWriter::take_part(ListWriter& part) {
    Status done = part.flush();
    // This list's own buffered bytes must reach the file before the part's, or the entries would
    // change order.
    if (done.ok()) done = flush();
    if (done.ok()) done = files::append_file(*part.file, *file);
    if (!done.ok()) return done;
    written += part.written;
    entries += part.entries;
    return {};
}

Status ListWriter::start_over() {
    if (Status cut = files::truncate_at(*file, 0); !cut.ok()) return cut;
    used = 0;
    written = 0;
    entries = 0;
    return {};
}

}  // namespace listitem
