// Writes the record list to fout as an iCalendar file (RFC 5545): one
// VEVENT an appointment, in input order.
#pragma once

#include "core/reader.h"
#include "core/record_list.h"
#include "ics/siphash.h"

#include <cstdint>
#include <string>
#include <string_view>

// How the export's texts are encoded. `detect`: UTF-8 when every text is
// valid UTF-8, else code page 437.
enum class CodePage { detect, cp437, cp850, cp1252, utf8 };

// Ends the run with a message naming the line when a calendar cannot hold
// the appointment: a date that is not a calendar date or lies outside the
// years a record holds, or a negative time.
void check_event(RECORD r, std::uint64_t line, const DateRead& date);

// Writes every record, then closes fout; `stamp` (seconds since 1970 UTC)
// is every event's DTSTAMP. The list is in input order afterwards.
void write_calendar(CodePage code_page, std::int64_t stamp);

// The hash an appointment's UID shows: of its date, times, alarm and
// note, the same for the same appointment in any export.
Hash128 appointment_hash(RECORD r);

// The character a byte stands for in an 8-bit code page.
char32_t code_point(CodePage code_page, unsigned char byte);
// Whether the bytes are UTF-8: no overlong forms, no surrogates, nothing
// past U+10FFFF. This and text_value may read 64 bytes past the bytes'
// end, as every note can be.
bool is_utf8(std::string_view bytes);
// A TEXT value of the bytes as UTF-8: backslash, semicolon and comma
// escaped; CR, LF and CR LF as the one line break \n; any other control
// character but the tab, and any byte that is no character, as U+FFFD.
std::string text_value(std::string_view bytes, CodePage code_page);
// A content line folded at 75 octets, never inside a UTF-8 sequence, each
// piece ended by CR LF.
std::string folded(std::string_view line);
