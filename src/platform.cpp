/*
 * Carries the bytes between the system calls and the converter, and reads and formats its numbers.
 * Input goes from read_input, which stops at 0x1A, into memory that read_line cuts into lines.
 * Output gathers in one static buffer: writers take room with output_room, spill writes out full
 * buffers, and close_output must come last to write the remainder. Since each direction has a
 * single static stream, attaching another file replaces the state of the one before. Read and
 * write faults are reported through write_error and end the run.
 */
#include "platform.h"

#include "buffer_sizes.h"

#include <algorithm>
#include <climits>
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
    // Sets every field anew, so that the end met in an earlier file does not stop this one.
    in_stream = InStream{file, name, false, 0, false};
    return &in_stream;
}

InStream* open_input(const char* name)
{
    FileHandle file;
    bool waits = false;
    std::size_t size = 0;
    if (!system_open_read(name, file, waits, size))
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
    // A read may give less than `room` without being the last, so callers must go on until they
    // get 0.
    const std::ptrdiff_t got = system_read(in->file, buf, std::min(room, input_buffer_size));
    if (got < 0)
        fail_read(in);
    std::size_t n = static_cast<std::size_t>(got);
    if (n == 0)
        in->ended = true;
    // Bytes before the 0x1A still count: "AB", 0x1A, "CD" gives 2 now and 0 from then on. What
    // follows the mark stays in buf but is not reported.
    if (const void* z = std::memchr(buf, dos_eof, n)) {
        n = static_cast<std::size_t>(static_cast<const char*>(z) - buf);
        in->ended = true;
    }
    return n;
}

void close_input(InStream* in)
{
    system_close(in->file);
    in->file = -1;
}

