// The file layer on POSIX: one folder opened once and every step made in it
// by *at calls, what was checked held open, owners and attributes given to
// a new list only where they are kept, under the rule files.h states
// (names_posix.cpp walks the names, trust_posix.cpp decides).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "files.h"
#include "files_system.h"
#include "interrupts.h"
#include "names_posix.h"
#include "posix.h"
#include "shown_name.h"
#include "standard_streams.h"
#include "test_pauses.h"
#include "trust_posix.h"

namespace listitem::files {

bool is_separator(char c) { return c == '/'; }

namespace {

using posix::failure;
using posix::id_of;
using posix::retried;

// The tool's own words for a failure, with errno set to one that no caller
// passes over as harmless.
Status own_failure(const char* why) {
    Status status = Status::failure(why);
    errno = EINVAL;
    return status;
}

const char* const replaced_text = "the list file was replaced by another meanwhile";
const char* const moved_text = "it was moved or replaced meanwhile";

std::string system_temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// Whether `name` in `dir` is still the file `id` (never following a link).
bool still_there(int dir, const std::string& name, const FileId& id) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(id_of(st), id);
}

// What a name that holds nothing is to a removal: done (it is gone
// already), or moved (what was to be removed was taken away).
enum class Gone { done, moved };

// Removes `name` in `dir` where it still holds the file `id`: something
// else put at the name is not the run's to remove (it was moved), and a
// name that cannot be looked at is left as it is.
Status remove_if_there(int dir, const std::string& name, const FileId& id, Gone gone) {
    auto nothing = [&] {
        if (errno != ENOENT) return failure();
        return gone == Gone::done ? Status{} : own_failure(moved_text);
    };
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return nothing();
    if (!same_file(id_of(st), id)) return own_failure(moved_text);
    return ::unlinkat(dir, name.c_str(), 0) == 0 ? Status{} : nothing();
}

// Creates a new file named `prefix` + a unique suffix in `dir`, never
// opening an existing file or link: by default readable and writable by the
// user alone; with 0666, with what any new file of the user's gets there
// (the umask, or the folder's default ACL). Returns false with errno set.
bool create_new(int dir, const std::string& prefix, File& file, std::string& name,
                mode_t mode = 0600) {
    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        std::string candidate = prefix + unique_suffix(attempt);
        const int fd = retried([&] {
            return ::openat(dir, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode);
        });
        if (fd >= 0) {
            file = File(fd);
            name = std::move(candidate);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// The temporary file of a list in its temporary file's folder (open
// already), named for the user as `shown` + its name, registered for
// removal on an interrupt. Returns 0, or the error.
int create_temporary(ListFiles& list, const std::string& shown, mode_t mode = 0600) {
    interrupts::Held held;
    TemporaryFile& temporary = list.temporary;
    const int dir = temporary.folder().handle();
    File file;
    std::string name;
    if (!create_new(dir, temporary_stem(list.name), file, name, mode)) return errno;
    interrupts::Slot slot(dir, name);
    temporary.made(std::move(file), name, shown + name, std::move(slot));
    return 0;
}

Status sync(int fd) { return retried([&] { return ::fsync(fd); }) == 0 ? Status{} : failure(); }

// Whether a folder's flush that failed with `code` is a file system that
// flushes no folders, which says so with these alone. A read-only one is
// no such file system: the folder was just changed, so EROFS there is a
// disk turned read-only under the run, and a failure.
bool flushes_no_folders(int code) { return code == EINVAL || code == ENOTSUP; }

// Flushes the folder a list's names were changed in, so that they outlast
// a power cut; a folder opened only to reach what is in it cannot be (the
// files in it were). `name`: the list's, for the test builds' pause point,
// whose fault stands for the flush's. Returns 0, or the error of a flush
// that failed.
int sync_folder(const File& dir, std::string_view name) {
    int code = test_pauses::at("flushing_folder", name);
    if (code == 0 && dir.is_open()) {
        const int flags = ::fcntl(dir.handle(), F_GETFL);
        if (flags < 0) return errno;
        if ((flags & O_PATH) != 0) return 0;
        if (retried([&] { return ::fsync(dir.handle()); }) != 0) code = errno;
    }
    return flushes_no_folders(code) ? 0 : code;
}

// "cannot flush the folder of weapon.txt: WHY (weapon.txt is written, but
// AFTER)": the lists are in place, a flush that fails is said as a file
// left behind is.
std::string cannot_flush(std::string_view file, int code, std::string_view target,
                         std::string_view after) {
    return "cannot flush the folder of " + shown_name(file) + ": " + std::strerror(code) + " (" +
           is_written(target) + ", but " + std::string(after) + ")";
}

// An interrupted close has still released the descriptor (closing it again
// could close another file), and the data was flushed before.
Status close_checked(File& file) {
    return (::close(file.release()) == 0 || errno == EINTR) ? Status{} : failure();
}

}  // namespace

// One that may be searched but not read is still reached, though it then
// cannot be flushed.
Status open_folder(std::string_view prefix, File& dir) {
    names::Opening folder;
    folder.folder = true;
    return names::open_path(AT_FDCWD, prefix, folder, dir);
}

// A name in the working folder itself is looked at as it is, which
// follows nothing and opens nothing: a folder or no folder, or a link,
// which the walk judges. Any other path is walked.
bool is_folder(const std::string& path) {
    struct stat st {};
    if (path.find('/') == std::string::npos && ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISLNK(st.st_mode))
        return S_ISDIR(st.st_mode);
    File dir;
    return open_folder(path, dir).ok();
}

Status duplicate(const File& from, File& to) {
    const int fd = ::fcntl(from.handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return failure();
    to = File(fd);
    return {};
}

bool identity_of(Native handle, FileId& id) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return false;
    id = id_of(st);
    return true;
}

std::string system_temporary_prefix() {
    std::string folder = system_temporary_folder();
    if (folder.back() != '/') folder += '/';
    return folder;
}

Status rewind(File& file) { return ::lseek(file.handle(), 0, SEEK_SET) == 0 ? Status{} : failure(); }

namespace {

// Opens the name as it is, never following a link nor waiting on a pipe:
// the run holds what it checked. Fails with errno ENOENT when nothing is
// there.
Status open_as_it_is(int dir, const std::string& name, File& file, struct stat& st) {
    const int fd = retried([&] { return ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return failure();
    file = File(fd);
    return ::fstat(fd, &st) == 0 ? Status{} : failure();
}

// Whether the system lets the runner write the file held open (its ACL
// included), asked of that open, never of a name, and for the effective
// user and group, as the opens are (a set-user-ID run is not its real
// user's). One with no write permission at all was refused before, even
// for root.
Status may_write(const File& held, const struct stat& st) {
    if (::faccessat(held.handle(), "", W_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return failure();
    // A system that cannot ask an open: the mode says it.
    return trust::mode_lets_runner_write(st) ? Status{} : failure(EACCES);
}

Found found_as(const struct stat& st) {
    return S_ISLNK(st.st_mode)   ? Found::link
           : S_ISDIR(st.st_mode) ? Found::folder
           : S_ISREG(st.st_mode) ? Found::file
                                 : Found::other;
}

// The message for a refusal; `code` is the system's error behind it.
Status refuse(Refusal refusal, int code, std::string_view folder) {
    return Status::failure(refusal_text(refusal, std::strerror(code), folder));
}

// Whether `st`, opened at the list's name, is still the plain file checked.
// `trusted_change`, where given, says whether a change the rule trusts has
// taken its place (another run's list).
Status still_the_list_checked(const ListFiles& list, const struct stat& st, bool* trusted_change) {
    if (S_ISREG(st.st_mode) && same_file(id_of(st), list.found.id())) return {};
    if (trusted_change != nullptr) *trusted_change = trust::is_trusted_change(st);
    return own_failure(S_ISREG(st.st_mode) ? replaced_text : not_a_file_text);
}

// Opens the list checked before with `flags`: in a folder others may
// write, its name opened as it is, never following a link, and judged on
// that open, which no pipe or device put there meanwhile notices; then that
// very file opened for use through it. Elsewhere, and without /proc, the
// name is opened by its name, never waiting on a pipe or device, and
// judged on that open.
Status open_checked(const ListFiles& list, int flags, File& file, bool* trusted_change = nullptr) {
    struct stat st {};
    Status opened;
    // Where none but the runner and root may write the folder, nobody else
    // can put anything at the name: it is opened by its name at once, as
    // without /proc, and judged on that open.
    const trust::FolderTrust trust = trust::trust_of(list.folder.handle());
    if (trust.error != 0 || trust.others_may_write) {
        File held;
        opened = open_as_it_is(list.folder.handle(), list.name, held, st);
        if (!opened.ok()) return opened;
        if (opened = still_the_list_checked(list, st, trusted_change); !opened.ok()) return opened;
        bool no_proc = false;
        opened = names::reopen(held, flags | O_NOCTTY, list.name, file, no_proc);
        if (!no_proc) return opened;
    }
    const int fd = retried([&] {
        return ::openat(list.folder.handle(), list.name.c_str(),
                        flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (fd < 0) {
        if (errno != ELOOP && errno != ENXIO) return failure();
        return own_failure(not_a_file_text);
    }
    file = File(fd);
    if (::fstat(fd, &st) != 0) return failure();
    if (opened = still_the_list_checked(list, st, trusted_change); !opened.ok()) return opened;
    return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 ? Status{} : failure();
}

// The names of a file's extended attributes; false where they cannot be
// read (a file system without any has none).
bool attribute_names(int fd, std::vector<std::string>& names) {
    names.clear();
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0 && errno == ENOTSUP) return true;
    if (size <= 0) return size == 0;
    std::string all(static_cast<std::size_t>(size), '\0');
    size = ::flistxattr(fd, all.data(), all.size());
    if (size < 0) return false;
    all.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        if (end > at) names.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// Gives `to` the extended attributes of `from` (its ACL among them) and
// no others, such as an ACL the folder handed down to the new file.
bool copy_attributes(int from, int to) {
    std::vector<std::string> wanted, present;
    if (!attribute_names(from, wanted) || !attribute_names(to, present)) return false;
    for (const std::string& name : present) {
        bool kept = false;
        for (const std::string& w : wanted) kept = kept || w == name;
        if (!kept && ::fremovexattr(to, name.c_str()) != 0) return false;
    }
    std::string value;
    for (const std::string& name : wanted) {
        ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        size = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (size < 0) return false;
        if (::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0)
            return false;
    }
    return true;
}

// Takes from a new temporary file the access ACL the folder may have
// handed down: its entries would count as soon as the file's group bits
// are set.
void drop_inherited_acl(int fd) {
    (void)::fremovexattr(fd, "system.posix_acl_access");  // none, or none possible: fine
}

// Gives the new file the permissions `final` (never set-user-ID,
// set-group-ID or sticky) and the old file's extended attributes, its ACL
// among them, with no moment of more rights than `final`: the owner's bits
// first, then the attributes, then the rest. Returns false with errno.
bool give_old_rights(int fd, const File& old_file, mode_t final, const std::string& name) {
    if (::fchmod(fd, final & 0700) != 0) return false;
    if (int code = test_pauses::at("owner_given", name); code != 0) {
        errno = code;
        return false;
    }
    return (!old_file.is_open() || copy_attributes(old_file.handle(), fd)) && ::fchmod(fd, final) == 0;
}

// Gives the new file the old one's owner and group, then its rights. Where
// any of that cannot be done, returns false with errno: the file was
// offered to the old owner meanwhile, who may hold it open, so it is not
// to be taken back for the user's own (begin_list makes another).
bool give_old_owner_and_rights(int fd, const File& old_file, const struct stat& old,
                               const std::string& name) {
    if (!old_file.is_open()) {
        errno = EACCES;  // the old list could not be read for its attributes
        return false;
    }
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) return false;
    drop_inherited_acl(fd);
    return give_old_rights(fd, old_file, old.st_mode & 0777, name);
}

bool cannot_be_kept(int code) {
    return code == EPERM || code == ENOTSUP || code == EACCES || code == ENOSPC || code == E2BIG;
}

}  // namespace

Status paused(std::string_view point, const ListFiles& list) {
    int code = test_pauses::at(point, list.name);
    return code == 0 ? Status{} : failure(code);
}

void File::reset() noexcept {
    if (open_) ::close(handle_);
    open_ = false;
}

Status open_for_reading(const std::string& path, File& file) {
    names::Opening reading;
    reading.flags = O_RDONLY;
    return names::open_path(AT_FDCWD, path, reading, file);
}

Status open_standard_input(File& file) {
    if (standard_streams::closed_at_start(STDIN_FILENO)) return failure(EBADF);
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return failure();
    file = File(fd);
    return {};
}

Found found_open(const File& file) {
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0) return Found::other;
    return S_ISREG(st.st_mode) ? Found::file : S_ISDIR(st.st_mode) ? Found::folder : Found::other;
}

// By the rule, with or without /proc.
Status open_for_reading(const Folder& folder, const std::string& path, File& file, DataFile& what) {
    // "dir/": the folder itself, which is no file to read.
    std::string_view part = split(path).second;
    names::Opening reading;
    reading.flags = O_RDONLY;
    reading.pause = "opening_data";
    names::Reached reached;
    Status opened = names::open_path(folder.dir.handle(), part.empty() ? std::string_view(".") : part,
                                     reading, file, &reached);
    struct stat st {};
    if (!opened.ok()) return opened;
    if (::fstat(file.handle(), &st) != 0) return failure();
    what = reached.descriptor      ? DataFile::descriptor
           : S_ISREG(st.st_mode)   ? DataFile::file
           : S_ISFIFO(st.st_mode)  ? DataFile::named_pipe
           : S_ISDIR(st.st_mode)   ? DataFile::folder
           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? DataFile::device
                                                        : DataFile::other;
    return {};
}

void wait_for_writer(const File& file) {
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    pollfd wait{file.handle(), POLLIN, 0};
    (void)retried([&] { return ::poll(&wait, 1, -1); });
}

Status read_some(File& file, char* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    const ssize_t count = retried([&] { return ::read(file.handle(), buffer, capacity); });
    if (count < 0) return failure();
    got = static_cast<std::size_t>(count);
    return {};
}

std::uint64_t size_hint(const File& file) {
    struct stat st;
    if (::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

Status write_all(File& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = retried([&] { return ::write(file.handle(), bytes.data(), bytes.size()); });
        if (written < 0) return failure();
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status truncate_at(File& file, std::uint64_t size) {
    auto at = static_cast<off_t>(size);
    if (retried([&] { return ::ftruncate(file.handle(), at); }) != 0 ||
        ::lseek(file.handle(), at, SEEK_SET) != at)
        return failure();
    return {};
}

namespace {

// A file with no name in `folder` (shown as `shown`), readable and writable
// by the user alone, gone when closed. Where the file system has no such
// files, a new name is removed at once; one that cannot be removed is
// named in the failure.
Status open_unnamed(const File& folder, std::string_view shown, File& file) {
    // O_EXCL: it can never be given a name.
    const int fd = ::openat(folder.handle(), ".", O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        file = File(fd);
        return {};
    }
    interrupts::Held held;
    std::string name;
    if (!create_new(folder.handle(), ".list-item.", file, name)) return failure();
    if (::unlinkat(folder.handle(), name.c_str(), 0) != 0) {
        Status why = Status::failure(cannot_remove(std::string(shown) + name, std::strerror(errno)));
        file.reset();
        return why;
    }
    return {};
}

// A list for standard output, unnamed from the start: nothing is left
// behind, however the tool ends.
Status begin_output(ListFiles& list) {
    list.name = "list-item";
    // Held for the scratch files of the run too (open_scratch).
    TemporaryFile& temporary = list.temporary;
    if (Status opened = open_folder(system_temporary_folder(), temporary.folder()); !opened.ok())
        return opened;
    File file;
    if (Status made = open_unnamed(temporary.folder(), system_temporary_prefix(), file); !made.ok())
        return made;
    temporary.made_unnamed(std::move(file));
    list.route = Route::output;
    return {};
}

}  // namespace

Status open_scratch(const ListFiles& list, File& file) {
    const TemporaryFile& temporary = list.temporary;
    if (!temporary.folder().is_open()) return own_failure("no folder for scratch files");
    return open_unnamed(temporary.folder(),
                        list.route == Route::output ? system_temporary_prefix()
                                                    : std::string(split(temporary.shown()).first),
                        file);
}

Status append_file(File& from, File& to) {
    if (Status rewound = rewind(from); !rewound.ok()) return rewound;
    // Within one file system the system copies without a buffer here; where
    // it cannot, before it has copied anything, the bytes go through one.
    for (bool first = true;; first = false) {
        const ssize_t copied = retried([&] {
            return ::copy_file_range(from.handle(), nullptr, to.handle(), nullptr,
                                     std::size_t{1} << 30, 0);
        });
        if (copied == 0) return {};
        if (copied > 0) continue;
        if (first && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            return copy_rest(from, to);
        return failure();
    }
}

namespace {

// Standard output is named, never found by following a link.
bool names_standard_output(const std::string& target) {
    return target == "-" || target == "/dev/stdout" || target == "/dev/fd/1" ||
           target == "/proc/self/fd/1";
}

// Whether a link at a name the user gave with -o is followed to see what it
// leads to (a device or pipe is written into): one of the run's own
// descriptors, or the system's own link. Any other link found at a list's
// name is a link, replaced, whoever made it.
bool followed_at_given_name(const ListFiles& list, const trust::FolderTrust& trust,
                            const struct stat& link) {
    return names::own_descriptors(list.folder.handle()) || trust::is_systems_link(trust, link);
}

// What a link at a list's name the user gave leads to, where only the user
// and root may write the folder (elsewhere, and beside the data file, the
// link is taken as it is, and replaced): followed step by step, by the
// rule, to refuse what is no plain file to write. One of the run's own
// descriptors (/dev/stderr) is none. Returns the system's refusal of the
// user's writing there.
Status find_where_link_leads(int dir, const std::string& name, RouteFacts& facts) {
    names::Opening look;
    look.flags = O_PATH;
    names::Reached reached;
    File to;
    struct stat st {};
    if (!names::open_path(dir, name, look, to, &reached).ok() || ::fstat(to.handle(), &st) != 0) {
        // Leads nowhere that may be seen. Only the system's links are
        // followed, and one of those is never replaced: most name a
        // descriptor that is closed, or /proc that is missing (/dev/stderr
        // with 2>&-, a log file linked to it), and would be replaced for
        // every later writer.
        char text[16] = {};
        const ssize_t size = ::readlinkat(dir, name.c_str(), text, sizeof text - 1);
        const std::string_view to_text(text, size > 0 ? static_cast<std::size_t>(size) : 0);
        if (names::own_descriptors(dir) || to_text.rfind("/proc/", 0) == 0 ||
            to_text.rfind("/dev/fd/", 0) == 0)
            return own_failure("it names a descriptor of this run that is not open");
        return own_failure("it is a link of the system's that leads nowhere");
    }
    facts.leads_to = reached.descriptor ? Found::other : found_as(st);
    facts.read_only = (st.st_mode & 0222) == 0;
    return facts.leads_to == Found::file ? may_write(to, st) : Status{};
}

// What is at a list's name, as it is: held (what was found), and the facts
// its status gives. A link's own mode says nothing of what may be written.
Status find_at_name(ListFiles& list, struct stat& old, RouteFacts& facts) {
    old = {};
    facts = {};
    File held;
    if (Status looked = open_as_it_is(list.folder.handle(), list.name, held, old); !looked.ok()) {
        if (errno != ENOENT) return looked;
        list.found.found_nothing();
        return {};
    }
    list.found.found(std::move(held), id_of(old));
    facts.found = found_as(old);
    facts.read_only = facts.found != Found::link && (old.st_mode & 0222) == 0;
    facts.links = static_cast<unsigned>(old.st_nlink);
    return {};
}

// The checks on what was found, in this order: the trust rule, before
// anything is followed; what a link leads to, where it may be followed; the
// refusals; the system's say on what the user may write.
Status check_what_is_there(const ListFiles& list, const trust::FolderTrust& trust,
                           const struct stat& old, RouteFacts& facts) {
    if (!list.found.anything()) return {};
    if (!trust::may_meet_at_list_name(trust, old)) return own_failure(trust::another_users(old).c_str());
    if (!trust::may_write_list(trust, old)) return own_failure(trust::another_users_list);
    Status may;
    if (facts.found == Found::link && list.named == Named::by_user &&
        followed_at_given_name(list, trust, old))
        may = find_where_link_leads(list.folder.handle(), list.name, facts);
    RouteChoice choice = choose_route(facts);
    // Of the refusals here, only a folder's takes the system's words.
    if (choice.refusal != Refusal::none)
        return refuse(choice.refusal, EISDIR, split(list.target).first);
    if (may.ok() && facts.found == Found::file) may = may_write(list.found.file(), old);
    return may;
}

// A character device or a pipe the user named, in a folder only the user and
// root may write, reached by links in such folders alone (/dev/null,
// /dev/stderr, `>(command)`): written into as the shell's `> NAME` would,
// with no temporary file beside it and nothing replaced. Returns whether it
// is one; `opened` then says how its open went.
bool named_device(ListFiles& list, const trust::FolderTrust& trust, Status& opened) {
    // Only a device, a pipe, or a link of the system's may be one: a plain
    // file, a folder or nothing at the name needs no further look.
    struct stat at {};
    if (::fstatat(list.folder.handle(), list.name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISREG(at.st_mode) || S_ISDIR(at.st_mode) ||
        (S_ISLNK(at.st_mode) && !followed_at_given_name(list, trust, at)))
        return false;  // a link of the user's: replaced, never followed
    names::Opening look;
    look.flags = O_PATH;
    names::Reached reached;
    File seen;
    struct stat st {};
    if (!names::open_path(list.folder.handle(), list.name, look, seen, &reached).ok() ||
        ::fstat(seen.handle(), &st) != 0 || !reached.trusted ||
        !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        return false;
    // Nobody but the user and root may change these names: the open for
    // writing, which may wait for a pipe's reader, follows them again.
    names::Opening writing;
    writing.flags = O_WRONLY;
    writing.wait_where_trusted = true;
    writing.pause = "opening_device";
    File& destination = list.commit.destination();
    opened = names::open_path(list.folder.handle(), list.name, writing, destination, &reached);
    struct stat now {};
    if (opened.ok() && (::fstat(destination.handle(), &now) != 0 || !reached.trusted ||
                        !same_file(id_of(now), id_of(st))))
        opened = own_failure(replaced_text);
    if (opened.ok()) opened = begin_output(list);
    return true;
}

// The old list as checked: what its status said, and an open of it to take
// its attributes from (closed where it may be written but not read: it can
// then only be written in place).
struct OldList {
    struct stat st {};
    File file;
};

// The old list opened for reading, through the name checked; `trusted_change`
// says whether a change the rule trusts has taken its place.
Status open_old_list(const ListFiles& list, File& old_file, bool& trusted_change) {
    Status opened = paused("opening_list", list);
    if (!opened.ok()) return opened;
    old_file.reset();
    opened = open_checked(list, O_RDONLY, old_file, &trusted_change);
    if (!opened.ok() && errno == EACCES) return {};
    return opened;
}

// What is at the name, and the checks, until they hold: a change the rule
// trusts put at the name meanwhile (another run's list) is looked at
// afresh.
Status check_name(ListFiles& list, const trust::FolderTrust& trust, OldList& old,
                  RouteFacts& facts) {
    for (unsigned look = 0;; ++look) {
        Status checked = find_at_name(list, old.st, facts);
        if (checked.ok()) checked = check_what_is_there(list, trust, old.st, facts);
        if (checked.ok()) checked = paused("checked", list);
        if (!checked.ok()) return checked;
        if (facts.found != Found::file) return {};
        bool trusted_change = false;
        Status opened = open_old_list(list, old.file, trusted_change);
        if (opened.ok()) return {};
        if (!trusted_change || look + 1 >= max_attempts) return opened;
    }
}

// The temporary file: beside the list, or, where the folder takes none and
// the list file itself may still be written, in the system's temporary
// folder. Returns 0, or the error that kept it from being beside the list.
int make_temporary(ListFiles& list, std::string_view prefix, RouteFacts& facts) {
    // A list that is no file yet is a new file of the user's from the start,
    // with the rights the system gives one: nothing else to set.
    const mode_t mode = facts.found == Found::file ? 0600 : 0666;
    File& folder = list.temporary.folder();
    const int refused = duplicate(list.folder, folder).ok()
                            ? create_temporary(list, std::string(prefix), mode)
                            : errno;
    facts.beside = refused == 0                            ? Creation::made
                   : refused == EACCES || refused == EPERM   ? Creation::denied
                   : refused == ENOSPC || refused == EDQUOT ? Creation::no_room
                                                            : Creation::failed;
    if (refused == 0) return 0;
    folder.reset();
    if (choose_route(facts) == RouteChoice{}) {
        const std::string elsewhere = system_temporary_prefix();
        facts.elsewhere =
            open_folder(elsewhere, folder).ok() && create_temporary(list, elsewhere) == 0;
    }
    return refused;
}

// The old list's owner, group, mode and attributes, all or none, given to
// the temporary file beside it while it is still empty; whether they could
// be is a fact the route is chosen by.
Status try_keeping_old_owner(ListFiles& list, const OldList& old, RouteFacts& facts) {
    if (facts.beside != Creation::made || facts.found != Found::file) return {};
    TemporaryFile& temporary = list.temporary;
    bool kept = give_old_owner_and_rights(temporary.file().handle(), old.file, old.st, list.name);
    if (!kept && !cannot_be_kept(errno)) return failure();
    facts.attributes_kept = kept;
    if (kept) return {};
    // Offered to the old owner and not kept: a fresh temporary file instead,
    // which nobody else has seen. Another name of the file is replaced by a
    // new file of the user's; one without is copied in place from a file of
    // the user's alone.
    const std::string shown =
        temporary.shown().substr(0, temporary.shown().size() - temporary.name().size());
    if (Status removed = remove_temporary(temporary); !removed.ok()) return removed;
    temporary.file().reset();
    temporary.released();
    const int refused = create_temporary(list, shown, facts.links == 1 ? 0600 : 0666);
    return refused == 0 ? Status{} : failure(refused);
}

// The rights of the temporary file beside the list, once its route is
// chosen and before a byte of it is written: one that is copied in place
// stays the user's alone. A new file, or another name of a file whose
// owner is not kept, was made with a new file's rights (make_temporary,
// try_keeping_old_owner).
Status keep_temporary_private(const ListFiles& list, const RouteFacts& facts, Route route) {
    if (facts.beside != Creation::made || route != Route::in_place) return {};
    const int fd = list.temporary.file().handle();
    drop_inherited_acl(fd);
    return ::fchmod(fd, 0600) == 0 ? Status{} : failure();
}

// The list file itself, open for the copy in place; read as well where it
// may be, so that its old bytes can be kept to put back should a later list
// fail.
Status open_in_place(ListFiles& list) {
    Status opened = paused("opening_list", list);
    if (!opened.ok()) return opened;
    File file;
    bool readable = true;
    opened = open_checked(list, O_RDWR, file);
    if (!opened.ok() && errno == EACCES) {
        file.reset();
        readable = false;
        opened = open_checked(list, O_WRONLY, file);
    }
    if (opened.ok()) list.commit.copy_into(std::move(file), readable);
    return opened;
}

}  // namespace

// The facts, learnt in the order choose_route takes them, each step done
// once, on what the steps before it opened.
Status begin_list(const std::string& target, PendingList& pending, Named named,
                  const Folder* data_folder) {
    ListFiles& list = pending.files();
    list.target = target;
    list.named = named;
    if (names_standard_output(target)) {
        // Closed at the start: nothing goes to the /dev/null in its place.
        if (standard_streams::closed_at_start(STDOUT_FILENO)) return failure(EBADF);
        return begin_output(list);
    }

    auto [prefix, name] = split(target);
    list.name = name.empty() ? "." : std::string(name);
    if (Status opened = open_list_folder(list, prefix, data_folder); !opened.ok()) return opened;
    const trust::FolderTrust trust = trust::trust_of(list.folder.handle());
    if (trust.error != 0) return failure(trust.error);
    if (Status device; named == Named::by_user && !trust.others_may_write &&
                       named_device(list, trust, device))
        return device;

    OldList old;
    RouteFacts facts;
    if (Status checked = check_name(list, trust, old, facts); !checked.ok()) return checked;
    const int refused = make_temporary(list, prefix, facts);
    if (Status kept = try_keeping_old_owner(list, old, facts); !kept.ok()) return kept;
    const RouteChoice choice = choose_route(facts);
    if (choice.refusal != Refusal::none) return refuse(choice.refusal, refused, prefix);
    if (Status made = keep_temporary_private(list, facts, choice.route); !made.ok()) return made;
    if (choice.route == Route::in_place)
        if (Status opened = open_in_place(list); !opened.ok()) return opened;
    list.route = choice.route;
    return {};
}

bool writes_over(const PendingList& pending, const File& file) {
    const ListFiles& list = pending.files();
    FileId read, written;
    if (!identity_of(file, read)) return false;
    if (list.route == Route::output) {
        const File& named = list.commit.destination();
        return identity_of(named.is_open() ? named.handle() : STDOUT_FILENO, written) &&
               same_file(written, read);
    }
    return list.found.anything() && same_file(list.found.id(), read);
}

Status file_size(File& file, std::uint64_t& size) {
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0) return failure();
    size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

Status sync_file(File& file) { return sync(file.handle()); }

Status flush_and_close(File& file) {
    Status synced = sync(file.handle());
    Status closed = close_checked(file);
    if (!synced.ok()) return synced;
    return closed;
}

namespace {

// The name is still what was checked: the same file or link, or nothing.
Status name_unchanged(const ListFiles& list) {
    struct stat st {};
    const bool exists =
        ::fstatat(list.folder.handle(), list.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists == list.found.anything() && (!exists || same_file(id_of(st), list.found.id())))
        return {};
    return Status::failure(replaced_text);
}

Status temporary_replaced(const ListFiles& list, std::string_view more = "") {
    std::string text = "its temporary file " + shown_name(list.temporary.shown()) +
                       " was replaced meanwhile";
    if (!more.empty()) text.append(" (").append(more) += ')';
    return Status::failure(text);
}

// The temporary file's name still holds the temporary file.
Status temporary_unchanged(const ListFiles& list) {
    const TemporaryFile& temporary = list.temporary;
    FileId id;
    if (identity_of(temporary.file(), id) &&
        still_there(temporary.folder().handle(), temporary.name(), id))
        return {};
    return temporary_replaced(list);
}

// Marks the list placed `how`; while exchanged, the old list is at the
// temporary file's name.
void placed(ListFiles& list, ListCommit::Placed how) {
    list.temporary.placed();
    list.commit.placed_as(how, how == ListCommit::Placed::exchanged ? list.temporary.shown()
                                                                    : std::string());
}

// The list's name holds this run's temporary file, or, where no other user
// may move the runner's files, another run's list that has followed it
// there. Where another may, a file of the runner's there may be one they
// put at the temporary file's name.
bool name_holds_the_list(const ListFiles& list) {
    FileId id;
    struct stat now {};
    if (!identity_of(list.temporary.file(), id) ||
        ::fstatat(list.folder.handle(), list.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (same_file(id_of(now), id)) return true;
    const trust::FolderTrust trust = trust::trust_of(list.folder.handle());
    return trust.error == 0 && !trust.others_may_rename && trust::is_trusted_change(now);
}

// Whether the rename `how` (RENAME_NOREPLACE or RENAME_EXCHANGE) put this
// run's temporary file at the list's name: in a folder others may write,
// another user may put a file of theirs at the temporary file's name after
// the last look at it. What came in instead goes back where it came from,
// exchanged back, or moved back while that name is free, and the list is
// not placed. An exchange that cannot go back leaves the old list at the
// temporary file's name, for the take-back to put back or tell.
Status came_in_as_the_list(ListFiles& list, unsigned how) {
    if (name_holds_the_list(list)) return {};
    const int dir = list.folder.handle();
    const char* temporary = list.temporary.name().c_str();
    const char* name = list.name.c_str();
    if (how == RENAME_EXCHANGE) {
        if (::renameat2(dir, temporary, dir, name, RENAME_EXCHANGE) != 0)
            placed(list, ListCommit::Placed::exchanged);
        return temporary_replaced(list);
    }
    if (::renameat2(dir, name, dir, temporary, RENAME_NOREPLACE) == 0) return temporary_replaced(list);
    return temporary_replaced(list, shown_name(list.target) + " holds what was put at its name");
}

// What the list's name may hold when the list takes its place: the file or
// link checked, or a change the rule trusts in its stead (another run's
// list, whose rename this one's follows).
bool may_replace(const ListFiles& list, const struct stat& st) {
    return same_file(id_of(st), list.found.id()) || trust::is_trusted_change(st);
}

// After an exchange, what went out of the name (now at the temporary
// file's) must be what may be replaced: it is held, to be removed once all
// are in place; else it goes back, and the list is not placed.
Status keep_what_went_out(ListFiles& list) {
    const int dir = list.folder.handle();
    const TemporaryFile& temporary = list.temporary;
    File out;
    struct stat gone {};
    Status looked = open_as_it_is(dir, temporary.name(), out, gone);
    if (looked.ok() && may_replace(list, gone)) {
        list.found.found(std::move(out), id_of(gone));
        return {};
    }
    // What could not even be looked at is told by the system's reason.
    if (looked.ok()) looked = Status::failure(replaced_text);
    if (::renameat2(dir, temporary.name().c_str(), dir, list.name.c_str(), RENAME_EXCHANGE) == 0)
        list.commit.placed_as(ListCommit::Placed::not_yet);
    return looked;
}


}  // namespace

// Swapped with what is at the name, whose name the temporary file's
// becomes, or moved to a name that must still be free. Where the file
// system can do neither, it is renamed for good, after one more look at
// the name.
Status put_in_place(ListFiles& list) {
    Status ready = paused("renaming", list);
    if (ready.ok()) ready = temporary_unchanged(list);
    if (!ready.ok()) return ready;
    const int dir = list.folder.handle();
    const char* temporary = list.temporary.name().c_str();
    const char* name = list.name.c_str();
    // Another run may take or free the name between the look and the
    // rename: each try looks again. A name that is free at the look but
    // taken at the rename (EEXIST), or taken at the look but gone at the
    // exchange (ENOENT), is looked at once more.
    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        struct stat now {};
        const bool taken = ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (!taken && errno != ENOENT) return failure();
        if (taken && !may_replace(list, now)) return Status::failure(replaced_text);
        // Between the look and the rename, where another may take the name.
        if (Status fault = paused("placing", list); !fault.ok()) return fault;
        if (!taken) {
            if (::renameat2(dir, temporary, dir, name, RENAME_NOREPLACE) == 0) {
                Status ours = came_in_as_the_list(list, RENAME_NOREPLACE);
                if (ours.ok()) placed(list, ListCommit::Placed::renamed_new);
                return ours;
            }
            if (errno == EEXIST) continue;
            break;
        }
        if (::renameat2(dir, temporary, dir, name, RENAME_EXCHANGE) == 0) {
            if (Status ours = came_in_as_the_list(list, RENAME_EXCHANGE); !ours.ok()) return ours;
            placed(list, ListCommit::Placed::exchanged);
            Status kept = keep_what_went_out(list);
            if (!kept.ok() && list.commit.placed() == ListCommit::Placed::not_yet)
                list.temporary.taken_back();
            return kept;
        }
        if (errno == ENOENT) continue;
        break;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return failure();
    struct stat now {};
    const bool there = ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (there ? !may_replace(list, now) : errno != ENOENT) return Status::failure(replaced_text);
    if (::renameat(dir, temporary, dir, name) != 0) return failure();
    // Onto a free name it can still be taken back, as a list moved there.
    // What came in instead, for good, is only told.
    if (!name_holds_the_list(list))
        return temporary_replaced(list, shown_name(list.target) + " holds what was put at its name");
    placed(list, there ? ListCommit::Placed::for_good : ListCommit::Placed::renamed_new);
    return {};
}

namespace {

// A list that had no old one is removed from its name while that still
// holds the very file this run holds open (its freed temporary name is
// never used again).
Status remove_new_list(ListFiles& list) {
    FileId id;
    if (!identity_of(list.temporary.file(), id)) return failure();
    if (Status removed = remove_if_there(list.folder.handle(), list.name, id, Gone::done);
        !removed.ok())
        return removed;
    list.commit.placed_as(ListCommit::Placed::not_yet);
    // Nothing of the run's is at its temporary name: anyone's to take.
    list.temporary.released();
    return {};
}

// An old list swapped out is swapped back while its temporary name still
// holds it and the list's name the new list, and what comes back is checked
// to be the old list.
Status swap_old_list_back(ListFiles& list) {
    const int dir = list.folder.handle();
    const char* temporary = list.temporary.name().c_str();
    const char* name = list.name.c_str();
    FileId id;
    struct stat st {};
    if (!identity_of(list.temporary.file(), id)) return failure();
    const bool old_there = ::fstatat(dir, temporary, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!old_there && errno != ENOENT) return failure();
    if (!old_there || !same_file(id_of(st), list.found.id())) {
        // The old list is out of the run's reach: the new one stays.
        list.commit.placed_as(ListCommit::Placed::for_good);
        return own_failure("the old list was moved or replaced meanwhile");
    }
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failure();
    if (!same_file(id_of(st), id)) return own_failure(moved_text);
    if (Status fault = paused("taking_back", list); !fault.ok()) return fault;
    if (::renameat2(dir, temporary, dir, name, RENAME_EXCHANGE) != 0) return failure();
    if (!still_there(dir, list.name, list.found.id())) {
        // Not the old list: swapped again, the new list stays at the name.
        if (::renameat2(dir, temporary, dir, name, RENAME_EXCHANGE) == 0)
            list.commit.placed_as(ListCommit::Placed::for_good);
        return own_failure("the old list was moved or replaced meanwhile");
    }
    list.commit.placed_as(ListCommit::Placed::not_yet);
    list.temporary.taken_back();
    return {};
}

}  // namespace

// Never through a name another user could take meanwhile.
Status take_back(ListFiles& list) {
    switch (list.commit.placed()) {
    case ListCommit::Placed::not_yet: return {};
    case ListCommit::Placed::for_good: return own_failure("this file system cannot swap two names");
    case ListCommit::Placed::renamed_new: return remove_new_list(list);
    case ListCommit::Placed::exchanged: break;
    }
    return swap_old_list_back(list);
}

// The temporary file's name now holds the old list: removed where it still
// does; one that cannot be looked at or removed is said. Then the folder is
// flushed, so that the new names survive a power cut.
void finish_placing(ListFiles& list) {
    if (list.commit.placed() == ListCommit::Placed::exchanged) {
        Status removed = paused("removing_old", list);
        if (removed.ok())
            removed = remove_if_there(list.folder.handle(), list.temporary.name(), list.found.id(),
                                      Gone::done);
        if (!removed.ok())
            list.commit.note_left_behind(cannot_remove(
                list.commit.old_list_at(), removed.why(),
                removed.why() == moved_text ? is_written(list.target) : holds_old_list(list.target)));
    }
    if (int code = sync_folder(list.folder, list.name); code != 0)
        list.commit.note_left_behind(
            cannot_flush(list.target, code, list.target, "may not outlast a power cut"));
}

// A name that no longer holds the temporary file (moved away by another
// user, something else put there) is not removed, and the file is reported
// as left.
void remove_after_copy(ListFiles& list) {
    TemporaryFile& temporary = list.temporary;
    Status removed = paused("removing", list);
    FileId id;
    if (removed.ok() && !identity_of(temporary.file(), id)) removed = failure();
    if (removed.ok())
        removed = remove_if_there(temporary.folder().handle(), temporary.name(), id, Gone::moved);
    if (removed.ok()) {
        // The list itself was flushed; the temporary file's removal is not
        // yet, and would come back with a power cut.
        if (int code = sync_folder(temporary.folder(), list.name); code != 0)
            list.commit.note_left_behind(cannot_flush(temporary.shown(), code, list.target,
                                                      "its removed temporary file may come back "
                                                      "after a power cut"));
        return;
    }
    list.commit.note_left_behind(
        cannot_remove(temporary.shown(), removed.why(), is_written(list.target)));
}

// Where the file system cannot set room aside, the copy goes on without.
Status reserve(File& file, std::uint64_t size) {
    if (size == 0) return {};
    const int result = retried(
        [&] { return ::fallocate(file.handle(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)); });
    bool room_or_no_way = result == 0 || (errno != ENOSPC && errno != EDQUOT && errno != EFBIG);
    return room_or_no_way ? Status{} : failure();
}

Status may_copy_in_place(ListFiles& list) {
    Status may = paused("copying_in_place", list);
    if (may.ok()) may = name_unchanged(list);
    return may;
}

Status try_lock(File& file, bool& busy) {
    busy = false;
    const int result = retried([&] { return ::flock(file.handle(), LOCK_EX | LOCK_NB); });
    if (result == 0) return {};
    busy = errno == EWOULDBLOCK;
    return busy || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL ? Status{}
                                                                           : failure();
}

void wait_a_moment() {
    timespec moment{0, 20'000'000};
    ::nanosleep(&moment, nullptr);
}

Native standard_output() { return STDOUT_FILENO; }

Status remove_temporary(TemporaryFile& temporary) {
    FileId id;
    if (!temporary.file().is_open()) return {};
    if (!identity_of(temporary.file(), id)) return failure();
    return remove_if_there(temporary.folder().handle(), temporary.name(), id, Gone::done);
}


}  // namespace listitem::files
