#include "run/plovex.h"

#include "core/from_end.h"
#include "core/parts.h"
#include "csv/writer.h"
#include "io/report.h"
#include "run/files.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// The page's own mode, which the command line knows nothing of: the
// WebAssembly build that reports to the page leaves out the lines the page
// names in PLOVEX_LEAVE_OUT (those plovex-ics found faulty, in the
// export's order, as it names them), and every faulty line of its own, so
// that the page can offer the CSV of the rest.
std::vector<std::uint64_t> left_out;

Fault leave_out(RECORD, std::uint64_t line, const DateRead&)
{
    if (std::binary_search(left_out.begin(), left_out.end(), line))
        return Fault{"left out", line};
    return {};
}

bool leaves_out()
{
    const char* const lines = report_wanted() ? std::getenv("PLOVEX_LEAVE_OUT") : nullptr;
    if (lines == nullptr)
        return false;
    std::uint64_t n = 0;
    for (const char* p = lines;; ++p) {
        if (*p >= '0' && *p <= '9') {
            n = n * 10 + static_cast<std::uint64_t>(*p - '0');
            continue;
        }
        if (n > 0)
            left_out.push_back(n);
        n = 0;
        if (*p == '\0')
            break;
    }
    return std::is_sorted(left_out.begin(), left_out.end());
}

// On one thread, a file the run makes is written as the export is loaded
// from its end back, never held whole; any other output once it is.
Fault load_and_write()
{
    if (leaves_out()) {
        std::vector<Fault> faulty;
        if (Fault fault = load_new_records(leave_out, true, false, &faulty))
            return fault;
        return write_new_records();
    }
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
