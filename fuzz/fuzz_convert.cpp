// Feeds arbitrary bytes through the loader and the writers, as a file of
// that content would go, four times: once reading every line by the field
// readers, once as the program does, reading lines of the usual shape where
// they lie, once so with four threads, in parts, and once from the file's
// end back, a section at a time, as one thread of plovex writes a file; the
// CSV and the calendar are each written on one thread and on four. A fault the
// converter detects comes back as a value. Anything else is a finding: a
// crash, a sanitizer report, a leak, the readings giving other records or
// another fault, the outputs on one and on four threads differing, or a
// CSV that breaks its one-line-a-record shape.
#include "core/from_end.h"
#include "core/parts.h"
#include "core/record_list.h"
#include "csv/writer.h"
#include "ics/check.h"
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
    Fault fault;
    std::string records;  // every record, in list order
    std::size_t count = 0;
};

// Loads the input file; on success, the records stay in the list.
Reading load(int ozw_fd, bool fast_path)
{
    Reading reading;
    release_records();
    if (lseek(ozw_fd, 0, SEEK_SET) != 0)
        std::abort();
    fin = attach_input(dup(ozw_fd), "fuzz.ozw");
    reading.fault = load_new_records(nullptr, fast_path);
    if (fin != nullptr)
        std::abort();  // the loader closes its input, whatever it met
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

std::string handed;  // the sections' records, as load_from_end hands them on

void keep(RECORD newest, std::size_t count)
{
    for (RECORD r = newest; count > 0; r = r->next, --count)
        handed += record_bytes(*r);
}

// Loads the file named `path` from its end back. A reading that starts
// over, where a byte 0x1A ends the export before records it handed on,
// gives no records and no fault.
Reading load_from_end(const char* path, bool& start_over)
{
    Reading reading;
    release_records();
    handed.clear();
    OpenRead opened;
    InStream* in = open_input(path, opened);
    if (in == nullptr)
        std::abort();
    reading.fault = load_from_end(in, keep, start_over);
    close_input(in);
    reading.records = handed;
    reading.count = run_store.count;
    release_records();
    return reading;
}

// The output that `write` makes of the list, on `threads` threads.
template <class Write>
std::string written(int fd, const char* name, const char* threads, Write write)
{
    setenv("PLOVEX_THREADS", threads, 1);
    fout = attach_output(dup(empty_file(fd)), name);
    const Fault fault = write();
    fout = nullptr;
    unsetenv("PLOVEX_THREADS");
    if (fault)
        std::abort();  // a temporary file takes every write
    return file_bytes(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Two files serve every input; the streams close duplicates of them.
    static const int ozw_fd = fileno(std::tmpfile());
    static const int out_fd = fileno(std::tmpfile());
    if (pwrite(empty_file(ozw_fd), data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    // The load from the end opens the export by a name, as a run does.
    static const std::string ozw_path = "/proc/self/fd/" + std::to_string(ozw_fd);

    bool start_over = false;
    const Reading from_end = size > 0 ? load_from_end(ozw_path.c_str(), start_over) : Reading{};

    const Reading general = load(ozw_fd, false);
    setenv("PLOVEX_THREADS", "4", 1);
    const Reading parts = load(ozw_fd, true);
    unsetenv("PLOVEX_THREADS");
    const Reading fast = load(ozw_fd, true);
    if (size > 0 && !start_over &&
        (from_end.fault.message != fast.fault.message || from_end.fault.line != fast.fault.line ||
         (!fast.fault && from_end.records != fast.records))) {
        std::fprintf(stderr, "from the end: fault %s\nrecords:\n%s\nfast path: fault %s\nrecords:\n%s\n",
                     from_end.fault.message.c_str(), from_end.records.c_str(), fast.fault.message.c_str(),
                     fast.records.c_str());
        std::abort();  // the load from the end differs
    }
    if (start_over && std::memchr(data, dos_eof, size) == nullptr)
        std::abort();  // started over with no byte 0x1A in an unchanged file
    for (const Reading* other : {&general, &parts}) {
        if (fast.fault.message != other->fault.message || fast.records != other->records) {
            for (const Reading* r : {other, &fast})
                std::fprintf(stderr, "%s: fault %s\nrecords:\n%s\n",
                             r == &general ? "field readers"
                             : r == &parts ? "in four parts"
                                           : "fast path",
                             r->fault.message.c_str(), r->records.c_str());
            std::abort();  // the readings differ
        }
    }

    if (!fast.fault) {
        const std::string csv = written(out_fd, "fuzz.csv", "1", write_new_records);
        check_output(csv, fast.count);
        if (written(out_fd, "fuzz.csv", "4", write_new_records) != csv)
            std::abort();  // written in pieces on four threads: other bytes
        // The same records as a calendar, where a calendar can hold them.
        bool writable = true;
        for (RECORD r = records; r != nullptr && writable; r = r->next) {
            const DateRead date{static_cast<std::int16_t>(r->year + 1900), static_cast<std::int16_t>(r->month + 1),
                                static_cast<std::int16_t>(r->day + 1), 3};
            writable = !check_event(r, 1, date);
        }
        if (writable) {
            const CodePage code_page = size % 2 == 0 ? CodePage::detect : CodePage::utf8;
            // Each writing turns the list round: write it twice on each count.
            auto calendar = [code_page] { return write_calendar(CalendarStyle{code_page, 0, nullptr}); };
            const std::string ics = written(out_fd, "fuzz.ics", "1", calendar);
            const std::string back = written(out_fd, "fuzz.ics", "1", calendar);
            if (written(out_fd, "fuzz.ics", "4", calendar) != ics || written(out_fd, "fuzz.ics", "4", calendar) != back)
                std::abort();  // the calendar on four threads: other bytes
        }
    }
    release_records();
    return 0;
}
