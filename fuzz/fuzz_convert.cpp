// Feeds arbitrary bytes through the loader and the writer, as a file of
// that content would go, three times: once reading every line by the field
// readers, once as the program does, reading lines of the usual shape where
// they lie, and once so with four threads, in parts; the CSV is written on
// one thread and on four. A fault the converter detects ends only the
// current input. Anything else is a finding: a crash, a sanitizer report, a
// leak, the readings giving other records or another diagnostic, the two
// CSVs differing, or an output that breaks its one-line-a-record shape.
#include "core/reader.h"
#include "core/record_list.h"
#include "csv/writer.h"
#include "ics/writer.h"
#include "io/messages.h"
#include "io/streams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A temporary file's descriptor, emptied.
int empty_file(int fd)
{
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    return fd;
}

std::string file_bytes(int fd)
{
    const off_t size = lseek(fd, 0, SEEK_END);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (pread(fd, bytes.data(), bytes.size(), 0) != size)
        std::abort();
    return bytes;
}

// Everything a record holds, as bytes.
std::string record_bytes(const rec_desc& r)
{
    std::string s;
    for (int v : {int{r.year}, int{r.month}, int{r.day}, int{r.stime}, int{r.etime}, int{r.lead}, int{r.alarm},
                  int{r.weekview}, int{r.monthview}})
        s += std::to_string(v) + ',';
    s += std::string(r.desc()) + '\0' + r.note() + '\0' + std::string(r.location()) + '\n';
    return s;
}

struct Reading {
    bool ended = false;
    int status = 0;
    std::string message;  // standard error's bytes
    std::string records;  // every record, in list order
    std::size_t count = 0;
};

// Loads the input file; on success, the records stay in the list.
Reading load(int ozw_fd, int err_fd, bool fast_path)
{
    Reading reading;
    release_records();
    if (lseek(ozw_fd, 0, SEEK_SET) != 0)
        std::abort();
    dup2(empty_file(err_fd), 2);
    fin = attach_input(dup(ozw_fd), "fuzz.ozw");
    try {
        load_new_records(nullptr, fast_path);
    } catch (const RunEnded& e) {
        reading.ended = true;
        reading.status = e.status;
        if (fin != nullptr)
            close_input(fin);
    }
    fin = nullptr;
    reading.message = file_bytes(err_fd);
    for (RECORD r = records; r != nullptr; r = r->next, ++reading.count)
        reading.records += record_bytes(*r);
    return reading;
}

void check_output(const std::string& csv, std::size_t lines)
{
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < csv.size(); ++i) {
        if (csv[i] == '\n') {
            ++breaks;
            if (i == 0 || csv[i - 1] != '\r')
                std::abort();  // a line break not written as CR LF
        }
    }
    if (breaks != lines || (!csv.empty() && csv.back() != '\n'))
        std::abort();  // a record not on a line of its own
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Three files serve every input; the streams close duplicates of them.
    static const int ozw_fd = fileno(std::tmpfile());
    static const int csv_fd = fileno(std::tmpfile());
    static const int err_fd = fileno(std::tmpfile());
    static const int saved_err = dup(2);
    if (pwrite(empty_file(ozw_fd), data, size, 0) != static_cast<ssize_t>(size))
        std::abort();

    const Reading general = load(ozw_fd, err_fd, false);
    setenv("PLOVEX_THREADS", "4", 1);
    const Reading parts = load(ozw_fd, err_fd, true);
    unsetenv("PLOVEX_THREADS");
    const Reading fast = load(ozw_fd, err_fd, true);
    dup2(saved_err, 2);
    for (const Reading* other : {&general, &parts}) {
        if (fast.ended != other->ended || fast.status != other->status || fast.message != other->message ||
            fast.records != other->records) {
            for (const Reading* r : {other, &fast})
                std::fprintf(stderr, "%s: ended %d status %d\nmessage: %s\nrecords:\n%s\n",
                             r == &general ? "field readers"
                             : r == &parts ? "in four parts"
                                           : "fast path",
                             r->ended, r->status, r->message.c_str(), r->records.c_str());
            std::abort();  // the readings differ
        }
    }

    if (!fast.ended) {
        fout = attach_output(dup(empty_file(csv_fd)), "fuzz.csv");
        write_new_records();
        fout = nullptr;
        const std::string csv = file_bytes(csv_fd);
        check_output(csv, fast.count);
        // Written in pieces on four threads: the same bytes.
        setenv("PLOVEX_THREADS", "4", 1);
        fout = attach_output(dup(empty_file(csv_fd)), "fuzz.csv");
        write_new_records();
        fout = nullptr;
        unsetenv("PLOVEX_THREADS");
        if (file_bytes(csv_fd) != csv)
            std::abort();
        // The same records as a calendar, where a calendar can hold them.
        bool writable = true;
        for (RECORD r = records; r != nullptr && writable; r = r->next) {
            try {
                check_event(r, 1,
                            DateRead{static_cast<std::int16_t>(r->year + 1900), static_cast<std::int16_t>(r->month + 1),
                                     static_cast<std::int16_t>(r->day + 1), 3});
            } catch (const RunEnded&) {
                writable = false;
            }
        }
        if (writable) {
            fout = attach_output(dup(empty_file(csv_fd)), "fuzz.ics");
            write_calendar(size % 2 == 0 ? CodePage::detect : CodePage::utf8, 0);
            fout = nullptr;
        }
    }
    release_records();
    return 0;
}
