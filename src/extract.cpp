#include "extract.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "files.h"
#include "reader.h"
#include "scanner.h"

namespace listitem {

namespace {

Status failure(const char* verb, const std::string& file, const std::string& reason) {
    return Status::failure(std::string("cannot ") + verb + " " + file + ": " + reason);
}

const char* const is_input_text = "it is the item data file being read";

#ifdef _WIN32
// UTF-8 names to the file system's own.
std::filesystem::path fs_path(const std::string& name) {
    return {std::u8string(name.begin(), name.end())};
}

// A list that would take the place of the data file it is made from would
// lose the data: refused, as a file that may not be written.
Status overwrites_input(const std::string& input, const std::vector<ListRequest>& lists) {
    for (const ListRequest& list : lists) {
        std::error_code error;
        if (std::filesystem::equivalent(fs_path(input), fs_path(list.path), error))
            return failure("write", list.path, is_input_text);
    }
    return {};
}
#endif

// One list being written: its temporary file, removed unless committed,
// and the writer that fills it.
struct OpenList {
    const ListRequest* request;
    files::PendingList pending;
    ListWriter writer{pending.file};

    explicit OpenList(const ListRequest& list) : request(&list) {}
    OpenList(const OpenList&) = delete;
    OpenList& operator=(const OpenList&) = delete;
};

}  // namespace

RunResult run_extraction(const std::string& input_name, const std::vector<ListRequest>& requests) {
#ifdef _WIN32
    if (Status refused = overwrites_input(input_name, requests); !refused.ok()) return {refused, {}};
#endif
    // The data file's folder, opened once: lists beside it go to that folder.
    files::Folder folder;
    files::File input;
    Status opened = files::open_folder_of(input_name, folder);
    if (opened.ok()) opened = files::open_for_reading(folder, input_name, input);
    if (!opened.ok()) return {failure("read", input_name, opened.why()), {}};

    std::vector<std::unique_ptr<OpenList>> lists;
    std::vector<ListWriter*> writers;
    for (const ListRequest& request : requests) {
        auto& list = lists.emplace_back(std::make_unique<OpenList>(request));
        list->pending.beside_data = request.path == list_path_beside(input_name, *request.kind);
        if (Status begun = files::begin_list(request.path, list->pending, &folder); !begun.ok())
            return {failure("write", request.path, begun.why()), {}};
#ifndef _WIN32
        // A list written over the data file it is made from would lose the
        // data: the very file opened, not what a name leads to now.
        if (files::writes_over(list->pending, input))
            return {failure("write", request.path, is_input_text), {}};
#endif
        writers.push_back(&list->writer);
    }

    LineScanner scanner(requests, std::move(writers), scan::chosen_marker());
#ifndef _WIN32
    const reader::ScratchFiles scratch = [&](std::size_t i, files::File& file) {
        return files::open_scratch(lists[i]->pending, file);
    };
    Status read = reader::read_input(input, scanner, &scratch);
#else
    Status read = reader::read_input(input, scanner);
#endif
    files::close(input);
    if (!read.ok()) return {failure("read", input_name, read.why()), {}};
    if (scanner.failed == nullptr) (void)scanner.end_input();

    auto write_failure = [&](const ListWriter& writer, const Status& why) -> RunResult {
        for (auto& list : lists)
            if (&list->writer == &writer) return {failure("write", list->request->path, why.why()), {}};
        return {failure("write", input_name, why.why()), {}};
    };
    if (scanner.failed) return write_failure(*scanner.failed, scanner.failure);
    RunResult done;
    for (auto& list : lists) {
        if (Status flushed = list->writer.flush(); !flushed.ok())
            return write_failure(list->writer, flushed);
        if (Status finished = files::finish_list(list->pending); !finished.ok())
            return {failure("write", list->request->path, finished.why()), {}};
        done.entries.push_back(list->writer.entries);
    }
    std::vector<files::PendingList*> pending;
    pending.reserve(lists.size());
    for (auto& list : lists) pending.push_back(&list->pending);
    std::size_t failed = 0;
    if (Status committed = files::commit_lists(pending.data(), pending.size(), failed);
        !committed.ok())
        return {failure("write", lists[failed]->request->path, committed.why()), {}};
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
