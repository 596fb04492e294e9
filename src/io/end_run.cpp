#include "io/messages.h"
#include "io/report.h"
#include "system/system.h"

#include <cstdlib>

namespace {

[[noreturn]] void end_with(std::string_view message, std::uint64_t line, bool not_an_export)
{
    // Taken for good: a write of the output in progress on another thread
    // is done first, and none starts after.
    system_lock_run();
    system_abandon_output();
    if (line != 0)
        report_fact("line", line);
    if (not_an_export)
        report_fact("export", "no");
    send_report();
    write_error({message});
    // At once: other threads may still be working, and nothing is left to
    // flush or free.
    std::_Exit(1);
}

}  // namespace

void end_run(const Fault& fault)
{
    end_with(fault.message, fault.line, fault.not_an_export);
}

void out_of_memory()
{
    end_with(memory_message, 0, false);
}
