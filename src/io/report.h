// What a run found, for a caller that asks for it on a channel of its own
// (the web page, through system_report): the count of appointments, the
// line a fault is on, the code page the calendar read. Each fact is a line
// "name=value". The command line never sees them.
#pragma once

#include <cstdint>
#include <string_view>

// Adds a fact. Called by the main thread, or by the thread that ends the
// run; nothing is allocated, so that a run out of memory still reports.
void report_fact(std::string_view name, std::string_view value);
void report_fact(std::string_view name, std::uint64_t value);
// Whether anyone reads the facts: work done only for them can be skipped.
bool report_wanted();
// Hands the facts to the system, at the run's end.
void send_report();
