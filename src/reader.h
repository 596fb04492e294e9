// Reads an appointment export into the record list. The field readers work
// on a cursor into the current line and move it past what they consume; a
// punctuation fault is reported with the line and ends the run.
#pragma once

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

// A bare YYYYMMDD date; numbers that are missing leave their field as it is.
void get_date(const char*& p, std::uint8_t& y, std::uint8_t& m, std::uint8_t& d);
// A quoted "H:MM" time, in minutes.
std::int16_t get_time(const char*& p);
// A quoted text with backslash escapes, into a new string.
void get_text(const char*& p, const char*& str);

// Reads every line of fin into the list, then closes fin.
void load_new_records();
