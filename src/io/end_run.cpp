#include "io/messages.h"

#include <cstdlib>

void end_run(int status)
{
#if defined(__cpp_exceptions)
    // A part of the run on a thread of its own ends alone.
    if (messages_kept())
        throw RunEnded{status};
#endif
    std::exit(status);
}
