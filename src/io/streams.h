// The streams layer: the run's input and output files with the DOS
// text-mode conventions they follow, done by hand on binary files so that
// every system reads and writes exactly the same bytes: on input a byte
// 0x1A ends the file and every CR is dropped; on output each line break is
// CR LF. A read or write fault is reported where it is met.
#pragma once

#include "system/system.h"

#include <cstddef>
#include <string_view>
#include <vector>

// The input. Opened by run control, closed by the loader.
struct InStream;
extern InStream* fin;

// Null when the file cannot be opened for reading (a directory included),
// or is too large to hold in memory: `result` tells which. Never waits, so
// that a FIFO can be checked before it is read.
InStream* open_input(const char* name, OpenRead& result);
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
// Reads `size` bytes of a regular file at `offset`, where threads may read
// its parts at once. The bytes are as the file holds them: a byte 0x1A is
// the caller's to look for, and a failed read the caller's to report
// (fail_input).
enum class ReadAt { done, short_file, failed };
ReadAt read_input_at(const InStream* in, char* buf, std::size_t size, std::uint64_t offset);
// Where the next read_input starts, after reads at offsets.
bool input_seek(InStream* in, std::uint64_t offset);
// Reports that the input cannot be read, and ends the run.
[[noreturn]] void fail_input(const InStream* in);

// One line of text held in memory, from p up to `end`, as a DOS program
// reads it: every CR dropped, at most size - 1 bytes, up to and including a
// line break, NUL-terminated in buf; p moves past what was read, CRs
// included. False when nothing is left.
bool read_line(const char*& p, const char* end, char* buf, int size);

// Whether `name` is the file being read, so that opening it for writing
// would empty the input. A device is never: writing it cannot empty it.
bool same_file(const InStream* in, const char* name);

// The run's two files as both programs open them: fin, or "Cannot open
// input file '%s'" (or, for a file too large to be held in memory, the
// message that memory ran out); then, after the same-file guard ("Output file '%s' is
// the input file") and once the input can be read, fout, or "Cannot open
// output file '%s'". A fault ends the run.
void open_run_input(const char* name);
void open_run_output(const char* input, const char* name);

// The output. Writers put their bytes straight into its buffer at `next`:
// at most output_slack bytes after each call of output_room. The buffer is
// written out in pieces of exactly output_buffer_size bytes.
// A stream may also hold its bytes in memory (`memory`), for a thread
// that formats a part of the output for another to write: its buffer is
// then the vector's, which grows as it fills.
struct OutStream {
    FileHandle file;
    const char* name;
    bool regular;  // can be emptied after a fault
    char* buf;
    char* next;
    char* full;  // buf + output_buffer_size, or the room in memory
    std::vector<char>* memory = nullptr;
};
extern OutStream* fout;
inline constexpr std::size_t output_slack = 512;
inline constexpr std::string_view line_break = "\r\n";

// Creates or empties the file, for writing only; null when it cannot be
// opened.
OutStream* open_output(const char* name);
OutStream* attach_output(FileHandle file, const char* name);
// A stream into `bytes`, which it empties first; its bytes are
// [bytes.data(), out.next) once it is done.
OutStream memory_output(std::vector<char>& bytes);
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
