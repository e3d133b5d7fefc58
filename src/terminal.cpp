// Whether the terminal on standard output can be cleared, from the compiled
// terminfo entry of TERM: read, never run, and only from a plain file.
#include "terminal.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace listitem::terminal {

namespace {

// clear_screen is the sixth string capability of every compiled entry.
constexpr std::size_t clear_screen = 5;
// Legacy entries hold 16-bit numbers, extended ones 32-bit.
constexpr unsigned legacy_magic = 0432;
constexpr unsigned wide_numbers_magic = 01036;

// The folders searched for an entry, in order.
std::vector<std::string> database_folders() {
    std::vector<std::string> folders;
    if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0')
        folders.emplace_back(own);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        folders.push_back(std::string(home) + "/.terminfo");
    if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr) {
        // An empty member is the system's own folder.
        std::string_view rest = list;
        for (;;) {
            const std::size_t end = rest.find(':');
            const std::string_view folder = rest.substr(0, end);
            folders.emplace_back(folder.empty() ? "/usr/share/terminfo" : folder);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
        folders.emplace_back(system);
    return folders;
}

// The first bytes of the file at `path`, if it is a plain file; a FIFO or
// device put there is not waited on. Nothing where there is none.
bool read_head(const std::string& path, std::string& head) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (plain) {
        head.assign(4096, '\0');  // the header and the string offsets come first
        ssize_t got = ::read(fd, head.data(), head.size());
        head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    ::close(fd);
    return plain;
}

}  // namespace

bool entry_can_clear(std::string_view entry) {
    auto unit = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(entry[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(entry[at + 1])) << 8;
    };
    constexpr std::size_t header = 12;
    if (entry.size() < header) return false;
    const unsigned magic = unit(0);
    if (magic != legacy_magic && magic != wide_numbers_magic) return false;
    const std::size_t names = unit(2), booleans = unit(4), numbers = unit(6), strings = unit(8);
    if (clear_screen >= strings) return false;
    std::size_t at = header + names + booleans;
    at += at % 2;  // the numbers start at an even place
    at += numbers * (magic == legacy_magic ? 2 : 4) + 2 * clear_screen;
    // An offset of -1 (absent) or -2 (cancelled) says there is none.
    return at + 2 <= entry.size() && unit(at) < 0x8000;
}

bool can_clear() {
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') return false;
    const std::string name = term;
    if (name.find('/') != std::string::npos || name == "." || name == "..") return false;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    std::string head;
    for (const std::string& folder : database_folders()) {
        // The first entry found is the one used, as curses uses it.
        for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
            std::string path = folder;
            path.append("/").append(sub).append("/").append(name);
            if (read_head(path, head)) return entry_can_clear(head);
        }
    }
    return false;
}

}  // namespace listitem::terminal
