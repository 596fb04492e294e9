// Run control: the command line, opening the two files, the order of the run.
#pragma once

// Writes the usage text and ends the run with status 1.
[[noreturn]] void help(const char* prog);
// Opens the first file name as fin and the second as fout, in argument order.
void get_options(int argc, char* argv[]);
