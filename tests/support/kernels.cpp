/*
 * Runs the item-list kernels (marking, key finding, decoding) and whole scans on bytes held in
 * memory, and hands back plain results for tests to compare. The kernels come from the forms that
 * runnable_forms gives, each paired with its form's name so a failing test can say which one it
 * ran. A scan goes through list files on disk: they are begun or emptied, written through the
 * scanner and its writers, flushed, then read back. Those files stay open in a table shared by all
 * scans in the process, so scans must not run at the same time.
 */
#include "kernels.h"

#include <algorithm>
#include <map>
#include <memory>

#include "files.h"
#include "files_system.h"
#include "forms.h"
#include "scanner.h"

namespace testing_support {

std::vector<NamedMarker> every_marker() {
    std::vector<NamedMarker> all;
    for (const listitem::Forms& forms : listitem::runnable_forms()) all.push_back({forms.name, forms.mark_feeds});
    return all;
}

std::vector<NamedKeyFinder> every_key_finder() {
    std::vector<NamedKeyFinder> all;
    for (const listitem::Forms& forms : listitem::runnable_forms()) all.push_back({forms.name, forms.find_key});
    return all;
}

std::size_t first_key(listitem::scan::KeyFinder find, std::string_view line, std::size_t to) {
    namespace scan = listitem::scan;
    // The line is framed with a key's first and last bytes, so a finder that wrongly counts bytes
    // outside the line is likely to report a key that is not there.
    const std::string framed = std::string(scan::reach_before, 'c') + std::string(line) +
                               std::string(scan::reach_after, '=');
    // A key's "=" cannot stand earlier than this; with a smaller `to` the range is empty.
    const std::size_t from = std::min(listitem::key_equals_at, to);
    const std::size_t found = find(framed.data() + scan::reach_before, from, to);
    // The finder answers with the place of the "=", or `to` for none; a "=" at key_equals_at thus
    // gives a key starting at 0.
    return found == to ? std::string_view::npos : found - listitem::key_equals_at;
}

std::vector<NamedDecoder> every_decoder() {
    std::vector<NamedDecoder> all;
    for (const listitem::Forms& forms : listitem::runnable_forms()) all.push_back({forms.name, forms.decode});
    return all;
}

std::optional<std::string> decode_in_pieces(Decode decode, bool big_endian, std::string_view raw,
                                            const std::vector<std::size_t>& cuts) {
    using listitem::utf16::max_decoded;
    listitem::utf16::Decoder decoder{big_endian ? listitem::utf16::ByteOrder::big
                                                : listitem::utf16::ByteOrder::little};
    std::string out;
    bool kept_to_room = true;
    std::size_t from = 0;
    // Cuts are offsets into `raw`, not lengths, and must ascend without passing its end: 1, 1, 4
    // on six bytes give pieces of 1, 0, 3 and 2 bytes.
    auto step = [&](std::size_t to) {
        std::string_view piece = raw.substr(from, to - from);
        std::size_t room = max_decoded(piece.size());
        // The block has exactly the promised room, so a write past it leaves the allocation, where
        // a memory checker can notice.
        auto buffer = std::make_unique<char[]>(room);
        std::size_t got = decode(decoder, piece, buffer.get());
        kept_to_room = kept_to_room && got <= room;
        // A count above the room is remembered as a failure, but only bytes inside the buffer are
        // copied.
        out.append(buffer.get(), std::min(got, room));
        from = to;
    };
    for (std::size_t cut : cuts) step(cut);
    step(raw.size());
    auto end = std::make_unique<char[]>(max_decoded(0));
    // Whatever the decoder still holds after the last piece comes out here, within the room for an
    // empty piece.
    std::size_t got = decoder.finish(end.get());
    kept_to_room = kept_to_room && got <= max_decoded(0);
    out.append(end.get(), std::min(got, max_decoded(0)));
    if (!kept_to_room) return std::nullopt;
    return out;
}

namespace {

// The scan tests run thousands of scans of a few bytes: each list's file is
// begun once per name, kept open, and cut to nothing for the next scan.
listitem::Status list_file(const std::string& target, listitem::files::PendingList*& list) {
    static std::map<std::string, std::unique_ptr<listitem::files::PendingList>> begun;
    auto& slot = begun[target];
    if (slot) {
        list = slot.get();
        return listitem::files::truncate_at(slot->file(), 0);
    }
    auto made = std::make_unique<listitem::files::PendingList>();
    // On failure the slot stays empty, so a later call with this name tries again.
    if (listitem::Status status = listitem::files::begin_list(target, *made); !status.ok()) return status;
    list = (slot = std::move(made)).get();
    return {};
}

// All that `file` holds, read from its start.
listitem::Status read_back(listitem::files::File& file, std::string& bytes) {
    bytes.clear();
    if (listitem::Status rewound = listitem::files::rewind(file); !rewound.ok()) return rewound;
    char buffer[64 << 10];
    // Starting at 1 only lets the loop begin; a read of 0 bytes ends it.
    for (std::size_t got = 1; got != 0;) {
        if (listitem::Status read = listitem::files::read_some(file, buffer, sizeof buffer, got); !read.ok())
            return read;
        bytes.append(buffer, got);
    }
    return {};
}

}  // namespace

WindowScan scan_in_windows(const std::filesystem::path& folder, const char* start, std::size_t size,
                           const std::vector<listitem::ListRequest>& requests,
                           listitem::scan::Marker mark,
                           const std::function<std::size_t()>& next_window,
                           listitem::LineScanner::FeedsBy feeds_by) {
    using listitem::LineScanner;
    using listitem::ListWriter;
    WindowScan result;
    // Only the first failure is kept, as later ones may merely follow from it.
    auto fail = [&](const std::string& what) {
        if (result.failure.empty()) result.failure = what;
    };
    std::vector<listitem::files::PendingList*> files(requests.size());
    std::vector<std::unique_ptr<ListWriter>> writers;
    std::vector<LineScanner::List> lists;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        std::string target = (folder / ("list" + std::to_string(i))).string();
        if (listitem::Status begun = list_file(target, files[i]); !begun.ok()) {
            fail("begin_list " + target + ": " + begun.why());
            return result;  // no file to write to
        }
        // Each writer has its own allocation, so the pointer given to the scanner stays good while
        // the vector grows.
        writers.push_back(std::make_unique<ListWriter>(files[i]->file()));
        lists.push_back({&requests[i], writers.back().get()});
    }
    LineScanner scanner(std::move(lists), mark, feeds_by);
    for (std::size_t done = 0; done < size;) {
        // The last window shrinks to what is left: 100 asked with 30 remaining gives 30. A
        // next_window that keeps returning 0 would never finish.
        std::size_t n = std::min({next_window(), size - done, LineScanner::window});
        if (!scanner.take_window(start + done, n)) fail("the window at " + std::to_string(done));
        done += n;
    }
    if (!scanner.end_input()) fail("the end of the input");
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // Flushing comes before reading back, or bytes still held by the writer would be missing
        // from the result.
        if (listitem::Status flushed = writers[i]->flush(); !flushed.ok())
            fail("list " + std::to_string(i) + ": " + flushed.why());
        std::string& bytes = result.lists.emplace_back();
        if (listitem::Status read = read_back(files[i]->file(), bytes); !read.ok())
            fail("list " + std::to_string(i) + ": " + read.why());
        result.entries.push_back(writers[i]->entries);
    }
    return result;
}

}  // namespace testing_support
