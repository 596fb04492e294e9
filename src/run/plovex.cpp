#include "run/plovex.h"

#include "core/parts.h"
#include "csv/writer.h"
#include "io/report.h"
#include "run/files.h"

namespace {

Fault run(int argc, char* argv[])
{
    // A caller may pass no program name at all.
    if (argc < 1 || argv[0] == nullptr)
        return help("plovex");
    if (argc < 3)
        return help(argv[0]);
    if (Fault fault = get_options(argc, argv))
        return fault;
    if (Fault fault = load_new_records())
        return fault;
    if (Fault fault = write_new_records())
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
