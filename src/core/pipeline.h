// Output made in pieces side by side and written in order: the writers'
// way to use every processor on a large export.
#pragma once

#include "io/streams.h"

#include <cstddef>
#include <functional>

// Writes `count` pieces to `to` in order, each made by format(i, out): on
// up to `threads` threads, each piece into memory of its own, at most two
// for each thread held at once, the caller writing them out; or, on one
// thread, or where no other thread can be had, straight into `to`.
void write_in_parts(OutFile& to,
                    std::size_t count,
                    std::size_t threads,
                    const std::function<void(std::size_t, OutStream&)>& format);
