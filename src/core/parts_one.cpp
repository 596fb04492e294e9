// Where the system has no threads (WASI): all of the work on one.
#include "core/parts.h"

#include "core/record_list.h"

std::size_t threads_for(std::size_t)
{
    return 1;
}

std::size_t read_ahead(InStream*, char*, std::size_t)
{
    return 0;
}

void load_in_parts(char* input, std::size_t len, RecordCheck check, bool fast_path)
{
    Loader loader(&run_store, check, fast_path);
    // The whole input is one part, so its lines are numbered from 1.
    load_lines(loader, input, input + len, 1);
}

void write_in_parts(OutStream& to,
                    std::size_t count,
                    std::size_t,
                    const std::function<void(std::size_t, OutStream&)>& format)
{
    // Ascending order lets each piece go straight to `to`, with no buffer between.
    for (std::size_t i = 0; i < count; ++i)
        format(i, to);
}

void for_parts(std::size_t count, std::size_t, const std::function<void(std::size_t)>& work)
{
    // Runs on the caller's thread, so all work is done on return; a count of 0 calls nothing.
    for (std::size_t i = 0; i < count; ++i)
        work(i);
}
