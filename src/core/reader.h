// Reads an appointment export into the record list. The field readers work
// on a cursor into the current line and move it past what they consume; a
// punctuation fault is reported with the line and ends the run.
#pragma once

#include "core/record_list.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Reports that `ch` was expected at p, showing the text from `context` with
// a marker at p, and ends the run.
[[noreturn]] void syntax_error(const char* context, const char* p, char ch, std::string_view msg);

// Returns when *p == ch; otherwise a syntax error.
inline void check_syntax(const char* context, const char* p, char ch, std::string_view msg)
{
    if (*p != ch)
        syntax_error(context, p, ch, msg);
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
std::int16_t get_time(const char*& p);
// A quoted text with backslash escapes, decoded into `out`, which has room
// for the field; its length. The text is NUL-terminated. The line may be
// read up to 64 bytes past the field's end, as the loader's line can.
std::size_t get_text(const char*& p, char* out);

// Called for each record as it is read, in input order, with the number of
// the line it came from (counting from 1) and its date as read; it may end
// the run, as a syntax error does.
using RecordCheck = void (*)(RECORD r, std::uint64_t line, const DateRead& date);

// What one loader works with: the store its records go to, the check of
// each, and the buffers the field readers read a line from (CRs dropped,
// NUL-terminated, with room for the kernels to read past its end) and
// decode its two texts into. Loaders on threads of their own each have one.
struct Loader {
    Loader(RecordStore* into, RecordCheck each, bool fast) : store(into), check(each), fast_path(fast) {}
    RecordStore* store;
    RecordCheck check;
    bool fast_path;
    RECORD oldest = nullptr;  // the first record it made: the tail of its list
    char line[1024 + 64];
    char note[1024];
    char flag[1024];
};

// Loads the lines of [begin, end) into the loader's store, the first of
// them numbered `first_line`. A line's bytes may be decoded and rewritten
// in place, and read up to 64 bytes past its end.
void load_lines(Loader& loader, char* begin, const char* end, std::uint64_t first_line);

// Reads every line of fin into the list, in parts where it is large
// (core/parts.h), then closes fin. Lines of the
// usual shape are read where they lie in memory, and every other line by
// the field readers above, which give every diagnostic; `fast_path` false
// reads every line by them, which gives the same records.
void load_new_records(RecordCheck check = nullptr, bool fast_path = true);
