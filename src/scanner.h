// The streaming line scan: the item data goes through in windows of any
// size, with the little a line needs carried from one window to the next,
// and entries go out to their lists as they are found. No line is ever
// held whole, so memory stays the same whatever the lines are like.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "items.h"
#include "list_writer.h"
#include "scan.h"
#include "status.h"

namespace listitem {

struct LineScanner {
    // The most bytes one call to take_window() takes.
    static constexpr std::size_t window = std::size_t{64} * 1024;

    // How a window's line feeds are found: marked by the kernel, searched
    // for, or whichever the lines of the window before make faster. Each
    // gives the same lists.
    enum class FeedsBy { density, marker, search };

    // One list as the scan fills it: what it asks for and the writer its
    // entries go to, which counts them; both outlive the scanner.
    struct List {
        const ListRequest* request;
        ListWriter* writer;
    };

    // At most one list per kind. `marker` marks the line feeds.
    LineScanner(std::vector<List> lists, scan::Marker marker, FeedsBy feeds_by = FeedsBy::density);

    // Scans the next `n` bytes of the input (n <= window). The reach_before
    // bytes before `s` must be the input bytes before these (anything at
    // the start), and reach_after bytes after the last must be readable.
    // Returns false when a list cannot be written: `failed` names it and
    // `failure` says why.
    bool take_window(const char* s, std::size_t n);
    // At the end of the input: ends the last line, when no line feed ends it.
    bool end_input();

    // A part of the input, from a line's start, can be scanned on its own
    // from its first line whose own first key sets a grade: the lines from
    // there on are listed alike whatever the grade before them. Of `n` bytes
    // (the reach around them readable, as for take_window), the offset of
    // that line's start (0 when no list keeps one grade), or none when no
    // whole line there sets one.
    std::optional<std::size_t> independent_from(const char* s, std::size_t n) const;
    const std::vector<List>& lists() const { return lists_; }
    // A scanner for a later part of the same input: `lists` are first's
    // requests, in the same order, each with a writer of its own.
    LineScanner(const LineScanner& first, std::vector<List> lists);
    // Appends what the scanner of the part after this one's (which began
    // where this one ended, at a line's start) listed, and goes on with the
    // grade it ended with. Returns false when a list cannot be written.
    bool take_part(LineScanner& part);
    // Back to before the first window: every list cut to nothing, failures
    // forgotten. Returns false when a list cannot be cut (`failed` says which).
    bool start_over();

    ListWriter* failed = nullptr;  // the writer of the list that failed
    Status failure;
    // Notes that `writer`'s list cannot be written, and why; returns false.
    bool note_failure(ListWriter& writer, Status why);

    // What a line carries from one window to the next.
    struct CarriedLine {
        std::uint64_t length = 0;    // bytes so far, a carriage return included
        char code[2] = {};           // its kind code, so far
        bool last_cr = false;        // its last byte so far is a carriage return
        bool key_seen = false;       // its first grade key is found
        bool value_next = false;     // ... and the key's value letter comes next
        int list = -1;               // the list its entry goes to
        bool awaits_grade = false;   // the entry waits for the line's grade
        bool closed = false;         // the entry has its "]"
        bool held_cr = false;        // a carriage return after the entry so far, unwritten
        std::uint64_t entry_at = 0;  // where the entry starts in its list
    };

private:
    std::vector<List> lists_;
    // Each list's kind code as one number and its grade, for the hot loop.
    std::array<std::uint16_t, kinds.size()> codes_{};
    std::array<Grade, kinds.size()> filters_{};
    scan::Marker marker_;
    FeedsBy feeds_by_;
    bool long_lines_ = false;  // the window before had long lines
    scan::KeyFinder find_key_;
    bool want_keys_ = false;
    Grade grade_ = Grade::all;
    CarriedLine carried_;  // the line the last window ended inside (length 0: none)
    std::unique_ptr<std::uint64_t[]> feeds_;  // the window's line feeds

    struct Window;  // one window's whole lines, as take_window takes them

    void set_grade_from(char letter);
    Grade grade_after(const char* s, const std::uint64_t* feeds, std::size_t from, std::size_t to,
                      Grade grade) const;
    // Room for `bytes` in each list's buffer; false when a list cannot be written.
    bool make_room(std::size_t bytes);
    void take_carried_piece(const char* s, std::size_t from, std::size_t to, bool ends);
    void take_kind_code(const char* s, std::size_t from, std::size_t to);
    void look_for_key(const char* s, std::size_t from, std::size_t to, bool ends);
    void put_entry_piece(const char* s, std::size_t from, std::size_t to, bool ends);
    void end_carried_line(bool by_feed);
    // Takes the carried line's entry back out of its list: its grade is not
    // the list's.
    void drop_entry();
};

}  // namespace listitem
