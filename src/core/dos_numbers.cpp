/*
 * Parses dates and times out of text into 16-bit integers, and writes integers as decimal text.
 * Both scanners first try the common layout, reading digits at fixed places, and otherwise fall
 * back on scan_int, which takes one number and moves the pointer past it for the next call. The
 * formatters return the end of what they wrote and add no terminating zero.
 */
#include "core/dos_numbers.h"

#include <climits>

namespace {

bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(unsigned char c)
{
    // A character below '0' wraps to a huge unsigned value, so one comparison checks both bounds.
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
            --left;
        }
        // A sign alone, or one that uses up the width, fails here; p and value are still
        // untouched, since s is a copy.
        if (left == 0 || !is_digit(*s))
            return false;
    }
    // Unsigned wrapping keeps those bits right however many digits come: 65537 gives 1, and 40000
    // gives -25536.
    unsigned v = 0;  // only its low 16 bits matter
    do
        v = v * 10 + (*s++ - '0');
    while (--left != 0 && is_digit(*s));
    value = static_cast<std::int16_t>(negative ? 0u - v : v);
    p = reinterpret_cast<const char*>(s);
    return true;
}

}  // namespace

int scan_date(const char* p, std::int16_t& y, std::int16_t& m, std::int16_t& d)
{
    // Eight digits, the usual case, fill the three widths exactly.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (is_digit(u[0]) && is_digit(u[1]) && is_digit(u[2]) && is_digit(u[3]) && is_digit(u[4]) && is_digit(u[5]) &&
        is_digit(u[6]) && is_digit(u[7])) {
        y = static_cast<std::int16_t>((u[0] - '0') * 1000 + (u[1] - '0') * 100 + (u[2] - '0') * 10 + (u[3] - '0'));
        m = static_cast<std::int16_t>((u[4] - '0') * 10 + (u[5] - '0'));
        d = static_cast<std::int16_t>((u[6] - '0') * 10 + (u[7] - '0'));
        return 3;
    }
    // "2024-1-5" comes here: the widths take "2024", "-1" and "-5", so month and day turn out
    // negative.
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
        // The && stops at the first mismatch, so nothing past a terminating zero is read; "9:5"
        // goes on to scan_int.
        if (q[0] == ':' && is_digit(q[1]) && is_digit(q[2]) && !is_digit(q[3])) {
            h = static_cast<std::int16_t>(hours);
            m = static_cast<std::int16_t>((q[1] - '0') * 10 + (q[2] - '0'));
            return 2;
        }
    }
    if (!scan_int(p, 0, h))
        return 0;
    if (*p != ':')
        return 1;
    ++p;
    return scan_int(p, 0, m) ? 2 : 1;
}

const char digit_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* format_d(char* out, int value)
{
    unsigned magnitude = static_cast<unsigned>(value);
    if (value < 0) {
        *out++ = '-';
        // Negated as unsigned, since the lowest int has no positive int counterpart.
        magnitude = 0u - magnitude;
    }
    if (magnitude < 10) {
        *out++ = static_cast<char>('0' + magnitude);
        return out;
    }
    if (magnitude < 100)
        return put_pair(out, magnitude);
    if (magnitude < 10000 && magnitude >= 1000)
        return put_pair(put_pair(out, magnitude / 100), magnitude % 100);
    // Three digits, or five and more, are counted, then filled in from the last: for 12345, rest
    // is 12, then 1, which makes 5.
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
