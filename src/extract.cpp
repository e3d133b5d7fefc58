#include "extract.h"

#include <memory>
#include <vector>

#include "files.h"
#include "reader.h"
#include "scanner.h"
#include "shown_name.h"

namespace listitem {

namespace {

// Files named as given; "-" as what it stands for.
Status failure(const char* verb, const std::string& file, const std::string& reason) {
    const std::string shown =
        shown_file(file, *verb == 'r' ? "standard input" : "standard output");
    return Status::failure(std::string("cannot ") + verb + " " + shown + ": " + reason);
}

const char* const is_input_text = "it is the item data file being read";

// One list from its request to its count: its temporary file, removed
// unless committed, and the writer that fills it and counts its entries.
struct List {
    const ListRequest& request;
    files::PendingList pending;
    ListWriter writer{pending.file};

    explicit List(const ListRequest& asked) : request(asked) {}
    List(const List&) = delete;
    List& operator=(const List&) = delete;
};

// The list `writer` fills.
const List* list_of(const std::vector<std::unique_ptr<List>>& lists, const ListWriter& writer) {
    for (const auto& list : lists)
        if (&list->writer == &writer) return list.get();
    return nullptr;
}

}  // namespace

RunResult run_extraction(const std::string& input_name, const std::vector<ListRequest>& requests) {
    // The data file's folder, opened once: lists beside it go to that folder.
    files::Folder folder;
    files::File input;
    const bool from_standard_input = input_name == standard_stream;
    Status opened = from_standard_input ? files::open_standard_input(input)
                                        : files::open_folder_of(input_name, folder);
    if (opened.ok() && !from_standard_input)
        opened = files::open_for_reading(folder, input_name, input);
    if (!opened.ok()) return {failure("read", input_name, opened.why()), {}};
    // A list goes beside the data file only where that is a file in a
    // folder: never /dev/weapon.txt for /dev/null, nor /dev/fd/weapon.txt
    // for a pipe. (A folder fails as it is read.)
    for (const ListRequest& request : requests)
        if (request.beside_input && files::found_open(input) == files::Found::other)
            return {Status::failure("no list is written beside " + input_name +
                                    ", which is not a plain file: name the list with -o"),
                    {}};

    std::vector<std::unique_ptr<List>> lists;
    std::vector<LineScanner::List> scanned;
    for (const ListRequest& request : requests) {
        auto& list = lists.emplace_back(std::make_unique<List>(request));
        list->pending.name_made = !request.named_by_user;
        if (Status begun = files::begin_list(request.path, list->pending, &folder); !begun.ok())
            return {failure("write", request.path, begun.why()), {}};
        // A list written over the data file it is made from would lose the
        // data: the very file opened, not what a name leads to now.
        if (files::writes_over(list->pending, input))
            return {failure("write", request.path, is_input_text), {}};
        scanned.push_back({&list->request, &list->writer});
    }

    LineScanner scanner(std::move(scanned), scan::chosen_marker());
    RunResult done;
#ifndef _WIN32
    const reader::ScratchFiles scratch = [&](const ListWriter& of, files::File& file) {
        return files::open_scratch(list_of(lists, of)->pending, file);
    };
    // Standard input is read once, as a stream, from where it stands.
    Status read = reader::read_input(input, scanner, from_standard_input ? nullptr : &scratch,
                                     &done.unmarked_utf16);
#else
    Status read = reader::read_input(input, scanner, nullptr, &done.unmarked_utf16);
#endif
    files::close(input);
    if (!read.ok()) return {failure("read", input_name, read.why()), {}};
    if (scanner.failed == nullptr) (void)scanner.end_input();

    auto write_failure = [&](const ListWriter& writer, const Status& why) -> RunResult {
        const List* list = list_of(lists, writer);
        return {failure("write", list ? list->request.path : input_name, why.why()), {}};
    };
    if (scanner.failed) return write_failure(*scanner.failed, scanner.failure);
    for (auto& list : lists) {
        if (Status flushed = list->writer.flush(); !flushed.ok())
            return write_failure(list->writer, flushed);
        if (Status finished = files::finish_list(list->pending); !finished.ok())
            return {failure("write", list->request.path, finished.why()), {}};
        done.lists.push_back({list->request, list->writer.entries});
    }
    std::vector<files::PendingList*> pending;
    pending.reserve(lists.size());
    for (auto& list : lists) pending.push_back(&list->pending);
    std::size_t failed = 0;
    if (Status committed = files::commit_lists(pending.data(), pending.size(), failed);
        !committed.ok())
        return {failure("write", lists[failed]->request.path, committed.why()), {}};
    // Every list is in place, but a file that should have gone is named.
    std::string left;
    for (auto& list : lists) {
        const std::string& note = list->pending.left_behind;
        if (!note.empty()) left += (left.empty() ? "" : "\n") + note;
    }
    if (!left.empty()) return {Status::failure(left), {}};
    return done;
}

}  // namespace listitem
