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
    // fmemopen wants at least one byte of buffer.
    static const char nothing = 0;
    std::FILE* in = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb")
                             : fmemopen(const_cast<char*>(&nothing), 1, "rb");
    if (in == nullptr)
        return 0;
    if (size == 0)
        std::fgetc(in);  // at its end: an empty file
    // One file serves every input: the writer closes a duplicate of it.
    static std::FILE* const csv_file = std::tmpfile();
    const int written_fd = fileno(csv_file);
    if (ftruncate(written_fd, 0) != 0 || lseek(written_fd, 0, SEEK_SET) != 0)
        std::abort();
    std::FILE* out = fdopen(dup(written_fd), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return 0;
    }
    fin = attach_input(in, "fuzz.ozw");
    fout = attach_output(out, "fuzz.csv");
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
        std::fclose(out);
    }
    fin = nullptr;
    fout = nullptr;
    if (written) {
        const off_t size = lseek(written_fd, 0, SEEK_END);
        char* csv = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
        if (pread(written_fd, csv, static_cast<std::size_t>(size), 0) != size)
            std::abort();
        check_output(csv, static_cast<std::size_t>(size), lines);
        std::free(csv);
    }
    release_records();
    return 0;
}
