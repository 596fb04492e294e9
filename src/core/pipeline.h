// Output made in pieces side by side and written in order: the writers'
// way to use every processor on a large export.
#pragma once

#include "io/streams.h"

#include <cstddef>
#include <functional>

// How many records a piece holds, for an export of `bytes` bytes that gave
// `count` records, written as at most about `growth` bytes of output for
// each byte of the export: at most output_piece_records, and few enough
// that a piece of records of the average size fills about
// output_piece_room bytes, the room its slot has from the start.
std::size_t records_per_piece(std::size_t count, std::size_t bytes, std::size_t growth);

// Writes `count` pieces to `to`, in order; format(i, out) makes piece i.
// With threads, up to `threads` of them make the pieces, each into memory
// of its own, holding at most two pieces a thread, and the caller writes
// them out. On one thread, or where no other thread can be had, each piece
// is made straight into `to`. Once a write of `to` fails, no piece is made
// or written.
// `done`, where given and where there are threads, is called now and then
// with n, on a worker and one call at a time: the first n pieces are
// written, so that what only they read can be given back to the system,
// off the writer's way.
void write_in_parts(OutFile& to,
                    std::size_t count,
                    std::size_t threads,
                    const std::function<void(std::size_t, OutStream&)>& format,
                    const std::function<void(std::size_t)>& done = nullptr);
