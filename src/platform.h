// The few services the converter needs from its platform, with the DOS
// text-mode conventions its files follow, done by hand on binary files so
// that every system reads and writes exactly the same bytes:
// - input: a byte 0x1A ends the file, and every CR is dropped;
// - output and standard error: each line break is CR LF;
// - "%d" reads and computes in 16 bits, and "%.2d" counts a minus sign
//   toward its two places.
// platform.cpp holds what is the same everywhere. The system calls at the
// end have one implementation per system (platform_posix.cpp, ...), and
// the text kernels one per instruction set (platform_words.cpp, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

// A file descriptor, or a Windows HANDLE.
using FileHandle = std::intptr_t;

// The input. Opened by run control, closed by the loader.
struct InStream;
extern InStream* fin;

// Null when the file cannot be opened for reading (a directory included).
// Never waits, so that a FIFO can be checked before it is read.
InStream* open_input(const char* name);
// Waits until the input can be read (a FIFO: until it has a writer); false
// when it then cannot be opened.
bool await_input(InStream* in);
// Wraps a file that is already open; `name` is used in messages.
InStream* attach_input(FileHandle file, const char* name);
// The file's size when it is a regular file, else 0: what reading it will
// most likely give.
std::size_t input_size(const InStream* in);
// Reads what comes next, at most `room` bytes; 0 at the end of the file or
// after a byte 0x1A, which ends it for good. A read error is reported here
// and ends the run.
std::size_t read_input(InStream* in, char* buf, std::size_t room);
void close_input(InStream* in);

// One line of text held in memory, from p up to `end`, as a DOS program
// reads it: every CR dropped, at most size - 1 bytes, up to and including a
// line break, NUL-terminated in buf; p moves past what was read, CRs
// included. False when nothing is left.
bool read_line(const char*& p, const char* end, char* buf, int size);

// Whether `name` is the file being read, so that opening it for writing
// would empty the input. A device is never: writing it cannot empty it.
bool same_file(const InStream* in, const char* name);

// The run's two files as both programs open them: fin, or "Cannot open
// input file '%s'"; then, after the same-file guard ("Output file '%s' is
// the input file") and once the input can be read, fout, or "Cannot open
// output file '%s'". A fault ends the run.
void open_run_input(const char* name);
void open_run_output(const char* input, const char* name);

// The output. Writers put their bytes straight into its buffer at `next`:
// at most output_slack bytes after each call of output_room. The buffer is
// written out in pieces of exactly output_buffer_size bytes.
struct OutStream {
    FileHandle file;
    const char* name;
    bool regular;  // can be emptied after a fault
    char* buf;
    char* next;
    char* full;  // buf + output_buffer_size
};
extern OutStream* fout;
inline constexpr std::size_t output_slack = 512;
inline constexpr std::string_view line_break = "\r\n";

// Creates or empties the file, for writing only; null when it cannot be
// opened.
OutStream* open_output(const char* name);
OutStream* attach_output(FileHandle file, const char* name);
// Writes out what fills the buffer.
void spill(OutStream* out);
inline char* output_room(OutStream* out)
{
    if (out->next >= out->full)
        spill(out);
    return out->next;
}
void write_bytes(OutStream* out, std::string_view bytes);
// A failed write, flush or close is reported here and ends the run; a
// regular file is emptied first, so that no partial output is left.
void close_output(OutStream* out);

// Writes the parts to standard error as one message, each LF written as
// the message line break: CR LF, as DOS programs write it, unless a
// program sets another (system_line_break, say).
void write_error(std::initializer_list<std::string_view> parts);
void set_message_line_break(std::string_view line_break);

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
// Two digits of a number below 100, and the table of them: "00" to "99".
char* put_pair(char* out, unsigned value);
extern const char digit_pairs[201];

// The text kernels. They read up to 64 bytes past where they stop.

// A quoted text, from its first byte to its end: the first double quote
// that no backslash stands before, or the first byte that a line of the
// fast shape cannot hold (CR, LF, NUL, and other control bytes but the tab).
struct TextScan {
    std::size_t end;
    bool closed;      // it ends at a double quote
    bool plain;       // no backslash and no blank after a blank: it reads as it stands
    std::size_t tab;  // the first tab, or end
    std::size_t at;   // the first "@", or end
};
// Copying a text with CR, LF and the double quote escaped by a backslash.
struct Escaped {
    char* out;        // past what was written
    const char* src;  // past what was copied
    bool done;        // src stands on the text's NUL
};
struct VectorKernels {
    const char* name;
    TextScan (*scan_text)(const char* text);
    // The first of the `len` bytes at s that is a backslash, or a space
    // after a blank (`blank_before`: the byte before s is one); len if none.
    std::size_t (*find_fold)(const char* s, std::size_t len, bool blank_before);
    // At most `max` bytes of the text, stopping at its NUL; writes up to
    // 64 bytes past what it returns.
    Escaped (*copy_escaped)(char* out, const char* s, std::size_t max);
    // A note of fewer than 64 bytes with nothing to escape, as two columns
    // without their outer quotes: its first `desc_len` bytes, the quotes
    // and comma between, and all of it; the end of what was written, 64
    // bytes on at most. Null, with nothing written, for any other note.
    char* (*put_columns)(char* out, const char* note, std::size_t desc_len);
    // The 64 bytes at s, bit i set where byte i is not printable ASCII, or
    // is a backslash, a semicolon or a comma.
    std::uint64_t (*text_special_mask)(const char* s);
};
// Every set this processor can run, the widest first; the program uses the
// first, and the tests every one.
std::span<const VectorKernels* const> vector_kernel_sets();
extern const VectorKernels* vector_kernels;
inline TextScan scan_text(const char* text)
{
    return vector_kernels->scan_text(text);
}
inline std::size_t find_fold(const char* s, std::size_t len, bool blank_before)
{
    return vector_kernels->find_fold(s, len, blank_before);
}
inline Escaped copy_escaped(char* out, const char* s, std::size_t max)
{
    return vector_kernels->copy_escaped(out, s, max);
}
inline char* put_columns(char* out, const char* note, std::size_t desc_len)
{
    return vector_kernels->put_columns(out, note, desc_len);
}
inline std::uint64_t text_special_mask(const char* s)
{
    return vector_kernels->text_special_mask(s);
}

// The system, one implementation per system.

// Makes the process safe to run before any file is opened: standard
// streams that are closed get the null device, so that no file opened
// later takes their place, and a write to a closed pipe fails with an error
// instead of ending the process. Gives the arguments as the system holds
// them, in UTF-8 where it holds them in UTF-16.
void prepare_process(int& argc, char**& argv);

// Opens for reading without waiting; `waits` tells that the file must be
// opened again with system_reopen_read before it can be read (a FIFO).
// False for a directory. `size`: a regular file's size, else 0.
bool system_open_read(const char* name, FileHandle& file, bool& waits, std::size_t& size);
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
// How the system's own programs end a line of text: LF, or CR LF.
extern const std::string_view system_line_break;
// Writes to standard output, for a program's --help and --version.
void system_write_output(const char* text, std::size_t size);

// A large block of memory for the record store, null when there is none;
// released with release_pages.
void* allocate_pages(std::size_t size);
void release_pages(void* block);
