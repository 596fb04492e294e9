// Whether a calendar can hold an appointment, checked as the export is
// read, so that a fault names its line.
#pragma once

#include "core/reader.h"
#include "io/messages.h"

#include <cstdint>

// The years a record holds: 1900 and the 255 after it.
inline constexpr int first_year = 1900, last_year = 2155;

// "Line N: ..." when a calendar cannot hold the appointment: a date that
// is not a calendar date or lies outside the years a record holds, or a
// negative time. A RecordCheck.
Fault check_event(RECORD r, std::uint64_t line, const DateRead& date);
