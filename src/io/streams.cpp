#include "io/streams.h"

#include "buffer_sizes.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

// One input and one output at a time, so both live in static storage and
// opening a file never allocates.
struct InStream {
    FileHandle file;
    const char* name;
    bool waits;  // a FIFO, to be opened again before it is read
    std::size_t size;
    bool ended;  // the file's end or its 0x1A was met: read no more
    bool kept;   // left open by close_input
};

InStream* fin = nullptr;
OutFile* fout = nullptr;

namespace {

InStream in_stream;
// An array of its own, so that a sanitizer sees a step past its end.
char out_buf[output_buffer_size + output_slack];
OutFile out_file;
// The outputs after the first, where a run writes several.
std::deque<OutFile> more_outputs;

// Under the run's lock: a run that ends meanwhile, on another thread,
// abandons the output after this write, never during it.
bool write_out(OutFile& out, const char* bytes, std::size_t size)
{
    system_lock_run();
    bool written = out.started || system_start_output(out.output);
    out.started = true;
    written = written && system_write_to(out.output, bytes, size);
    system_unlock_run();
    return written;
}

// Writes out the buffer while it is full; after a failed write, drops
// what it holds.
void drain_file(OutStream& stream)
{
    OutFile& out = static_cast<OutFile&>(stream);
    while (out.next >= out.full) {
        if (!out.failed && !write_out(out, out.buf, output_buffer_size))
            out.failed = true;
        const std::size_t over = static_cast<std::size_t>(out.next - out.full);
        std::memmove(out.buf, out.full, over);
        out.next = out.buf + over;
    }
}

// Room for what fills it and for the writers' next run.
void grow_memory(OutStream& stream)
{
    OutMemory& out = static_cast<OutMemory&>(stream);
    const std::size_t used = static_cast<std::size_t>(out.next - out.buf);
    out.bytes->resize(2 * out.bytes->size() + output_slack);
    out.buf = out.bytes->data();
    out.next = out.buf + used;
    out.full = out.buf + out.bytes->size() - output_slack;
}

}  // namespace

bool read_small_file(const char* name, std::string& bytes)
{
    FileHandle file;
    bool waits = false;
    std::size_t size = 0;
    if (system_open_read(name, file, waits, size) != OpenRead::done)
        return false;
    bool done = !waits && size > 0 && size <= 1024 * 1024;
    if (done) {
        bytes.resize(size);
        std::size_t got = 0;
        for (std::ptrdiff_t n = 1; done && got < size && n > 0; got += static_cast<std::size_t>(n)) {
            n = system_read(file, bytes.data() + got, size - got);
            done = n > 0;
        }
        done = done && got == size;
    }
    system_close(file);
    return done;
}

InStream* attach_input(FileHandle file, const char* name)
{
    in_stream = InStream{file, name, false, 0, false, false};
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

std::ptrdiff_t read_input(InStream* in, char* buf, std::size_t room)
{
    if (in->ended || room == 0)
        return 0;
    const std::ptrdiff_t got = system_read(in->file, buf, std::min(room, input_buffer_size));
    if (got < 0)
        return -1;
    std::size_t n = static_cast<std::size_t>(got);
    if (n == 0)
        in->ended = true;
    if (const void* z = std::memchr(buf, dos_eof, n)) {
        n = static_cast<std::size_t>(static_cast<const char*>(z) - buf);
        in->ended = true;
    }
    return static_cast<std::ptrdiff_t>(n);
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

Fault read_fault(const InStream* in)
{
    return fault_of({"Cannot read input file '", in->name, "'\n"});
}

void close_input(InStream* in)
{
    if (in->kept)
        return;
    system_close(in->file);
    in->file = -1;
}

void keep_input(InStream* in)
{
    in->kept = true;
}

bool same_file(const InStream* in, const char* name)
{
    return system_same_file(in->file, name);
}

OutFile* attach_output(FileHandle file, const char* name)
{
    // Made anew in its place: the system holds on to where its output is.
    std::destroy_at(&out_file);
    std::construct_at(&out_file);
    out_file.buf = out_file.next = out_buf;
    out_file.full = out_buf + output_buffer_size;
    out_file.drain = drain_file;
    out_file.output.file = file;
    out_file.name = name;
    return &out_file;
}

OutFile* open_output(const char* name)
{
    OutFile* const out = attach_output(-1, name);
    more_outputs.clear();
    return system_open_output(name, out->output) ? out : nullptr;
}

OutFile* open_output_after(const char* name, OutFile* before)
{
    OutFile& out = more_outputs.emplace_back();
    use_buffer(&out, nullptr);
    out.drain = drain_file;
    out.name = name;
    return system_open_output(name, out.output, &before->output) ? &out : nullptr;
}

void use_buffer(OutFile* out, std::vector<char>* room)
{
    char* const buf = room != nullptr ? (room->resize(output_buffer_size + output_slack), room->data()) : nullptr;
    out->buf = out->next = buf;
    out->full = buf != nullptr ? buf + output_buffer_size : nullptr;
}

void flush_output(OutFile* out)
{
    if (out->buf == nullptr)
        return;
    drain_file(*out);
    const std::size_t left = static_cast<std::size_t>(out->next - out->buf);
    // An empty output is started too: a file written in place is emptied.
    if ((left > 0 || !out->started) && !out->failed && !write_out(*out, out->buf, left))
        out->failed = true;
    out->next = out->buf;
}

void write_bytes(OutFile* out, std::string_view bytes)
{
    while (!bytes.empty()) {
        // A whole buffer's worth goes out as it is, without a copy.
        if (out->next == out->buf && bytes.size() >= output_buffer_size) {
            if (!out->failed && !write_out(*out, bytes.data(), output_buffer_size))
                out->failed = true;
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

bool output_restarts(const OutFile* out)
{
    return out->output.way != OutputWay::stream && out->output.way != OutputWay::in_place;
}

void restart_output(OutFile* out)
{
    out->next = out->buf;
    system_lock_run();
    out->failed = !system_restart_output(out->output);
    system_unlock_run();
}

Fault close_output(OutFile* out)
{
    return close_outputs({out});
}

Fault close_outputs(const std::vector<OutFile*>& outs)
{
    flush_output(outs.back());
    const auto failed = std::find_if(outs.begin(), outs.end(), [](const OutFile* out) { return out->failed; });
    const char* name = failed != outs.end() ? (*failed)->name : nullptr;
    system_lock_run();
    if (name != nullptr) {
        // What was written so far would be a partial file.
        system_abandon_output();
        for (OutFile* out : outs)
            system_close(out->output.file);
    } else if (!system_finish_output(outs.back()->output)) {
        name = outs.front()->name;
    }
    for (OutFile* out : outs)
        out->output.file = -1;
    system_unlock_run();
    if (name != nullptr)
        return fault_of({"Cannot write output file '", name, "'\n"});
    return {};
}

Fault close_run_output()
{
    Fault fault = close_output(fout);
    fout = nullptr;
    return fault;
}

OutMemory memory_output(std::vector<char>& bytes)
{
    bytes.resize(std::max<std::size_t>(bytes.capacity(), 4 * output_slack));
    return OutMemory{{bytes.data(), bytes.data(), bytes.data() + bytes.size() - output_slack, grow_memory}, &bytes};
}
