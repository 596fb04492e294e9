// The DOS C library's numbers as the converter reads and writes them:
// "%d" reads and computes in 16 bits, and "%.2d" counts a minus sign
// toward its two places, on every system alike.
#pragma once

#include <cstdint>
#include <cstring>

// sscanf(p, "%4d%2d%2d", &y, &m, &d) with 16-bit ints: the count of numbers
// read; those not read are left as they were.
int scan_date(const char* p, std::int16_t& y, std::int16_t& m, std::int16_t& d);
// sscanf(p, "%d:%d", &h, &m) with 16-bit ints, wrapping on overflow.
int scan_time(const char* p, std::int16_t& h, std::int16_t& m);

// printf "%d" and the DOS "%.2d"; both return the end of the written text.
// `out` needs room for 11 bytes.
char* format_d(char* out, int value);
char* format_2d(char* out, int value);
// The table of two digits of each number below 100: "00" to "99"; and
// those of one, written at `out`. Inline: a calendar's event writes a
// dozen.
extern const char digit_pairs[201];
inline char* put_pair(char* out, unsigned value)
{
    std::memcpy(out, digit_pairs + 2 * value, 2);
    return out + 2;
}
