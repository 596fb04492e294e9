// What the tests hold plovex-ics to: an iCalendar file as a real parser
// reads it, and the C library's own code page conversion.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct Alarm {
    std::string action, description, trigger;
    bool operator==(const Alarm&) const = default;
};

// Each property's value as the parser gives it back; "" where it is absent.
struct Event {
    std::string uid, dtstamp, dtstart, dtend, duration, summary, description, location;
    std::optional<Alarm> alarm;
    bool floating = true;  // DTSTART and DTEND carry no time zone
};

struct Calendar {
    std::string version, prodid, calscale;
    std::vector<Event> events;
    int errors = 0;  // what the parser and its RFC 5545 checks found
};

// Why no parser can be used here, if none can.
std::optional<std::string> no_calendar_parser();
// `restrictions`: also the RFC's rules of which properties each component
// must and may hold, a check whose time grows with the square of the
// events; the parser's own errors are counted either way.
Calendar parse_calendar(const std::string& text, bool restrictions = true);

// Why the C library's iconv cannot be used here, if it cannot.
std::optional<std::string> no_iconv();
// The character iconv converts the byte to in the named code page; none
// where it refuses the byte.
std::optional<char32_t> iconv_character(const char* code_page, unsigned char byte);
// Whether the C library calls the character alphabetic in its C.UTF-8
// locale; none where it has no such locale.
std::optional<bool> alphabetic(char32_t c);
