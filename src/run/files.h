// Run control that both programs share: how a program's main runs, and
// their two files, opened as both open them.
#pragma once

#include "io/messages.h"

#include <string_view>

// A program's main: makes the process safe, has memory that runs out end
// the run, says messages in `line_break`, runs `run`, and ends the run
// with its fault, if it has one; else status 0.
int run_program(int argc, char* argv[], Fault (*run)(int, char*[]), std::string_view line_break);

// Opens fin, or "Cannot open input file '%s'" (or, for a file too large to
// be held in memory, the message that memory ran out).
Fault open_run_input(const char* name);
// Waits until fin can be read (a FIFO: has a writer), for a run that
// opens no output; else "Cannot open input file '%s'".
Fault await_run_input(const char* name);
// After the same-file guard ("Output file '%s' is the input file") and
// once the input can be read (a FIFO: has a writer), opens fout, or
// "Cannot open output file '%s'".
Fault open_run_output(const char* input, const char* name);
