// list-item: asks for an item kind and grade, then writes the matching items
// of itemdata.txt to that kind's list file; or does what the command line
// asks without any questions.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "extract.h"
#include "files.h"
#include "shown_name.h"
#include "standard_streams.h"

#ifdef _WIN32
#include "win32.h"
#include <shellapi.h>
#else
#include <poll.h>
#include <unistd.h>

#include "terminal.h"
#endif

namespace {

using listitem::Grade;
using listitem::ListRequest;
namespace cli = listitem::cli;

void put(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Each line is followed by a line feed, and shown at once.
void put_lines(std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) {
        put(line);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

void prompt(std::string_view text) {
    put(text);
    std::fflush(stdout);
}

// Throws away what is left of the input line, its line feed included.
void skip_rest_of_line() {
    int c;
    do c = std::getchar();
    while (c != '\n' && c != EOF);
}

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a decimal integer the way a formatted read does: white space and
// empty lines are skipped, then an optional sign and digits. No number, or
// one outside the 32-bit signed range, gives 0. The rest of the line is
// always thrown away so the next read starts on a fresh line.
int read_number() {
    int c;
    do c = std::getchar();
    while (is_space(c));

    bool negative = c == '-';
    if (c == '+' || c == '-') c = std::getchar();

    long long magnitude = 0;
    bool any_digit = false;
    bool too_big = false;
    for (; c >= '0' && c <= '9'; c = std::getchar()) {
        any_digit = true;
        if (!too_big) {
            magnitude = magnitude * 10 + (c - '0');
            too_big = magnitude > static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (c != '\n' && c != EOF) skip_rest_of_line();

    if (!any_digit || too_big) return 0;
    long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) return 0;
    return static_cast<int>(value);
}

// Empties the console window and homes the cursor. Output that is not a
// console gets nothing, so a redirected transcript holds only the dialogue.
void clear_console() {
    std::fflush(stdout);
#ifdef _WIN32
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) return;
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    COORD home{0, 0};
    DWORD done = 0;
    FillConsoleOutputCharacterA(out, ' ', cells, home, &done);
    FillConsoleOutputAttribute(out, info.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(out, home);
#else
    // A terminal that cannot be cleared (TERM=dumb, unset, or unknown) gets
    // nothing, as `clear` gives it nothing.
    if (isatty(STDOUT_FILENO) == 0 || !listitem::terminal::can_clear()) return;
    // Home, clear the screen, and clear the scroll-back too.
    prompt("\x1b[H\x1b[2J\x1b[3J");
#endif
}

// The list the menus ask for beside `input`, or none for an answer that
// names no kind.
std::vector<ListRequest> ask_list(const std::string& input) {
    put_lines({"!!Itemdata.txt!! (save as ANSI before go on) -> Zorl <-", ""});
    for (const listitem::Kind& kind : listitem::kinds) put_lines({kind.menu_line});
    put_lines({""});
    prompt("Sort: ");

    const listitem::Kind* kind = listitem::kind_for_answer(read_number());
    if (!kind) return {};
    ListRequest list{kind, Grade::all, listitem::list_path_beside(input, *kind), true};
    if (kind->asks_grade) {
        put_lines({"", "!!Grade!!", "", "All: 0", "No-grade 1", "D-grade: 2",
                   "C-grade: 3", "B-grade: 4", "A-grade: 5", "S-grade: 6", ""});
        prompt("Grade: ");
        // Used as read: a grade outside the menu simply matches no line.
        list.grade = static_cast<Grade>(read_number());
    }
    return {list};
}

#ifdef _WIN32
using listitem::win32::to_utf8;
using listitem::win32::to_wide;
#endif

// The words after the program name, as UTF-8. Windows hands `main` the
// arguments in the ANSI code page, which cannot hold every file name, so
// there they are taken from the wide command line instead.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> words;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return words;
    for (int i = 1; i < count; ++i) words.push_back(to_utf8(wide[i]));
    LocalFree(static_cast<void*>(wide));
    return words;
#else
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
}

// Writes a UTF-8 message to standard error. A Windows console shows text
// in its own code page, so there it gets UTF-16 through the console API;
// a redirected standard error gets the UTF-8 bytes.
void put_error(std::string_view text) {
#ifdef _WIN32
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode)) {
        std::fflush(stderr);
        std::wstring wide = to_wide(text);
        DWORD written = 0;
        WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The one place an error or usage message is printed. Runs from the
// command line name the program first, as command-line tools do; the
// dialogue's messages keep their own texts.
void report(cli::Mode mode, std::string_view text, std::string_view more = "") {
    const std::string_view name = mode == cli::Mode::dialogue ? "" : "list-item: ";
    std::string message;
    // A run may have several things to say, a line each, and each names the program.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        message.append(name).append(text.substr(start, end - start)) += '\n';
        start = end + 1;
    }
    put_error(message.append(more));
}

// Whether whoever read standard output has gone (`list-item -o - | head`),
// asked right after a run that failed: then the list could not reach it,
// and saying so would only be noise.
bool reader_gone() {
#ifdef _WIN32
    // A pipe cannot be asked whether its reader is there without writing to
    // it, so this is the error the failed write left, the run's last one.
    DWORD error = GetLastError();
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_PIPE &&
           (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
            error == ERROR_PIPE_NOT_CONNECTED);
#else
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
#endif
}

// What to do where the data file has no folder for its lists, in each
// mode's means: -k names the list; the dialogue has no options.
const char* const no_folder_remedy = ": name the list with -o";
#ifdef _WIN32
const char* const dialogue_no_folder_remedy = ": the data file must be a plain file";
#else
const char* const dialogue_no_folder_remedy = ": the data file must be a plain file or a named pipe";
#endif

// -k: no questions, no clearing, no end screen, and standard input is never read.
int run_script(const cli::Command& command) {
    // "-o -" is the file layer's: nothing reaches standard output unless the whole run succeeds.
    listitem::RunResult run =
        listitem::run_extraction(command.input.value_or(listitem::item_data_file), command.lists);
    if (!run.status.ok()) {
        // A reader that went away took what it wanted: no message, as other
        // filters give none, but not status 0 either, since the list did
        // not all arrive.
        bool gone = reader_gone();
        bool to_reader = command.lists.size() == 1 &&
                         command.lists[0].path == listitem::standard_stream &&
                         run.status.why().starts_with("cannot write standard output: ");
        if (!to_reader || !gone)
            report(command.mode, run.status.why() + (run.no_folder_for_lists ? no_folder_remedy : ""));
        return 1;
    }
    if (command.verbose) {
        // Standard input and output by name, as in the messages.
        using listitem::shown_file;
        const std::string input = command.input.value_or(listitem::item_data_file);
        const std::optional<listitem::utf16::ByteOrder>& order = run.unmarked.order;
        if (order)
            put_error(shown_file(input, "standard input") + ": no byte-order mark, read as UTF-16 " +
                      (*order == listitem::utf16::ByteOrder::little ? "LE\n" : "BE\n"));
        else if (run.unmarked.stray_nul)
            put_error(shown_file(input, "standard input") +
                      ": no byte-order mark, read as 8-bit: its NUL bytes are not UTF-16's\n");
        for (const listitem::WrittenList& list : run.lists)
            put_error(shown_file(list.request.path, "standard output") + ": " +
                      std::to_string(list.entries) + (list.entries == 1 ? " entry\n" : " entries\n"));
    }
    return 0;
}

// The menus, then the list beside the data file, the end screen and the wait.
int run_dialogue(const std::string& input) {
    const std::vector<ListRequest> lists = ask_list(input);
    listitem::RunResult run = listitem::run_extraction(input, lists);

    clear_console();
    if (!run.status.ok()) {
        // A window opened by a double click shows no prompt of its own;
        // one that an interrupt already ends waits for nothing.
        report(cli::Mode::dialogue,
               run.status.why() + (run.no_folder_for_lists ? dialogue_no_folder_remedy : ""),
               listitem::files::interrupt_pending() ? "" : "Press Enter to close.\n");
    } else {
        prompt("- DONE -");
    }
    // Wait for Enter, taking the whole line so none of it reaches the shell.
    // After a commit that failed, an interrupt (one held over the commit
    // too) ends the wait, and the run with its status 1.
    listitem::files::wait_unless_interrupted(skip_rest_of_line);
    return run.status.ok() ? 0 : 1;
}

// The help or the version on standard output. One that cannot be written
// says why, as a list sent there does; a reader that went away gets no
// word, but status 1 all the same. Closed at the start, it stays closed:
// the /dev/null holding its number takes nothing.
int show(cli::Mode mode, std::string_view text) {
    if (listitem::standard_streams::closed_at_start(1)) {  // standard output's number
        report(mode, std::string("cannot write standard output: ") + std::strerror(EBADF));
        return 1;
    }
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    int code = errno;
    if (std::fflush(stdout) == 0 && written) return 0;
    if (written) code = errno;
    if (!reader_gone())
        report(mode, std::string("cannot write standard output: ") + std::strerror(code));
    return 1;
}

int run_command(const cli::Command& command) {
    switch (command.mode) {
        case cli::Mode::help:
            return show(command.mode, cli::help_text());
        case cli::Mode::version:
            return show(command.mode, cli::version_text());
        case cli::Mode::usage_error:
            report(command.mode, command.message, std::string(cli::usage_hint) + "\n");
            return 2;
        case cli::Mode::script:
            return run_script(command);
        case cli::Mode::dialogue:
            break;
    }
    return run_dialogue(command.input.value_or(listitem::item_data_file));
}

}  // namespace

int main(int argc, char** argv) {
    // Before any file is opened, so that none takes a closed one's number.
    listitem::standard_streams::open_closed();
    listitem::files::install_interrupt_cleanup();
    cli::Mode mode = cli::Mode::dialogue;
    try {
        cli::Command command = cli::parse(arguments(argc, argv), listitem::files::is_folder);
        mode = command.mode;
        return run_command(command);
    } catch (const std::bad_alloc&) {
        // Said without asking for memory; the lists are as they were, their
        // temporary files gone with the run's stack.
        std::fputs(mode == cli::Mode::dialogue ? "out of memory\n" : "list-item: out of memory\n",
                   stderr);
        return 1;
    } catch (const std::exception& error) {
        report(mode, error.what());
        return 1;
    }
}
