#include "reader.h"

#include "platform.h"
#include "record_list.h"

#include <cstring>

namespace {

constexpr int line_size = 1024;
constexpr int line_read_size = 1022;  // at most 1021 characters a line
constexpr std::size_t desc_max = 51;
constexpr std::size_t location_max = 19;

bool is_alnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char* copy_string(const char* s, std::size_t len)
{
    char* copy = static_cast<char*>(my_malloc(len + 1));
    std::memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

// The note up to its first tab, at most 51 characters.
const char* short_description(const char* note)
{
    std::size_t len = strnlen(note, desc_max);
    if (const void* tab = std::memchr(note, '\t', len))
        len = static_cast<std::size_t>(static_cast<const char*>(tab) - note);
    return copy_string(note, len);
}

// The letters and digits right after the note's first "@".
const char* find_location(const char* note)
{
    const char* at = std::strchr(note, '@');
    std::size_t len = 0;
    if (at == nullptr) {
        at = "";
    } else {
        ++at;
        while (len < location_max && is_alnum(static_cast<unsigned char>(at[len])))
            ++len;
    }
    return copy_string(at, len);
}

}  // namespace

void check_syntax(const char* context, const char* p, char ch, std::string_view msg)
{
    if (*p == ch)
        return;
    const std::string_view before(context, static_cast<std::size_t>(p - context));
    if (*p == '\0') {
        write_error({"Syntax error ", msg, ": unexpected end of line!\n", before, "<***HERE***>"});
    } else {
        const char expected[] = {'`', ch, '\'', '\0'};
        write_error({"Syntax error ", msg, ": ", expected, " expected!\n", before, "<***HERE***>", p});
    }
    end_run(1);
}

void get_date(const char*& p, std::uint8_t& y, std::uint8_t& m, std::uint8_t& d)
{
    std::int16_t year = 0, month = 0, day = 0;
    const int found = scan_date(p, year, month, day);
    if (found >= 1)
        y = static_cast<std::uint8_t>(year - 1900);
    if (found >= 2)
        m = static_cast<std::uint8_t>(month - 1);
    if (found >= 3)
        d = static_cast<std::uint8_t>(day - 1);
    while (*p >= '0' && *p <= '9')
        ++p;
}

std::int16_t get_time(const char*& p)
{
    const char* field = p;
    check_syntax(field, p++, '"', "before 'time'");
    std::int16_t hours = 0, minutes = 0;  // a number not found reads as 0
    scan_time(p, hours, minutes);
    while (*p != '"' && *p != '\0')
        ++p;
    check_syntax(field, p++, '"', "after 'time'");
    return static_cast<std::int16_t>(hours * 60 + minutes);
}

void get_text(const char*& p, const char*& str)
{
    const char* field = p;
    check_syntax(field, p++, '"', "before text field");
    const char* const text = p;
    const char* end = text;
    while (*end != '\0' && !(*end == '"' && end[-1] != '\\'))
        ++end;

    char* const out = static_cast<char*>(my_malloc(static_cast<std::size_t>(end - text) + 2));
    char* w = out;
    for (const char* s = text; s < end; ++s) {
        char c = *s;
        if (c == '\\' && s + 1 < end) {
            c = *++s;
            if (c == 'r')
                c = '\r';
            else if (c == 'n')
                c = '\n';
        } else if (c == ' ' && w > out && (w[-1] == ' ' || w[-1] == '\t')) {
            continue;
        }
        *w++ = c;
    }
    *w = '\0';
    str = out;

    p = end;
    check_syntax(field, p++, '"', "after text field");
}

void load_new_records()
{
    char* const line = static_cast<char*>(my_malloc(line_size));
    while (read_line(line, line_read_size, fin)) {
        if (static_cast<unsigned char>(line[0]) <= 0x20)
            continue;
        RECORD r = new_rec();
        const char* p = line;

        get_date(p, r->year, r->month, r->day);
        check_syntax(line, p++, ',', "after 'date'");
        r->stime = get_time(p);
        check_syntax(line, p++, ',', "after 'start time'");
        r->etime = get_time(p);
        check_syntax(line, p++, ',', "after 'end time'");
        r->lead = get_time(p);
        check_syntax(line, p++, ',', "after 'alarm time'");

        const auto duration = static_cast<std::int16_t>(r->etime - r->stime);
        if (duration < 60)
            r->weekview = 0;
        if (duration < 120)
            r->monthview = 0;

        get_text(p, r->note);
        check_syntax(line, p++, ',', "after 'description'");
        r->desc = short_description(r->note);
        r->location = find_location(r->note);

        const char* flag = nullptr;
        get_text(p, flag);
        r->alarm = flag[0] == 'Y' ? 1 : 0;
    }
    close_input(fin);
    fin = nullptr;
}
