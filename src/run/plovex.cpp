#include "run/plovex.h"

#include "core/from_end.h"
#include "core/parts.h"
#include "csv/writer.h"
#include "io/report.h"
#include "run/files.h"

namespace {

// On one thread, a file the run makes is written as the export is loaded
// from its end back, never held whole; any other output once it is.
Fault load_and_write()
{
    if (loads_from_end(fin) && output_restarts(fout)) {
        bool start_over = false;
        if (Fault fault = load_from_end(fin, write_section, start_over))
            return fault;
        if (!start_over) {
            close_input(fin);
            fin = nullptr;
            return close_run_output();
        }
        // The export is not what its size said: written again from the
        // start, as it now reads.
        restart_output(fout);
        if (!input_seek(fin, 0))
            return read_fault(fin);
    }
    if (Fault fault = load_new_records())
        return fault;
    return write_new_records();
}

Fault run(int argc, char* argv[])
{
    // A caller may pass no program name at all.
    if (argc < 1 || argv[0] == nullptr)
        return help("plovex");
    if (argc < 3)
        return help(argv[0]);
    if (Fault fault = get_options(argc, argv))
        return fault;
    if (Fault fault = load_and_write())
        return fault;
    report_fact("count", run_store.count);
    return {};
}

}  // namespace

Fault help(const char* prog)
{
    return fault_of({"PLOVEX version 1.0 by Velmot\n", "Based on code by Quelsar\n\n", "Usage: ", prog,
                     " <.ozw file> <.csv file> \n"});
}

Fault get_options(int argc, char* argv[])
{
    int state = 0;  // files opened so far
    const char* input = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        Fault fault;
        if (arg[0] == '-') {
            fault = help(argv[0]);
        } else if (state == 0) {
            fault = open_run_input(arg);
            input = arg;
            state = 1;
        } else if (state == 1) {
            fault = open_run_output(input, arg);
            state = 2;
        } else {
            fault = help(argv[0]);
        }
        if (fault)
            return fault;
    }
    return {};
}

int main(int argc, char* argv[])
{
    // Messages end in CR LF, as the DOS program's did.
    return run_program(argc, argv, run, "\r\n");
}
