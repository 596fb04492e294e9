// Faults as values, the messages they say on standard error, and the one
// place a run ends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// A fault the run met. The reader and the writers return one; run control
// alone ends the run with it (end_run).
struct [[nodiscard]] Fault {
    std::string message;     // as standard error shows it, each line break an LF; empty: no fault
    std::uint64_t line = 0;  // the export's line it is on, counted from 1; 0: none
    // The faulty line is the export's first appointment line and does not
    // begin with a date (after a byte-order mark): the file is no export.
    bool not_an_export = false;
    // What the export holds is read, but a calendar cannot hold it.
    bool calendar = false;
    explicit operator bool() const { return !message.empty(); }
};
// The fault that says the texts, one after the other.
Fault fault_of(std::initializer_list<std::string_view> texts);
inline constexpr std::string_view memory_message = "Memory allocation problems.\nAborted!\n";

// Writes the texts to standard error as one message, each LF written as
// the message line break: CR LF, as DOS programs write it, unless a
// program sets another (system_line_break, say).
void write_error(std::initializer_list<std::string_view> texts);
void set_message_line_break(std::string_view line_break);

// Ends the run after a fault, from whichever thread met it: once, with the
// run's output abandoned, so that no partial output is left and the user's
// files are as they were, then the message, then status 1. A second fault, met
// meanwhile on another thread, waits for the first to end the process.
[[noreturn]] void end_run(const Fault& fault);
// The same for memory that ran out, where a fault could not even be made:
// my_malloc, the new-handler, any thread's allocation.
[[noreturn]] void out_of_memory();
