// For builds that run the converter inside another program (the tests, the
// fuzzer): a detected fault ends the current input, not the process.
#include "io/messages.h"

void end_run(int status)
{
    throw RunEnded{status};
}
