#include "extract.h"

#include <memory>
#include <vector>

#include "files.h"
#include "forms.h"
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

// What a data file that has no folder of its own for lists is, in a
// refusal's words; nullptr for one that has.
const char* refused_beside(files::DataFile what) {
    switch (what) {
        case files::DataFile::file:
        case files::DataFile::named_pipe:
        case files::DataFile::folder: return nullptr;
        case files::DataFile::device: return "a device";
        case files::DataFile::descriptor: return "a descriptor the run was handed";
        case files::DataFile::other: break;
    }
    return "not a plain file";
}

// One list from its request to its count: its temporary file, removed
// unless committed, and the writer that fills it and counts its entries.
struct List {
    const ListRequest& request;
    files::PendingList pending;
    ListWriter writer{pending.file()};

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
    files::DataFile what = files::DataFile::descriptor;  // standard input's
    Status opened = from_standard_input ? files::open_standard_input(input)
                                        : files::open_folder_of(input_name, folder);
    if (opened.ok() && !from_standard_input)
        opened = files::open_for_reading(folder, input_name, input, what);
    if (!opened.ok()) return {failure("read", input_name, opened.why()), {}};
    // A list goes beside the data file only where that is a file in a
    // folder (a plain file or a named pipe): never /dev/weapon.txt for
    // /dev/null, nor /dev/fd/weapon.txt for `<(command)`. (A folder fails as
    // it is read.) The caller adds the remedy its mode offers.
    for (const ListRequest& request : requests)
        if (request.beside_input && refused_beside(what)) {
            RunResult refused{Status::failure("no list is written beside " +
                                              shown_file(input_name, "standard input") +
                                              ", which is " + refused_beside(what)),
                              {}};
            refused.no_folder_for_lists = true;
            return refused;
        }

    std::vector<std::unique_ptr<List>> lists;
    // A run that fails: every temporary file goes, and each that cannot is
    // named after the failure, a line each.
    auto failed = [&](const Status& why) -> RunResult {
        std::string text = why.why();
        for (auto& list : lists)
            if (std::string line = files::discard_list(list->pending); !line.empty())
                text.append(1, '\n').append(line);
        return {Status::failure(text), {}};
    };
    // A temporary file that is not in its list's folder says where it is
    // when it cannot be written (the list's own folder may be fine).
    auto temporary_failure = [&](const List& list, const Status& why) -> RunResult {
#ifndef _WIN32
        const std::string elsewhere = files::temporary_folder_elsewhere(list.pending);
        if (!elsewhere.empty())
            return failed(failure("write", list.request.path,
                                  "cannot write its temporary file in " + elsewhere + ": " +
                                      why.why()));
#endif
        return failed(failure("write", list.request.path, why.why()));
    };

    std::vector<LineScanner::List> scanned;
    for (const ListRequest& request : requests) {
        auto& list = lists.emplace_back(std::make_unique<List>(request));
        const files::Named named = request.named_by_user ? files::Named::by_user : files::Named::by_tool;
        if (Status begun = files::begin_list(request.path, list->pending, named, &folder); !begun.ok())
            return failed(failure("write", request.path, begun.why()));
        // A list written over the data file it is made from would lose the
        // data: the very file opened, not what a name leads to now.
        if (files::writes_over(list->pending, input))
            return failed(failure("write", request.path, is_input_text));
        scanned.push_back({&list->request, &list->writer});
    }

#ifndef _WIN32
    // Nothing is left to refuse: only now may the run wait for a named
    // pipe's writer, as it reads.
    if (!from_standard_input) files::wait_for_writer(input);
#endif

    LineScanner scanner(std::move(scanned), scan::chosen_marker());
    RunResult done;
#ifndef _WIN32
    const reader::ScratchFiles scratch = [&](const ListWriter& of, files::File& file) {
        return files::open_scratch(list_of(lists, of)->pending, file);
    };
    // Standard input is read once, as a stream, from where it stands.
    Status read = reader::read_input(input, scanner, from_standard_input ? nullptr : &scratch,
                                     &done.unmarked);
#else
    Status read = reader::read_input(input, scanner, nullptr, &done.unmarked);
#endif
    input.reset();
    if (!read.ok()) return failed(failure("read", input_name, read.why()));
    if (scanner.failed == nullptr) (void)scanner.end_input();

    auto write_failure = [&](const ListWriter& writer, const Status& why) -> RunResult {
        const List* list = list_of(lists, writer);
        if (list == nullptr) return failed(failure("write", input_name, why.why()));
        return temporary_failure(*list, why);
    };
    if (scanner.failed) return write_failure(*scanner.failed, scanner.failure);
    for (auto& list : lists) {
        if (Status flushed = list->writer.flush(); !flushed.ok())
            return write_failure(list->writer, flushed);
        if (Status finished = files::finish_list(list->pending); !finished.ok())
            return temporary_failure(*list, finished);
        done.lists.push_back({list->request, list->writer.entries});
    }
    std::vector<files::PendingList*> pending;
    pending.reserve(lists.size());
    for (auto& list : lists) pending.push_back(&list->pending);
    std::size_t at = 0;
    if (Status committed = files::commit_lists(pending.data(), pending.size(), at);
        !committed.ok())
        return failed(failure("write", lists[at]->request.path, committed.why()));
    // Every list is in place, but a file that should have gone is named,
    // and, of several lists, that all are new.
    std::string left;
    for (auto& list : lists) {
        const std::string& note = list->pending.left_behind();
        if (!note.empty()) left += (left.empty() ? "" : "\n") + note;
    }
    if (!left.empty()) {
        if (lists.size() > 1) {
            std::vector<std::string> now_new;
            now_new.reserve(lists.size());
            for (auto& list : lists)
                now_new.push_back(shown_file(list->request.path, "standard output"));
            left.append(1, '\n').append(files::lists_left(now_new, {}, {}));
        }
        return {Status::failure(left), {}};
    }
    return done;
}

}  // namespace listitem
