// plovex's run control: the command line, opening the two files, the
// order of the run. A fault comes back here, and main alone ends the run
// with it.
#pragma once

#include "io/messages.h"

// The usage text, as the fault of a wrong command line.
Fault help(const char* prog);
// Opens the first file name as fin and the second as fout, in argument order.
Fault get_options(int argc, char* argv[]);
