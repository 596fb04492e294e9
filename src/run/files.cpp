#include "run/files.h"

#include "io/report.h"
#include "io/streams.h"
#include "system/system.h"

#include <new>

int run_program(int argc, char* argv[], Fault (*run)(int, char*[]), std::string_view line_break)
{
    prepare_process(argc, argv);
    // Memory that runs out ends the run where it is asked for, on any
    // thread, exceptions or not (the WebAssembly build has none).
    std::set_new_handler(out_of_memory);
    set_message_line_break(line_break);
    if (const Fault fault = run(argc, argv))
        end_run(fault);
    send_report();
    return 0;
}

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

Fault await_run_input(const char* name)
{
    if (!await_input(fin))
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
