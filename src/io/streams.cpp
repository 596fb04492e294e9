#include "io/streams.h"

#include "buffer_sizes.h"
#include "io/messages.h"

#include <algorithm>
#include <cstring>

// One input and one output at a time, so both live in static storage and
// opening a file never allocates.
struct InStream {
    FileHandle file;
    const char* name;
    bool waits;  // a FIFO, to be opened again before it is read
    std::size_t size;
    bool ended;  // the file's end or its 0x1A was met: read no more
};

InStream* fin = nullptr;
OutStream* fout = nullptr;

namespace {

constexpr char dos_eof = 0x1A;

InStream in_stream;
// An array of its own, so that a sanitizer sees a step past its end.
char out_buf[output_buffer_size + output_slack];
OutStream out_stream;

[[noreturn]] void fail_read(const InStream* in)
{
    write_error({"Cannot read input file '", in->name, "'\n"});
    end_run(1);
}

// What was written so far would be a partial CSV: a regular file is
// emptied, as after any other fault.
[[noreturn]] void fail_write(const OutStream* out)
{
    if (out->regular)
        system_empty(out->file);
    write_error({"Cannot write output file '", out->name, "'\n"});
    end_run(1);
}

}  // namespace

InStream* attach_input(FileHandle file, const char* name)
{
    in_stream = InStream{file, name, false, 0, false};
    return &in_stream;
}

InStream* open_input(const char* name, OpenRead& result)
{
    FileHandle file;
    bool waits = false;
    std::size_t size = 0;
    result = system_open_read(name, file, waits, size);
    if (result != OpenRead::done)
        return nullptr;
    InStream* in = attach_input(file, name);
    in->waits = waits;
    in->size = size;
    return in;
}

bool await_input(InStream* in)
{
    if (!in->waits)
        return true;
    in->waits = false;
    return system_reopen_read(in->name, in->file);
}

std::size_t input_size(const InStream* in)
{
    return in->size;
}

std::size_t read_input(InStream* in, char* buf, std::size_t room)
{
    if (in->ended || room == 0)
        return 0;
    const std::ptrdiff_t got = system_read(in->file, buf, std::min(room, input_buffer_size));
    if (got < 0)
        fail_read(in);
    std::size_t n = static_cast<std::size_t>(got);
    if (n == 0)
        in->ended = true;
    if (const void* z = std::memchr(buf, dos_eof, n)) {
        n = static_cast<std::size_t>(static_cast<const char*>(z) - buf);
        in->ended = true;
    }
    return n;
}

ReadAt read_input_at(const InStream* in, char* buf, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const std::ptrdiff_t got = system_read_at(in->file, buf, std::min(size, input_buffer_size), offset);
        if (got <= 0)
            return got == 0 ? ReadAt::short_file : ReadAt::failed;
        buf += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return ReadAt::done;
}

bool input_seek(InStream* in, std::uint64_t offset)
{
    return system_seek(in->file, offset);
}

void fail_input(const InStream* in)
{
    fail_read(in);
}

void close_input(InStream* in)
{
    system_close(in->file);
    in->file = -1;
}

bool read_line(const char*& p, const char* end, char* buf, int size)
{
    std::size_t count = 0;
    const std::size_t max = size > 0 ? static_cast<std::size_t>(size - 1) : 0;
    const char* s = p;
    while (count < max && s < end) {
        const char c = *s++;
        if (c == '\r')
            continue;
        buf[count++] = c;
        if (c == '\n')
            break;
    }
    p = s;
    if (count == 0)
        return false;
    buf[count] = '\0';
    return true;
}

bool same_file(const InStream* in, const char* name)
{
    return system_same_file(in->file, name);
}

void open_run_input(const char* name)
{
    OpenRead result;
    fin = open_input(name, result);
    // What could never be held in memory is no use reading.
    if (result == OpenRead::too_large)
        out_of_memory();
    if (fin == nullptr) {
        write_error({"Cannot open input file '", name, "'\n"});
        end_run(1);
    }
}

void open_run_output(const char* input, const char* name)
{
    // Opening the output would empty the input before it is read.
    if (same_file(fin, name)) {
        write_error({"Output file '", name, "' is the input file\n"});
        end_run(1);
    }
    if (!await_input(fin)) {
        write_error({"Cannot open input file '", input, "'\n"});
        end_run(1);
    }
    fout = open_output(name);
    if (fout == nullptr) {
        write_error({"Cannot open output file '", name, "'\n"});
        end_run(1);
    }
}

OutStream* attach_output(FileHandle file, const char* name)
{
    out_stream = OutStream{file, name, false, out_buf, out_buf, out_buf + output_buffer_size};
    return &out_stream;
}

OutStream* open_output(const char* name)
{
    FileHandle file;
    bool regular = false;
    if (!system_open_write(name, file, regular))
        return nullptr;
    OutStream* out = attach_output(file, name);
    out->regular = regular;
    return out;
}

OutStream memory_output(std::vector<char>& bytes)
{
    bytes.resize(std::max<std::size_t>(bytes.capacity(), 4 * output_slack));
    return OutStream{-1, "", false, bytes.data(), bytes.data(), bytes.data() + bytes.size() - output_slack, &bytes};
}

void spill(OutStream* out)
{
    if (out->memory != nullptr) {
        // Room for what fills it and for the writers' next run.
        const std::size_t used = static_cast<std::size_t>(out->next - out->buf);
        out->memory->resize(2 * out->memory->size() + output_slack);
        out->buf = out->memory->data();
        out->next = out->buf + used;
        out->full = out->buf + out->memory->size() - output_slack;
        return;
    }
    while (out->next >= out->full) {
        if (!system_write(out->file, out->buf, output_buffer_size))
            fail_write(out);
        const std::size_t over = static_cast<std::size_t>(out->next - out->full);
        std::memmove(out->buf, out->full, over);
        out->next = out->buf + over;
    }
}

void write_bytes(OutStream* out, std::string_view bytes)
{
    while (!bytes.empty()) {
        // Whole pieces go out as they are, without a copy.
        if (out->memory == nullptr && out->next == out->buf && bytes.size() >= output_buffer_size) {
            if (!system_write(out->file, bytes.data(), output_buffer_size))
                fail_write(out);
            bytes.remove_prefix(output_buffer_size);
            continue;
        }
        // Else up to the buffer's end: its slack lies past `full`.
        char* const w = output_room(out);
        const std::size_t take = std::min(bytes.size(), static_cast<std::size_t>(out->full - w) + output_slack);
        std::memcpy(w, bytes.data(), take);
        out->next = w + take;
        bytes.remove_prefix(take);
    }
}

void close_output(OutStream* out)
{
    spill(out);
    const std::size_t left = static_cast<std::size_t>(out->next - out->buf);
    if (left > 0 && !system_write(out->file, out->buf, left))
        fail_write(out);
    out->next = out->buf;
    const FileHandle file = out->file;
    out->file = -1;
    if (!system_close(file, out->regular)) {
        out->regular = false;  // emptied already, and closed
        fail_write(out);
    }
}
