#include "reader.h"

#include "platform.h"
#include "record_list.h"

#include <algorithm>
#include <bit>
#include <cstdint>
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

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A mark in the top bit of each byte of x that equals c.
std::uint64_t bytes_equal(std::uint64_t x, char c)
{
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t t = x ^ (0x0101010101010101u * static_cast<unsigned char>(c));
    return ~(((t & low7) + low7) | t) & ~low7;
}

// Whether the eight bytes at s copy unchanged into a text: no backslash, and
// no space after a blank (`blank_before`: the byte written last is one).
bool plain_word(const char* s, bool blank_before)
{
    std::uint64_t x = 0;  // the first byte lowest, on any system
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&x, s, 8);
    } else {
        for (int i = 0; i < 8; ++i)
            x |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
    }
    const std::uint64_t spaces = bytes_equal(x, ' ');
    const std::uint64_t blanks = spaces | bytes_equal(x, '\t');
    const std::uint64_t after_blank = (blanks << 8) | (blank_before ? 0x80u : 0u);
    return (bytes_equal(x, '\\') | (spaces & after_blank)) == 0;
}

char* copy_string(const char* s, std::size_t len)
{
    char* copy = static_cast<char*>(my_malloc(len + 1));
    std::memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

// The note up to its first tab, at most 51 characters. Nothing changes a
// string once it is read, so a short description that is the whole note
// shares its bytes.
const char* short_description(const char* note)
{
    std::size_t len = std::min(std::strlen(note), desc_max);
    if (const void* tab = std::memchr(note, '\t', len))
        len = static_cast<std::size_t>(static_cast<const char*>(tab) - note);
    return note[len] == '\0' ? note : copy_string(note, len);
}

// The letters and digits right after the note's first "@".
const char* find_location(const char* note)
{
    const char* at = std::strchr(note, '@');
    if (at == nullptr || !is_alnum(static_cast<unsigned char>(at[1])))
        return "";  // shared by every record without a location
    ++at;
    std::size_t len = 1;
    while (len < location_max && is_alnum(static_cast<unsigned char>(at[len])))
        ++len;
    return copy_string(at, len);
}

}  // namespace

void syntax_error(const char* context, const char* p, char ch, std::string_view msg)
{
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
    // The first quote that no backslash stands before, or the end of the text.
    const char* end = std::strchr(text, '"');
    while (end != nullptr && end[-1] == '\\')
        end = std::strchr(end + 1, '"');
    if (end == nullptr)
        end = text + std::strlen(text);

    char* const out = static_cast<char*>(my_malloc(static_cast<std::size_t>(end - text) + 2));
    char* w = out;
    for (const char* s = text; s < end; ++s) {
        // Most texts have neither escapes nor runs of blanks: take eight
        // bytes at once while that holds.
        while (end - s >= 8 && plain_word(s, w > out && is_blank(w[-1]))) {
            std::memcpy(w, s, 8);
            w += 8;
            s += 8;
        }
        if (s == end)
            break;
        char c = *s;
        // An escape takes the byte after it, if the text holds one; a
        // backslash at the very end of a line is kept, and the field then
        // lacks its closing quote.
        if (c == '\\' && s + 1 < end) {
            c = *++s;
            if (c == 'r')
                c = '\r';
            else if (c == 'n')
                c = '\n';
        } else if (c == ' ' && w > out && is_blank(w[-1])) {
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
    // Taken from the record store like everything else; its kilobyte goes
    // back with the rest at the end.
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
