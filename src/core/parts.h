// Work in parts, on threads of their own where the system has them
// (parts.cpp; parts_one.cpp does it all on one thread): loading an export
// and writing an output, with the bytes, the order and the one fault that
// doing it on one thread gives.
#pragma once

#include "core/reader.h"
#include "io/streams.h"

#include <cstddef>
#include <functional>

// How many threads work on an export of `bytes` bytes: one below a few
// megabytes, where threads cost more than they give, else one for each
// processor the run may use. PLOVEX_THREADS=N forces N; any other value
// of it is ignored.
std::size_t threads_for(std::size_t bytes);

// Reads the first `size` bytes of the input, a regular file of that size,
// into `block` in threads_for(size) parts at once, and moves the input on
// past them: `size`, or 0 where it was not read so (one part, or a file
// that came out shorter), and the input is then where it was. A read fault
// is reported and ends the run.
std::size_t read_ahead(InStream* in, char* block, std::size_t size);

// Loads the whole export, `len` bytes at `input` followed by 64 zeros, into
// the run's store, in threads_for(len) parts. A fault is that of the first
// faulty line in file order.
void load_in_parts(char* input, std::size_t len, RecordCheck check, bool fast_path);

// Writes `count` pieces to `to` in order, each made by format(i, out): on
// `threads` threads, each piece into a stream in memory, at most two for
// each thread held at once; or, on one thread, straight into `to`.
void write_in_parts(OutStream& to,
                    std::size_t count,
                    std::size_t threads,
                    const std::function<void(std::size_t, OutStream&)>& format);

// Runs work(i) for each i below `count`, on `threads` threads, or on this
// one. The work must end no run: nothing here catches a fault.
void for_parts(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work);
