// Loading on one thread from the export's end back, a section of lines at
// a time, into one buffer used again for each: for a writer that takes the
// records newest first, as the list holds them, and writes each section's
// as soon as it is loaded. The export is then never held whole: neither
// its memory nor the cost of making it.
#pragma once

#include "core/record_list.h"
#include "io/messages.h"
#include "io/streams.h"

#include <cstddef>

// Whether `in` can be loaded so: a regular file, not empty, that one
// thread loads, on a system that reads at offsets.
bool loads_from_end(const InStream* in);

// Called with each section's records, `count` of them from `newest` on,
// the later sections first; they are gone once it returns.
using SectionWrite = void (*)(RECORD newest, std::size_t count);

// Loads the export from its end back and hands each section's records to
// `write`, up to the first faulty line in file order: the fault is that of
// loading it whole, the line's number included, or a read fault; no
// section is handed on after a faulty line is met. `start_over` is set
// where the file is not as its size said (it came out shorter, or it
// grew) or a byte 0x1A ends it before records already handed on: nothing
// is then loaded, and the caller starts again from the output's start and
// the input's. The run's store holds the count of records.
Fault load_from_end(InStream* in, SectionWrite write, bool& start_over);
