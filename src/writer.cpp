/*
 * Turns appointment records into lines of quoted, comma-separated columns. Number columns are
 * formatted straight into a shared buffer between reserve and commit, while texts are copied in
 * with their line breaks and quotes escaped. The buffer goes to fout when it lacks room, and once
 * more after the last record, before fout is closed.
 */
#include "writer.h"

#include "buffer_sizes.h"
#include "platform.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The letter after the backslash for each byte that needs one, else 0.
constexpr std::array<char, 256> make_escapes()
{
    std::array<char, 256> e{};
    e['\r'] = 'r';
    e['\n'] = 'n';
    e['"'] = '"';
    return e;
}
constexpr auto escapes = make_escapes();

// Lines are built here and handed to fout many at a time.
char line[line_buffer_size];
std::size_t line_len = 0;

void flush_lines()
{
    write_text(fout, std::string_view(line, line_len));
    line_len = 0;
}

// Room for n more bytes.
char* reserve(std::size_t n)
{
    // n must not exceed the buffer's size, as even a flush frees no more. The bytes count only
    // once commit is called.
    if (line_len + n > sizeof line)
        flush_lines();
    return line + line_len;
}

void commit(const char* end)
{
    line_len = static_cast<std::size_t>(end - line);
}

void put_char(char c)
{
    char* out = reserve(1);
    *out++ = c;
    commit(out);
}

void put_bytes(const char* s, std::size_t n)
{
    // Copies piecewise, so a text may be longer than the whole buffer.
    while (n > 0) {
        if (line_len == sizeof line)
            flush_lines();
        const std::size_t take = std::min(n, sizeof line - line_len);
        std::memcpy(line + line_len, s, take);
        line_len += take;
        s += take;
        n -= take;
    }
}

// YYYYMMDD, from the 8-bit fields widened before the addition.
char* put_date(char* out, RECORD r)
{
    *out++ = '"';
    // Year 96, month 4, day 26 give "19960527": month and day are stored from zero.
    out = format_d(out, r->year + 1900);
    out = format_2d(out, r->month + 1);
    out = format_2d(out, r->day + 1);
    *out++ = '"';
    return out;
}

// HHMM, by 16-bit division truncating toward zero.
char* put_time(char* out, std::int16_t minutes)
{
    *out++ = '"';
    // 570 gives "0930"; -30 gives "00-30", as the remainder keeps the sign.
    out = format_2d(out, minutes / 60);
    out = format_2d(out, minutes % 60);
    *out++ = '"';
    return out;
}

char* put_flag(char* out, std::int16_t flag)
{
    *out++ = '"';
    out = format_d(out, flag);
    *out++ = '"';
    return out;
}

}  // namespace

void put_text(const char* str)
{
    put_char('"');
    // A null text still yields its pair of quotes, so the columns stay in place.
    if (str != nullptr) {
        for (;;) {
            const std::size_t run = std::strcspn(str, "\r\n\"");
            put_bytes(str, run);
            str += run;
            if (*str == '\0')
                break;
            char* out = reserve(2);
            *out++ = '\\';
            *out++ = escapes[static_cast<unsigned char>(*str++)];
            commit(out);
        }
    }
    put_char('"');
}

void write_record(RECORD r)
{
    // The longest time, such as -32759 minutes, prints as -545-59; with quotes and comma, three of
    // them take 30 bytes.
    constexpr std::size_t numbers = 64;  // the widest run of number columns
    static_assert(line_buffer_size >= numbers);
    char* out = reserve(numbers);
    out = put_date(out, r);
    *out++ = ',';
    out = put_time(out, r->stime);
    *out++ = ',';
    out = put_time(out, r->etime);
    *out++ = ',';
    out = put_flag(out, r->alarm);
    *out++ = ',';
    out = put_time(out, r->lead);
    *out++ = ',';
    commit(out);

    put_text(r->desc);
    put_char(',');
    put_text(r->note);
    put_char(',');
    put_text(r->location);

    // The texts may have flushed or advanced the buffer, so the earlier pointer is stale.
    out = reserve(numbers);
    *out++ = ',';
    out = put_date(out, r);
    *out++ = ',';
    out = put_flag(out, r->weekview);
    *out++ = ',';
    out = put_flag(out, r->monthview);
    *out++ = '\n';
    commit(out);
}

void write_new_records()
{
    for (RECORD r = records; r != nullptr; r = r->next)
        write_record(r);
    // Without this the last, partly filled buffer would be lost.
    flush_lines();
    close_output(fout);
    fout = nullptr;
}
