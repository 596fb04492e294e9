// The whole export in one block of the run's store, as the loader reads
// it: a large regular file read in parts at once, on threads of their own;
// anything else as it comes.
#pragma once

#include "io/messages.h"
#include "io/streams.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Zeros after the input: every scan of a line stops in them, and the text
// kernels may read that far.
inline constexpr std::size_t input_slack = 64;

// Reads all of `in`, up to its end or its byte 0x1A, into `input`: `len`
// bytes followed by input_slack zeros. A read fault comes back.
Fault read_all(InStream* in, char*& input, std::size_t& len);

// Where share k of `count` equal shares of `size` bytes starts; share
// `count` starts at `size`.
inline std::size_t share_start(std::size_t size, std::size_t count, std::size_t k)
{
    return k == count ? size : size / count * k;
}
// The line breaks in [begin, end).
std::uint64_t line_breaks(const char* begin, const char* end);

// Reads the first `size` bytes of `in`, a regular file of that size, into
// `block` in parts_for(size) equal shares at once, and moves the input on
// past them: `read` is `size`; or where the first byte 0x1A among them is,
// which ends the input (`ended`); or 0 where it was not read so (one part,
// or a file that came out shorter), and the input is then where it was.
Fault read_ahead(InStream* in, char* block, std::size_t size, std::size_t& read, bool& ended);
