// Loading the export: read whole, then loaded in parts where it is large,
// each on a thread of its own, with the records, the order and the one
// fault that loading it whole gives.
#pragma once

#include "core/reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Loads the whole export, `len` bytes at `input` followed by input_slack
// zeros, into the run's store, in parts_for(len) parts on threads_for(len)
// threads. The fault is that of the first faulty line in file order; with
// `faults`, every faulty line's is kept there instead, in file order, and
// the line left out (Loader).
Fault load_in_parts(char* input,
                    std::size_t len,
                    RecordCheck check,
                    bool fast_path,
                    std::vector<Fault>* faults = nullptr);

// Reads every line of fin into the list, in parts where it is large
// (load_in_parts), then closes fin. Lines of the usual shape are read where
// they lie in memory, and every other line by the field readers,
// which give every diagnostic; `fast_path` false reads every line by them,
// which gives the same records. A byte-order mark that begins the export is
// reported, and read as the first line's start, or, with `skip_mark`,
// skipped. The fault of the first faulty line, or of the read; with
// `faults`, as load_in_parts keeps them.
Fault load_new_records(RecordCheck check = nullptr,
                       bool fast_path = true,
                       bool skip_mark = false,
                       std::vector<Fault>* faults = nullptr);