bool read_line(const char*& p, const char* end, char* buf, int size)
{
    std::size_t count = 0;
    // One place is kept for the NUL. A size of 1 or less leaves no room at all: the result is
    // false and buf is not touched.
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
    // A line longer than `max` is not skipped to its end: the next call goes on with its remainder
    // as if it were a new line.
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
    fin = open_input(name);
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
    // Must come before open_output, so that an input that cannot be read does not cost the user an
    // existing output file.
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
    // `full` lies output_slack bytes before the array's end, which is what lets a writer that
    // starts just below it run over. `regular` stays false until open_output knows better, so
    // fail_write does not empty an attached file.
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

void spill(OutStream* out)
{
    while (out->next >= out->full) {
        if (!system_write(out->file, out->buf, output_buffer_size))
            fail_write(out);
        // The bytes written past `full` move to the front and are kept for the next piece: with
        // next at full + 5, one whole buffer goes out and next becomes buf + 5.
        const std::size_t over = static_cast<std::size_t>(out->next - out->full);
        std::memmove(out->buf, out->full, over);
        out->next = out->buf + over;
    }
}

void write_bytes(OutStream* out, std::string_view bytes)
{
    while (!bytes.empty()) {
        char* const w = output_room(out);
        // output_room returns a place below `full`, so a piece of at most output_slack bytes stays
        // inside the array. A text of 1300 bytes goes in as 512, 512 and 276.
        const std::size_t take = std::min(bytes.size(), output_slack);
        std::memcpy(w, bytes.data(), take);
        out->next = w + take;
        bytes.remove_prefix(take);
    }
}

void close_output(OutStream* out)
{
    // The last writer may have gone past `full`; after this less than one buffer is left.
    spill(out);
    const std::size_t left = static_cast<std::size_t>(out->next - out->buf);
    if (left > 0 && !system_write(out->file, out->buf, left))
        fail_write(out);
    out->next = out->buf;
    const FileHandle file = out->file;
    out->file = -1;
    // With `regular` passed on, system_close itself empties the file on a failure, while the
    // handle is still open.
    if (!system_close(file, out->regular)) {
        out->regular = false;  // emptied already, and closed
        fail_write(out);
    }
}

namespace {

std::string_view message_line_break = line_break;

}  // namespace

void set_message_line_break(std::string_view line_break)
{
    // Only the view is kept, so the characters must outlive every later write_error. The parameter
    // hides the constant of the same name.
    message_line_break = line_break;
}

void write_error(std::initializer_list<std::string_view> parts)
{
    char buf[4096];
    std::size_t len = 0;
    for (std::string_view part : parts) {
        for (char c : part) {
            // Tests for a whole line break before each character, so that a break is not split
            // between two writes. With CR LF, a length of 4094 still has room and 4095 is sent
            // first.
            if (len + message_line_break.size() > sizeof buf) {
                system_write_error(buf, len);
                len = 0;
            }
            if (c == '\n') {
                for (char b : message_line_break)
                    buf[len++] = b;
            } else {
                buf[len++] = c;
            }
        }
    }
    system_write_error(buf, len);
}

namespace {

bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(unsigned char c)
{
    // A character below '0' gives a negative difference, which turns into a huge unsigned number,
    // so one comparison checks both ends.
    return static_cast<unsigned>(c - '0') < 10u;
}

// One "%Nd" conversion (width 0: no limit) into a 16-bit int. The width
// counts the sign but not the white space skipped before the number.
bool scan_int(const char*& p, int width, std::int16_t& value)
{
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    int left = width > 0 ? width : INT_MAX;
    bool negative = false;
    if (!is_digit(*s)) {
        while (is_space(*s))
            ++s;
        negative = *s == '-';
        if (negative || *s == '+') {
            ++s;
            // The sign uses up one place: with width 2, "-123" reads as -1 and leaves "23". With
            // width 1 a sign alone fills the field, and the conversion fails with p and value
            // unchanged.
            --left;
        }
        if (left == 0 || !is_digit(*s))
            return false;
    }
    unsigned v = 0;  // only its low 16 bits matter
    do
        v = v * 10 + (*s++ - '0');
    while (--left != 0 && is_digit(*s));
    // Unsigned arithmetic wraps without harm to the low 16 bits, so "65537" gives 1. The narrowing
    // brings back the sign.
    value = static_cast<std::int16_t>(negative ? 0u - v : v);
    p = reinterpret_cast<const char*>(s);
    return true;
}

}  // namespace

int scan_date(const char* p, std::int16_t& y, std::int16_t& m, std::int16_t& d)
{
    // Eight digits, the usual case, fill the three widths exactly.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // The tests run left to right and stop at the first byte that is no digit, so a short text is
    // not read past its NUL.
    if (is_digit(u[0]) && is_digit(u[1]) && is_digit(u[2]) && is_digit(u[3]) && is_digit(u[4]) && is_digit(u[5]) &&
        is_digit(u[6]) && is_digit(u[7])) {
        y = static_cast<std::int16_t>((u[0] - '0') * 1000 + (u[1] - '0') * 100 + (u[2] - '0') * 10 + (u[3] - '0'));
        m = static_cast<std::int16_t>((u[4] - '0') * 10 + (u[5] - '0'));
        d = static_cast<std::int16_t>((u[6] - '0') * 10 + (u[7] - '0'));
        return 3;
    }
    // Each conversion goes on where the last one stopped: "2024315" gives 2024, 31 and 5, as the
    // month takes two digits when it can.
    if (!scan_int(p, 4, y))
        return 0;
    if (!scan_int(p, 2, m))
        return 1;
    return scan_int(p, 2, d) ? 3 : 2;
}

int scan_time(const char* p, std::int16_t& h, std::int16_t& m)
{
    // The usual H:MM or HH:MM, with no digit after it.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (is_digit(u[0])) {
        int hours = u[0] - '0';
        const unsigned char* q = u + 1;
        if (is_digit(*q))
            hours = hours * 10 + (*q++ - '0');
        // A third digit after the colon belongs to the minutes, as "%d" has no width: "9:305" is
        // left to scan_int, which reads 305. So is "9:5", with its single digit.
        if (q[0] == ':' && is_digit(q[1]) && is_digit(q[2]) && !is_digit(q[3])) {
            h = static_cast<std::int16_t>(hours);
            m = static_cast<std::int16_t>((q[1] - '0') * 10 + (q[2] - '0'));
            return 2;
        }
    }
    if (!scan_int(p, 0, h))
        return 0;
    // The colon must follow the hours directly, so "9 :05" gives 1 and leaves m alone, while
    // scan_int does accept blanks after the colon.
    if (*p != ':')
        return 1;
    ++p;
    return scan_int(p, 0, m) ? 2 : 1;
}

const char digit_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* put_pair(char* out, unsigned value)
{
    out[0] = digit_pairs[2 * value];
    out[1] = digit_pairs[2 * value + 1];
    return out + 2;
}

char* format_d(char* out, int value)
{
    unsigned magnitude = static_cast<unsigned>(value);
    if (value < 0) {
        *out++ = '-';
        // Negating as unsigned also works for the lowest int, whose magnitude does not fit in an
        // int.
        magnitude = 0u - magnitude;
    }
    if (magnitude < 10) {
        *out++ = static_cast<char>('0' + magnitude);
        return out;
    }
    if (magnitude < 100)
        return put_pair(out, magnitude);
    // 2024 is written as "20" and "24". Three digits must not come this way: 345 would become
    // "0345".
    if (magnitude < 10000 && magnitude >= 1000)
        return put_pair(put_pair(out, magnitude / 100), magnitude % 100);
    // What gets here has at least three digits. For 12345 the loop sees 12 and 1 and counts up to
    // 5; the digits are then filled in from the last to the first.
    int digits = 3;
    for (unsigned rest = magnitude / 1000; rest != 0; rest /= 10)
        ++digits;
    char* const end = out + digits;
    for (char* d = end; d != out; magnitude /= 10)
        *--d = static_cast<char>('0' + magnitude % 10);
    return end;
}

char* format_2d(char* out, int value)
{
    // A minus sign already makes two places: -5 stays "-5".
    if (value >= 0 && value < 100)
        return put_pair(out, static_cast<unsigned>(value));
    return format_d(out, value);
}
