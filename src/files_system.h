// What the shared file code (files.cpp) and each system's file code
// (files_posix.cpp, files_windows.cpp) ask of each other; not for callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "list_life.h"
#include "status.h"

namespace listitem::files {

struct Folder;  // files.h

// Shared, in files.cpp.

// The folder part of `path` with its separator, and the name after it.
std::pair<std::string_view, std::string_view> split(std::string_view path);

// A suffix that is unlikely to be taken; exclusive creation makes a clash
// harmless, and the caller simply tries the next one.
std::string unique_suffix(unsigned attempt);

constexpr unsigned max_attempts = 100;
constexpr std::size_t suffix_length = 12;  // "1234abcd.tmp"
constexpr std::size_t name_max = 255;      // bytes of a name in a folder (POSIX's NAME_MAX)

// ".weapon.txt." for "weapon.txt": the start of its temporary file's name,
// which with the suffix still fits in a folder however long the name is.
std::string temporary_stem(std::string_view name);

extern const char* const read_only_text;
extern const char* const not_a_file_text;

extern const char* const in_use_text;

// Names `folder`, the folder part of the list's path as given.
std::string folder_refuses(std::string_view folder, const std::string& why);

// What the user is told for a refusal; `system_text` is the system's own
// words for it: for a folder at the name, or why the temporary file failed;
// `folder` is the list's folder, as given.
std::string refusal_text(Refusal refusal, const std::string& system_text, std::string_view folder);

// The list's folder, opened once (or the data file's, open already, where
// it is the same): every later step is in it, by name in it.
Status open_list_folder(ListFiles& list, std::string_view prefix, const Folder* data_folder);

// Copies the rest of `from` to `to`, through a buffer.
Status copy_rest(File& from, File& to);

// The messages about files a run leaves, each built here alone:
// "cannot remove FILE: WHY (NOTE)", the file as messages name it;
std::string cannot_remove(std::string_view file, std::string_view why, std::string_view note = {});
// "weapon.txt is written";
std::string is_written(std::string_view target);
// "it holds the old list; weapon.txt is written";
std::string holds_old_list(std::string_view target);
// "WHY (the complete list is in FILE)";
std::string with_kept_copy(std::string_view why, std::string_view file);
// " (the old list is in FILE)".
std::string old_list_is_in(std::string_view file);

// A file with no name where `list`'s temporary file is, as open_scratch.
Status open_scratch(const ListFiles& list, File& file);

// Each system's, in files_posix.cpp or files_windows.cpp.

bool is_separator(char c);
// Opens a folder by the path given, once, one step at a time by the rule.
Status open_folder(std::string_view prefix, File& dir);
// Another open of the same file or folder.
Status duplicate(const File& from, File& to);
// The system's temporary folder as messages name a folder: its separator
// last.
std::string system_temporary_prefix();
Native standard_output();
// A fault the tests made at a pause point, or ok.
Status paused(std::string_view point, const ListFiles& list);
Status rewind(File& file);
Status file_size(File& file, std::uint64_t& size);
Status sync_file(File& file);
// Flushes a file to the disk and closes it; the first failure is the one said.
Status flush_and_close(File& file);
// Room for the whole new list in the list file, before its first byte is
// overwritten: a full disk then fails with the old list whole.
Status reserve(File& file, std::uint64_t size);
// Before the copy in place: the list's name still holds the file open for it.
Status may_copy_in_place(ListFiles& list);
// Takes, without waiting, the lock every run of the tool takes on a list
// file it copies into, held until that file is closed; `busy`: another run
// holds it. A file system that takes no locks gives none, and no error.
Status try_lock(File& file, bool& busy);
// A short wait before the lock is tried again.
void wait_a_moment();
// Puts a list in place by name, in a way that can be taken back.
Status put_in_place(ListFiles& list);
// Undoes put_in_place: ok when the list is as it was before; else the
// system's reason, with the commit's placed() left saying what is where.
Status take_back(ListFiles& list);
// After every list is in place: the old list swapped out is removed, and
// the folder flushed (POSIX); what could not be is noted as left behind.
void finish_placing(ListFiles& list);
// The in-place route's last step: the temporary file goes, or is noted as
// left behind.
void remove_after_copy(ListFiles& list);
// A list not committed: its temporary file goes (one that another has
// taken the place of is left alone), or the reason it could not.
Status remove_temporary(TemporaryFile& temporary);

}  // namespace listitem::files
