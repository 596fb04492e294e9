#include "io/messages.h"

#include <cstdlib>

void end_run(int status)
{
    std::exit(status);
}
