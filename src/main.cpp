/*
 * Runs the conversion from the command line: it checks the arguments, opens the input and then the
 * output, loads the records and writes them. The two open files are handed on through the globals
 * fin and fout, so get_options must come before the load, and the load before the write. Bad usage
 * or a file that cannot be opened ends the run with status 1.
 */
#include "main.h"

#include "platform.h"
#include "reader.h"
#include "record_list.h"
#include "writer.h"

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
            fin = open_input(arg);
            if (fin == nullptr) {
                write_error({"Cannot open input file '", arg, "'\n"});
                end_run(1);
            }
            input = arg;
            state = 1;
        } else if (state == 1) {
            // Opening the output would empty the input before it is read.
            if (same_file(fin, arg)) {
                write_error({"Output file '", arg, "' is the input file\n"});
                end_run(1);
            }
            // Waits before open_output, which creates or empties its file: an input that fails
            // here leaves an existing output as it was.
            if (!await_input(fin)) {
                write_error({"Cannot open input file '", input, "'\n"});
                end_run(1);
            }
            fout = open_output(arg);
            if (fout == nullptr) {
                write_error({"Cannot open output file '", arg, "'\n"});
                end_run(1);
            }
            state = 2;
        } else {
            // A third file name is a usage error.
            help(argv[0]);
        }
    }
}

int main(int argc, char* argv[])
try {
    prepare_process(argc, argv);
    // A caller may pass no program name at all.
    if (argc < 1 || argv[0] == nullptr)
        help("plovex");
    // Both names are required, so get_options returns only with fin and fout set.
    if (argc < 3)
        help(argv[0]);
    get_options(argc, argv);
    load_new_records();
    write_new_records();
    return 0;
} catch (const std::bad_alloc&) {
    out_of_memory();
}
