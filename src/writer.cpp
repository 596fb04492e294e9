#include "writer.h"

#include "platform.h"

#include <array>

namespace {

// What each byte of a text is written as; an empty entry means itself.
constexpr std::array<std::string_view, 256> make_escapes()
{
    std::array<std::string_view, 256> e{};
    e['\r'] = "\\r";
    e['\n'] = "\\n";
    e['"'] = "\\\"";
    return e;
}
constexpr auto escapes = make_escapes();

// YYYYMMDD, from the 8-bit fields widened before the addition.
char* put_date(char* out, RECORD r)
{
    *out++ = '"';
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

void put_columns(const char* begin, const char* end)
{
    write_text(fout, std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

}  // namespace

void put_text(const char* str)
{
    write_text(fout, "\"");
    if (str != nullptr) {
        const char* run = str;
        for (const char* s = str; *s != '\0'; ++s) {
            const std::string_view escape = escapes[static_cast<unsigned char>(*s)];
            if (escape.empty())
                continue;
            put_columns(run, s);
            write_text(fout, escape);
            run = s + 1;
        }
        put_columns(run, run + std::char_traits<char>::length(run));
    }
    write_text(fout, "\"");
}

void write_record(RECORD r)
{
    char buf[64];
    char* out = put_date(buf, r);
    *out++ = ',';
    out = put_time(out, r->stime);
    *out++ = ',';
    out = put_time(out, r->etime);
    *out++ = ',';
    out = put_flag(out, r->alarm);
    *out++ = ',';
    out = put_time(out, r->lead);
    *out++ = ',';
    put_columns(buf, out);

    put_text(r->desc);
    write_text(fout, ",");
    put_text(r->note);
    write_text(fout, ",");
    put_text(r->location);

    out = buf;
    *out++ = ',';
    out = put_date(out, r);
    *out++ = ',';
    out = put_flag(out, r->weekview);
    *out++ = ',';
    out = put_flag(out, r->monthview);
    *out++ = '\n';
    put_columns(buf, out);
}

void write_new_records()
{
    for (RECORD r = records; r != nullptr; r = r->next)
        write_record(r);
    close_output(fout);
    fout = nullptr;
}
