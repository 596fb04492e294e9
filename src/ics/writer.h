// Writes the record list to fout as an iCalendar file (RFC 5545): one
// VEVENT an appointment, in input order.
#pragma once

#include "ics/text.h"
#include "io/messages.h"

#include <cstdint>

// Writes every record, then closes fout; `stamp` (seconds since 1970 UTC)
// is every event's DTSTAMP. The list is in input order afterwards. A
// write fault comes back, and the output is left as it was.
Fault write_calendar(CodePage code_page, std::int64_t stamp);
