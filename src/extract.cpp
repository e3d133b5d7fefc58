// The run: the data file opened and read once, every list begun before the
// read, finished after it, and put in place all or none.
#include "extract.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "files.h"
#include "forms.h"
#include "reader.h"
#include "scanner.h"
#include "shown_name.h"

namespace listitem {

namespace {

// "cannot read FILE: WHY" or "cannot write FILE: WHY": files named as
// given; "-" as what it stands for.
Status cannot(const char* verb, const std::string& file, const std::string& reason) {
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

// One run: the data file (its folder, opened once, where lists beside it
// go; its open; what it is) and the lists asked for, as far as begun.
struct Run {
    const std::string& input_name;
    const bool from_standard_input;
    files::Folder folder;
    files::File input;
    files::DataFile what = files::DataFile::descriptor;  // standard input's
    std::vector<std::unique_ptr<List>> lists;

    explicit Run(const std::string& name) : input_name(name), from_standard_input(name == standard_stream) {}

    // The list `writer` fills.
    const List* list_of(const ListWriter& writer) const {
        for (const auto& list : lists)
            if (&list->writer == &writer) return list.get();
        return nullptr;
    }

    // A run that fails: every temporary file goes, and each that cannot is
    // named after the failure, a line each.
    RunResult failed(const Status& why) {
        std::string text = why.why();
        for (auto& list : lists)
            if (std::string line = files::discard_list(list->pending); !line.empty())
                text.append(1, '\n').append(line);
        return {Status::failure(text), {}};
    }

    // A list whose temporary file could not be written. One that is not in
    // its list's folder says where it is (the list's own folder may be fine).
    RunResult temporary_failure(const List& list, const Status& why) {
        const std::string elsewhere = files::temporary_folder_elsewhere(list.pending);
        if (!elsewhere.empty())
            return failed(cannot("write", list.request.path,
                                 "cannot write its temporary file in " + elsewhere + ": " + why.why()));
        return failed(cannot("write", list.request.path, why.why()));
    }

    // What the writer of a list (or of none: the data file's) failed at.
    RunResult write_failure(const ListWriter& writer, const Status& why) {
        const List* list = list_of(writer);
        if (list == nullptr) return failed(cannot("write", input_name, why.why()));
        return temporary_failure(*list, why);
    }
};

// The data file's folder and the data file through it, or standard input.
Status open_data_file(Run& run) {
    if (run.from_standard_input) return files::open_standard_input(run.input);
    Status opened = files::open_folder_of(run.input_name, run.folder);
    if (opened.ok()) opened = files::open_for_reading(run.folder, run.input_name, run.input, run.what);
    return opened;
}

// A list goes beside the data file only where that is a file in a folder
// (a plain file or a named pipe): never /dev/weapon.txt for /dev/null, nor
// /dev/fd/weapon.txt for `<(command)`. (A folder fails as it is read.) The
// caller adds the remedy its mode offers.
std::optional<RunResult> refuse_lists_beside(const Run& run, const std::vector<ListRequest>& requests) {
    const char* what = refused_beside(run.what);
    if (what == nullptr) return std::nullopt;
    for (const ListRequest& request : requests)
        if (request.beside_input) {
            RunResult refused{Status::failure("no list is written beside " +
                                              shown_file(run.input_name, "standard input") +
                                              ", which is " + what),
                              {}};
            refused.no_folder_for_lists = true;
            return refused;
        }
    return std::nullopt;
}

// Every list begun, each refused before anything is read where it may not
// be written; `scanned`: what the scanner fills.
std::optional<RunResult> begin_lists(Run& run, const std::vector<ListRequest>& requests,
                                     std::vector<LineScanner::List>& scanned) {
    for (const ListRequest& request : requests) {
        auto& list = run.lists.emplace_back(std::make_unique<List>(request));
        const files::Named named = request.named_by_user ? files::Named::by_user : files::Named::by_tool;
        if (Status begun = files::begin_list(request.path, list->pending, named, &run.folder);
            !begun.ok())
            return run.failed(cannot("write", request.path, begun.why()));
        // A list written over the data file it is made from would lose the
        // data: the very file opened, not what a name leads to now.
        if (files::writes_over(list->pending, run.input))
            return run.failed(cannot("write", request.path, is_input_text));
        scanned.push_back({&list->request, &list->writer});
    }
    return std::nullopt;
}

// The data file read once, through the scanner; standard input as a stream,
// from where it stands, a file on a disk in parts where it pays.
Status read_data(Run& run, LineScanner& scanner, utf16::Unmarked& unmarked) {
#ifndef _WIN32
    const reader::ScratchFiles scratch = [&](const ListWriter& of, files::File& file) {
        return files::open_scratch(run.list_of(of)->pending, file);
    };
    Status read = reader::read_input(run.input, scanner, run.from_standard_input ? nullptr : &scratch,
                                     &unmarked);
#else
    Status read = reader::read_input(run.input, scanner, nullptr, &unmarked);
#endif
    run.input.reset();
    return read;
}

// Every list complete and flushed to the disk, and counted in `done`.
std::optional<RunResult> finish_lists(Run& run, LineScanner& scanner, RunResult& done) {
    if (scanner.failed == nullptr) (void)scanner.end_input();
    if (scanner.failed) return run.write_failure(*scanner.failed, scanner.failure);
    for (auto& list : run.lists) {
        if (Status flushed = list->writer.flush(); !flushed.ok())
            return run.write_failure(list->writer, flushed);
        if (Status finished = files::finish_list(list->pending); !finished.ok())
            return run.temporary_failure(*list, finished);
        done.lists.push_back({list->request, list->writer.entries});
    }
    return std::nullopt;
}

// Every list put in place, all or none. With every list in place, a file
// that should have gone is named, and, of several lists, that all are new.
RunResult put_lists_in_place(Run& run, RunResult done) {
    std::vector<files::PendingList*> pending;
    pending.reserve(run.lists.size());
    for (auto& list : run.lists) pending.push_back(&list->pending);
    std::size_t at = 0;
    if (Status committed = files::commit_lists(pending.data(), pending.size(), at); !committed.ok())
        return run.failed(cannot("write", run.lists[at]->request.path, committed.why()));
    std::string left;
    for (auto& list : run.lists) {
        const std::string& note = list->pending.left_behind();
        if (!note.empty()) left += (left.empty() ? "" : "\n") + note;
    }
    if (left.empty()) return done;
    if (run.lists.size() > 1) {
        std::vector<std::string> now_new;
        now_new.reserve(run.lists.size());
        for (auto& list : run.lists) now_new.push_back(shown_file(list->request.path, "standard output"));
        left.append(1, '\n').append(files::lists_left(now_new, {}, {}));
    }
    return {Status::failure(left), {}};
}

}  // namespace

RunResult run_extraction(const std::string& input_name, const std::vector<ListRequest>& requests) {
    Run run(input_name);
    if (Status opened = open_data_file(run); !opened.ok())
        return {cannot("read", input_name, opened.why()), {}};
    if (std::optional<RunResult> refused = refuse_lists_beside(run, requests)) return std::move(*refused);
    std::vector<LineScanner::List> scanned;
    if (std::optional<RunResult> stopped = begin_lists(run, requests, scanned)) return std::move(*stopped);
#ifndef _WIN32
    // Nothing is left to refuse: only now may the run wait for a named
    // pipe's writer, as it reads.
    if (!run.from_standard_input) files::wait_for_writer(run.input);
#endif
    LineScanner scanner(std::move(scanned), scan::chosen_marker());
    RunResult done;
    if (Status read = read_data(run, scanner, done.unmarked); !read.ok())
        return run.failed(cannot("read", input_name, read.why()));
    if (std::optional<RunResult> stopped = finish_lists(run, scanner, done)) return std::move(*stopped);
    return put_lists_in_place(run, std::move(done));
}

}  // namespace listitem
