#include "io/messages.h"
#include "system/system.h"

#include <cstdlib>

namespace {

[[noreturn]] void end_with(std::string_view message)
{
    // Taken for good: a write of the output in progress on another thread
    // is done first, and none starts after.
    system_lock_run();
    system_abandon_output();
    write_error({message});
    // At once: other threads may still be working, and nothing is left to
    // flush or free.
    std::_Exit(1);
}

}  // namespace

void end_run(const Fault& fault)
{
    end_with(fault.message);
}

void out_of_memory()
{
    end_with(memory_message);
}
