// Writes the record list as an iCalendar file (RFC 5545), or as several
// that each hold whole events within limits: one VEVENT an appointment,
// in input order.
#pragma once

#include "ics/text.h"
#include "io/messages.h"
#include "io/streams.h"

#include <cstdint>
#include <functional>
#include <vector>

struct Zone;

// How the calendar is written.
struct CalendarStyle {
    CodePage code_page = CodePage::detect;
    std::int64_t stamp = 0;      // every event's DTSTAMP, seconds since 1970 UTC
    const Zone* zone = nullptr;  // timed events in UTC by its rules; else floating local times
};

// What each file of a calendar in several may hold at most: bytes, events;
// 0 where there is no such limit.
struct FileLimits {
    std::uint64_t bytes = 0;
    std::uint64_t events = 0;
};
// Opens the files a calendar is written in, `count` of them, in order.
using OpenFiles = std::function<Fault(std::size_t count, std::vector<OutFile*>& files)>;

// Writes every record to fout, then closes it. The list is in input order
// afterwards. A write fault comes back, and the output is left as it was.
Fault write_calendar(const CalendarStyle& style);
// The same in as few files as the limits allow, each a whole calendar (the
// same head, its own end) of the events that follow the last file's: as
// many as `open` is asked for. An event larger than a file is a fault, met
// before any file is opened.
Fault write_calendar_files(const CalendarStyle& style, FileLimits limits, const OpenFiles& open);
