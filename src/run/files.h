// Run control that both programs share: their two files, opened as both
// open them.
#pragma once

#include "io/messages.h"

// Opens fin, or "Cannot open input file '%s'" (or, for a file too large to
// be held in memory, the message that memory ran out).
Fault open_run_input(const char* name);
// After the same-file guard ("Output file '%s' is the input file") and
// once the input can be read (a FIFO: has a writer), opens fout, or
// "Cannot open output file '%s'".
Fault open_run_output(const char* input, const char* name);
