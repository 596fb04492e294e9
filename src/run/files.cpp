#include "run/files.h"

#include "io/streams.h"

Fault open_run_input(const char* name)
{
    OpenRead result;
    fin = open_input(name, result);
    // What could never be held in memory is no use reading.
    if (result == OpenRead::too_large)
        return fault_of({memory_message});
    if (fin == nullptr)
        return fault_of({"Cannot open input file '", name, "'\n"});
    return {};
}

Fault open_run_output(const char* input, const char* name)
{
    // Opening the output would empty the input before it is read.
    if (same_file(fin, name))
        return fault_of({"Output file '", name, "' is the input file\n"});
    if (!await_input(fin))
        return fault_of({"Cannot open input file '", input, "'\n"});
    fout = open_output(name);
    if (fout == nullptr)
        return fault_of({"Cannot open output file '", name, "'\n"});
    return {};
}
