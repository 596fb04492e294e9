// Feeds arbitrary bytes through the loader and the writer, as a file of
// that content would go. A fault the converter detects ends only the
// current input; anything else (a crash, a sanitizer report, a leak, or an
// output that breaks its one-line-a-record shape) is a finding.
#include "platform.h"
#include "reader.h"
#include "record_list.h"
#include "writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

std::size_t count_records()
{
    std::size_t n = 0;
    for (RECORD r = records; r != nullptr; r = r->next)
        ++n;
    return n;
}

void check_output(const char* csv, std::size_t size, std::size_t lines)
{
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (csv[i] == '\n') {
            ++breaks;
            if (i == 0 || csv[i - 1] != '\r')
                std::abort();  // a line break not written as CR LF
        }
    }
    if (breaks != lines || (size > 0 && csv[size - 1] != '\n'))
        std::abort();  // a record not on a line of its own
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Two files serve every input; the streams close duplicates of them.
    static const int ozw_fd = fileno(std::tmpfile());
    static const int csv_fd = fileno(std::tmpfile());
    if (ftruncate(ozw_fd, 0) != 0 || pwrite(ozw_fd, data, size, 0) != static_cast<ssize_t>(size) ||
        lseek(ozw_fd, 0, SEEK_SET) != 0 || ftruncate(csv_fd, 0) != 0 || lseek(csv_fd, 0, SEEK_SET) != 0)
        std::abort();
    fin = attach_input(dup(ozw_fd), "fuzz.ozw");
    fout = attach_output(dup(csv_fd), "fuzz.csv");
    bool written = false;
    std::size_t lines = 0;
    try {
        load_new_records();
        lines = count_records();
        write_new_records();
        written = true;
    } catch (const RunEnded&) {
        if (fin != nullptr)
            close_input(fin);
        if (fout != nullptr)
            close_output(fout);
    }
    fin = nullptr;
    fout = nullptr;
    if (written) {
        const off_t size = lseek(csv_fd, 0, SEEK_END);
        char* csv = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
        if (pread(csv_fd, csv, static_cast<std::size_t>(size), 0) != size)
            std::abort();
        check_output(csv, static_cast<std::size_t>(size), lines);
        std::free(csv);
    }
    release_records();
    return 0;
}
