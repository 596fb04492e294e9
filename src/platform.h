// The few services the converter needs from its platform, with the DOS
// text-mode conventions its files follow, done by hand on binary files so
// that every system reads and writes exactly the same bytes:
// - input: every CR is dropped and a byte 0x1A ends the file;
// - output and standard error: each LF is written as CR LF;
// - "%d" reads and computes in 16 bits, and "%.2d" counts a minus sign
//   toward its two places.
// platform.cpp holds what is the same everywhere; the system calls below it
// have one implementation per system (platform_posix.cpp, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// A file descriptor, or a Windows HANDLE.
using FileHandle = std::intptr_t;

struct InStream;
struct OutStream;

// The run's two streams: opened by run control, closed by the loader and
// the writer.
extern InStream* fin;
extern OutStream* fout;

// Null when the file cannot be opened for reading (a directory included).
// Never waits, so that a FIFO can be checked before it is read.
InStream* open_input(const char* name);
// Waits until the input can be read (a FIFO: until it has a writer); false
// when it then cannot be opened.
bool await_input(InStream* in);
// Wraps a file that is already open; `name` is used in messages.
InStream* attach_input(FileHandle file, const char* name);
// Reads at most size - 1 bytes, up to and including a line break, and
// terminates them with a NUL. False at the end of the input. A read error
// is reported here and ends the run.
bool read_line(char* buf, int size, InStream* in);
void close_input(InStream* in);

// Whether `name` is the file being read, so that opening it for writing
// would empty the input. A device is never: writing it cannot empty it.
bool same_file(const InStream* in, const char* name);

// Creates or empties the file, for writing only; null when it cannot be
// opened.
OutStream* open_output(const char* name);
OutStream* attach_output(FileHandle file, const char* name);
// A failed write, flush or close is reported here and ends the run; a
// regular file is emptied first, so that no partial output is left.
void write_text(OutStream* out, std::string_view text);
void close_output(OutStream* out);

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

// The system, one implementation per system.

// Makes the process safe to run before any file is opened: standard
// streams that are closed get the null device, so that no file opened
// later takes their place, and a write to a closed pipe fails with an error
// instead of ending the process.
void prepare_process();

// Opens for reading without waiting; `waits` tells that the file must be
// opened again with system_reopen_read before it can be read (a FIFO).
// False for a directory.
bool system_open_read(const char* name, FileHandle& file, bool& waits);
// Opens `name` again, waiting for a writer, as the same file as `file`,
// which it closes.
bool system_reopen_read(const char* name, FileHandle& file);
// Creates or empties; `regular` tells whether it can be emptied again.
bool system_open_write(const char* name, FileHandle& file, bool& regular);
// The count of bytes read, 0 at the end, -1 on an error.
std::ptrdiff_t system_read(FileHandle file, char* buf, std::size_t size);
// Writes all of it, or false.
bool system_write(FileHandle file, const char* buf, std::size_t size);
// Empties a regular file.
void system_empty(FileHandle file);
// Closes; false when the close reports an error, and then the file is
// emptied first if `empty_on_failure`.
bool system_close(FileHandle file, bool empty_on_failure = false);
// Whether `name` is the file `file` is open on, and not a device.
bool system_same_file(FileHandle file, const char* name);
// Unbuffered: what the caller passes is written at once.
void system_write_error(const char* text, std::size_t size);

// A large block of memory for the record store, null when there is none;
// released with release_pages.
void* allocate_pages(std::size_t size);
void release_pages(void* block);
