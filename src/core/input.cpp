#include "core/input.h"

#include "buffer_sizes.h"
#include "core/record_list.h"
#include "core/threads.h"
#include "system/system.h"

#include <algorithm>
#include <cstring>
#include <vector>

std::uint64_t line_breaks(const char* begin, const char* end)
{
    return static_cast<std::uint64_t>(std::count(begin, end, '\n'));
}

Fault read_ahead(InStream* in, char* block, std::size_t size, std::size_t& read, bool& ended)
{
    read = 0;
    ended = false;
    // Not a regular file, or an empty one: read as it comes.
    const std::size_t count = parts_for(size);
    if (count == 1 || size == 0)
        return {};
    // The shares of the threads, each into its own place in the block: the
    // memory is first touched by many. Each share is looked through for
    // the byte 0x1A while it is at hand.
    std::vector<ReadAt> results(count, ReadAt::done);
    std::vector<std::size_t> ends(count, size);
    for_each_task(count, threads_for(size), [&](std::size_t k) {
        const std::size_t from = share_start(size, count, k), to = share_start(size, count, k + 1);
        results[k] = read_input_at(in, block + from, to - from, from);
        if (results[k] != ReadAt::done)
            return;
        if (const void* z = std::memchr(block + from, dos_eof, to - from))
            ends[k] = static_cast<std::size_t>(static_cast<const char*>(z) - block);
    });
    if (std::find(results.begin(), results.end(), ReadAt::failed) != results.end())
        return read_fault(in);
    // A file that came out shorter than its size is read again, as it is.
    const bool whole = std::find(results.begin(), results.end(), ReadAt::short_file) == results.end();
    if (!input_seek(in, whole ? size : 0))
        return read_fault(in);
    if (whole) {
        read = *std::min_element(ends.begin(), ends.end());
        ended = read < size;
    }
    return {};
}

Fault read_all(InStream* in, char*& input, std::size_t& len)
{
    const std::size_t size = input_size(in);
    std::size_t room = std::max(size + 1, input_buffer_size);
    input = allocate_input(room + input_slack);
    // A large file is read in parts at once, and the byte 0x1A that ends
    // it looked for there; what comes after, or a file of any other kind,
    // is read as it comes, and read_input looks for it in what it reads.
    bool ended = false;
    if (Fault fault = read_ahead(in, input, size, len, ended))
        return fault;
    while (!ended) {
        if (len == room) {
            room *= 2;
            input = grow_input(input, len, room + input_slack);
        }
        const std::ptrdiff_t got = read_input(in, input + len, room - len);
        if (got < 0)
            return read_fault(in);
        if (got == 0)
            break;
        len += static_cast<std::size_t>(got);
    }
    std::memset(input + len, 0, input_slack);
    return {};
}
