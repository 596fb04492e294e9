// Output made in pieces side by side and written in order: the writers'
// way to use every processor on a large export.
#pragma once

#include "io/streams.h"

#include <cstddef>
#include <functional>

// How many records a piece holds, for an export of `bytes` bytes that gave
// `count` records: at most output_piece_records, and few enough that a
// piece of records of the average size fills about output_piece_room
// bytes of output, which is at most about twice its export.
std::size_t records_per_piece(std::size_t count, std::size_t bytes);

// Writes `count` pieces to `to` in order, each made by format(i, out): on
// up to `threads` threads, each piece into memory of its own, at most two
// for each thread held at once, the caller writing them out; or, on one
// thread, or where no other thread can be had, straight into `to`. After
// a failed write of `to`, no further piece is made or written. Where
// there are threads, `done`, when given, is told now and then on one of
// them that the first n pieces are written, n growing, one call at a time:
// so that what only those pieces read can be given back, off the writer's
// way.
void write_in_parts(OutFile& to,
                    std::size_t count,
                    std::size_t threads,
                    const std::function<void(std::size_t, OutStream&)>& format,
                    const std::function<void(std::size_t)>& done = nullptr);
