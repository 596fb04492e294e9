// The streams layer: the run's input and output files with the DOS
// text-mode conventions they follow, done by hand on binary files so that
// every system reads and writes exactly the same bytes: on input a byte
// 0x1A ends the file (the reader drops every CR); on output each line
// break is CR LF. A read or write fault comes back as a value.
#pragma once

#include "io/messages.h"
#include "system/system.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The byte that ends a DOS text file.
inline constexpr char dos_eof = 0x1A;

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
// after a byte 0x1A, which ends it for good; -1 after a read error.
std::ptrdiff_t read_input(InStream* in, char* buf, std::size_t room);
void close_input(InStream* in);
// Has close_input leave the input open until the run ends, so that
// same_file still knows it: for outputs opened once it is read.
void keep_input(InStream* in);
// Reads `size` bytes of a regular file at `offset`, where threads may read
// its parts at once. The bytes are as the file holds them: a byte 0x1A is
// the caller's to look for.
enum class ReadAt { done, short_file, failed };
ReadAt read_input_at(const InStream* in, char* buf, std::size_t size, std::uint64_t offset);
// Where the next read_input starts, after reads at offsets.
bool input_seek(InStream* in, std::uint64_t offset);
// "Cannot read input file '%s'".
Fault read_fault(const InStream* in);

// The bytes of a small regular file (a time zone's), as it holds them,
// into `bytes`; false where it is no such file, or holds more than a MiB.
bool read_small_file(const char* name, std::string& bytes);

// Whether `name` is the file being read, so that opening it for writing
// would empty the input. A device is never: writing it cannot empty it.
bool same_file(const InStream* in, const char* name);

// Where writers put their bytes: straight into the buffer at `next`, at
// most output_slack bytes after each call of output_room, which hands what
// fills it to `drain`. Two kinds below: the run's output file, and a piece
// of output held in memory (write_in_parts).
struct OutStream {
    char* buf;
    char* next;
    char* full;
    void (*drain)(OutStream& out);
};
inline constexpr std::size_t output_slack = 512;
inline constexpr std::string_view line_break = "\r\n";
inline char* output_room(OutStream* out)
{
    if (out->next >= out->full)
        out->drain(*out);
    return out->next;
}

// The run's output file, written out output_buffer_size bytes at a time
// as the writers fill it: after the export is loaded whole, or, on one
// thread from the export's end back, as each section is loaded
// (core/from_end.h). A failed write is kept: what follows goes nowhere,
// and close_output reports it. All that is known of the output is here:
// its buffer, and in `output` what the system keeps of it.
struct OutFile : OutStream {
    SystemOutput output;
    const char* name = nullptr;
    bool started = false;  // a byte may have been written
    bool failed = false;
};
extern OutFile* fout;

// Opens the run's output for writing, changing no file until it is
// closed whole (system_open_output); null when it cannot be opened.
OutFile* open_output(const char* name);
// Another output of the run, opened after `before`, for a run that writes
// several files, which are closed together (close_outputs). Each is
// written with a buffer of its own (use_buffer), so that threads can write
// them side by side.
OutFile* open_output_after(const char* name, OutFile* before);
// Has the output write through `room`, made the size a buffer takes; or,
// where `room` is null, through none, once flushed: what is written then
// is lost.
void use_buffer(OutFile* out, std::vector<char>* room);
// Writes out what the buffer holds; a failed write is kept, as in any.
void flush_output(OutFile* out);
// An output on a file that is already open, written through as it is.
OutFile* attach_output(FileHandle file, const char* name);
void write_bytes(OutFile* out, std::string_view bytes);
// The bytes written to it so far, those in its buffer too.
inline std::uint64_t output_offset(const OutFile* out)
{
    return out->output.written + static_cast<std::uint64_t>(out->next - out->buf);
}
// Whether the output can be begun again (restart_output): a file that the
// run made, beside the named one or in its place, which no one reads yet.
bool output_restarts(const OutFile* out);
// Empties the output and begins it again, as if nothing had been written;
// where that fails, the output has failed, as after a failed write.
void restart_output(OutFile* out);
// Writes out the rest and closes the file, which then takes its place
// whole: a fault in any write, in the flush, the close or the rename gives
// "Cannot write output file '%s'", and the output is abandoned, so that
// the user's files are as they were.
Fault close_output(OutFile* out);
// The same for the run's output, fout, which it then clears.
Fault close_run_output();
// The same for a run's several outputs, in the order opened: all take
// their places, or none does, once all are whole.
Fault close_outputs(const std::vector<OutFile*>& outs);

// A piece of output made in memory by one thread for another to write: in
// `bytes`, emptied first, which grow as they fill; they are [bytes.data(),
// next) once it is done.
struct OutMemory : OutStream {
    std::vector<char>* bytes;
};
OutMemory memory_output(std::vector<char>& bytes);
