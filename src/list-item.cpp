// list-item: asks for an item kind and grade, then writes the matching items
// of itemdata.txt to that kind's list file.

#include <climits>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "extract.h"
#include "files.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using listitem::Selection;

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
    if (isatty(STDOUT_FILENO) == 0) return;
    // Home, clear the screen, and clear the scroll-back too.
    prompt("\x1b[H\x1b[2J\x1b[3J");
#endif
}

Selection ask_selection() {
    put_lines({"!!Itemdata.txt!! (save as ANSI before go on) -> Zorl <-", ""});
    for (const listitem::Kind& kind : listitem::kinds) put_lines({kind.menu_line});
    put_lines({""});
    prompt("Sort: ");

    Selection selection;
    selection.kind = listitem::kind_for_answer(read_number());
    if (selection.kind && selection.kind->asks_grade) {
        put_lines({"", "!!Grade!!", "", "All: 0", "No-grade 1", "D-grade: 2",
                   "C-grade: 3", "B-grade: 4", "A-grade: 5", "S-grade: 6", ""});
        prompt("Grade: ");
        // Used as read: a grade outside the menu simply matches no line.
        selection.grade_filter = read_number();
    }
    return selection;
}

}  // namespace

int main() {
    listitem::files::install_interrupt_cleanup();
    Selection selection = ask_selection();
    auto failure = listitem::run_extraction(selection);

    clear_console();
    if (failure) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        std::fflush(stderr);
    } else {
        prompt("- DONE -");
    }
    // Wait for Enter, taking the whole line so none of it reaches the shell.
    skip_rest_of_line();
    return failure ? 1 : 0;
}
