// The few services the converter needs from its platform, with the DOS
// text-mode conventions its files follow, done by hand on binary streams so
// that every system reads and writes exactly the same bytes:
// - input: every CR is dropped and a byte 0x1A ends the file;
// - output and standard error: each LF is written as CR LF;
// - "%d" reads and computes in 16 bits, and "%.2d" counts a minus sign
//   toward its two places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

struct InStream;
struct OutStream;

// The run's two streams: opened by run control, closed by the loader and
// the writer.
extern InStream* fin;
extern OutStream* fout;

// Null when the file cannot be opened for reading (a directory included).
InStream* open_input(const char* name);
// Wraps a stream that is already open; `name` is used in messages.
InStream* attach_input(std::FILE* file, const char* name);
// Reads at most size - 1 bytes, up to and including a line break, and
// terminates them with a NUL. False at the end of the input. A read error
// is reported here and ends the run.
bool read_line(char* buf, int size, InStream* in);
void close_input(InStream* in);

// Creates or empties the file; null when it cannot be opened.
OutStream* open_output(const char* name);
OutStream* attach_output(std::FILE* file, const char* name);
// A failed write, flush or close is reported here and ends the run.
void write_text(OutStream* out, std::string_view text);
void close_output(OutStream* out);

// A large block of memory for the record store, null when there is none;
// released with release_pages.
void* allocate_pages(std::size_t size);
void release_pages(void* block);

// Whether two names reach one existing file, through any link or spelling.
bool same_file(const char* a, const char* b);

// Writes the parts to standard error as one message.
void write_error(std::initializer_list<std::string_view> parts);

// The one place a detected fault ends the run. The program exits with
// `status`; an embedding build (tests, fuzzing) links a version that throws
// RunEnded instead, so that only the current input ends.
[[noreturn]] void end_run(int status);
struct RunEnded {
    int status;
};

// sscanf(p, "%4d%2d%2d", &y, &m, &d) with 16-bit ints: the count of numbers
// read; those not read are left as they were.
int scan_date(const char* p, std::int16_t& y, std::int16_t& m, std::int16_t& d);
// sscanf(p, "%d:%d", &h, &m) with 16-bit ints, wrapping on overflow.
int scan_time(const char* p, std::int16_t& h, std::int16_t& m);

// printf "%d" and the DOS "%.2d"; both return the end of the written text.
// `out` needs room for 11 bytes.
char* format_d(char* out, int value);
char* format_2d(char* out, int value);
