#include "csv/main.h"

#include "core/reader.h"
#include "core/record_list.h"
#include "csv/writer.h"
#include "io/messages.h"
#include "io/streams.h"
#include "system/system.h"

#include <new>

void help(const char* prog)
{
    write_error({"PLOVEX version 1.0 by Velmot\n"});
    write_error({"Based on code by Quelsar\n\n"});
    write_error({"Usage: ", prog, " <.ozw file> <.csv file> \n"});
    end_run(1);
}

void get_options(int argc, char* argv[])
{
    int state = 0;  // files opened so far
    const char* input = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-')
            help(argv[0]);
        if (state == 0) {
            open_run_input(arg);
            input = arg;
            state = 1;
        } else if (state == 1) {
            open_run_output(input, arg);
            state = 2;
        } else {
            help(argv[0]);
        }
    }
}

int main(int argc, char* argv[])
{
    prepare_process(argc, argv);
    // Memory that runs out is reported where it is asked for, exceptions or
    // not (the WebAssembly build has none).
    std::set_new_handler(out_of_memory);
    // A caller may pass no program name at all.
    if (argc < 1 || argv[0] == nullptr)
        help("plovex");
    if (argc < 3)
        help(argv[0]);
    get_options(argc, argv);
    load_new_records();
    write_new_records();
    return 0;
}
