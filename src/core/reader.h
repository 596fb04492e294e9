// Reads an appointment export into the record list. The field readers work
// on a cursor into the current line and move it past what they consume; a
// punctuation fault comes back as a value that shows the line.
#pragma once

#include "core/record_list.h"
#include "io/messages.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The fault that `ch` was expected at p, showing the text from `context`
// with a marker at p.
Fault syntax_error(const char* context, const char* p, char ch, std::string_view msg);

// No fault when *p == ch; otherwise a syntax error.
inline Fault check_syntax(const char* context, const char* p, char ch, std::string_view msg)
{
    if (*p != ch)
        return syntax_error(context, p, ch, msg);
    return {};
}

// What a line's date held, before it was stored modulo 256: its numbers,
// of which `found` were there.
struct DateRead {
    std::int16_t year, month, day;
    int found;
};

// A bare YYYYMMDD date; numbers that are missing leave their field as it is.
DateRead get_date(const char*& p, std::uint8_t& y, std::uint8_t& m, std::uint8_t& d);
// A quoted "H:MM" time, in minutes.
Fault get_time(const char*& p, std::int16_t& minutes);
// A quoted text with backslash escapes, decoded into `out`, which has room
// for the field, and its length. The text is NUL-terminated. The line may
// be read up to 64 bytes past the field's end, as the loader's line can.
Fault get_text(const char*& p, char* out, std::size_t& len);

// One line of text held in memory, from p up to `end`, as a DOS program
// reads it: every CR dropped, at most size - 1 bytes, up to and including a
// line break, NUL-terminated in buf; p moves past what was read, CRs
// included. False when nothing is left.
bool read_line(const char*& p, const char* end, char* buf, int size);

// Called for each record as it is read, in input order, with the number of
// the line it came from (counting from 1) and its date as read; a fault it
// gives stops the loading, as a syntax error does.
using RecordCheck = Fault (*)(RECORD r, std::uint64_t line, const DateRead& date);

// What one loader works with: the store its records go to, the check of
// each, and the buffers the field readers read a line from (CRs dropped,
// NUL-terminated, with room for the kernels to read past its end) and
// decode its two texts into. Loaders on threads of their own each have one.
// With `faults`, a faulty line does not stop the loading: its fault is
// kept there, in input order, one a line, and the line is left out, as if
// it were not in the export. A file whose first appointment line begins
// with no date still stops it: it is no export.
struct Loader {
    Loader(RecordStore* into, RecordCheck each, bool fast, std::vector<Fault>* kept = nullptr)
        : store(into), check(each), fast_path(fast), faults(kept)
    {
    }
    RecordStore* store;
    RecordCheck check;
    bool fast_path;
    std::vector<Fault>* faults;
    RECORD oldest = nullptr;  // the first record it kept: the tail of its list
    // The line of the newest record it made and how many records that line
    // gave (a line cut at the length limit gives one a cut), so that all of
    // a faulty line's are left out; and the last faulty line.
    std::uint64_t newest_line = 0;
    std::size_t newest_line_records = 0;
    std::uint64_t faulty_line = 0;
    char line[1024 + 64];
    char note[1024];
    char flag[1024];
};

// The byte-order mark that an editor may put before a UTF-8 file's first
// line.
inline constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

// How far past a line's end the loader may read: what the text kernels
// read past the flag, or the fixed places where a line of the usual shape
// holds its date and times, when the line is shorter.
inline constexpr std::size_t line_overread = 72;

// Loads the lines of [begin, end) into the loader's store, the first of
// them numbered `first_line`, up to the first faulty line (or past every
// one, where the loader keeps their faults). A line's bytes
// may be decoded and rewritten in place, and read up to line_overread
// bytes past its end.
Fault load_lines(Loader& loader, char* begin, const char* end, std::uint64_t first_line);
