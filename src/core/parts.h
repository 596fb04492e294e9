// Loading a large export in parts, each on a thread of its own, with the
// records, the order and the one fault that loading it whole gives.
#pragma once

#include "core/reader.h"

#include <cstddef>

// Loads the whole export, `len` bytes at `input` followed by input_slack
// zeros, into the run's store, in threads_for(len) parts. The fault is
// that of the first faulty line in file order.
Fault load_in_parts(char* input, std::size_t len, RecordCheck check, bool fast_path);
