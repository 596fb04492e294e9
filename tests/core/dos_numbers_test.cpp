#include "support/support.h"

#include "core/dos_numbers.h"

#include <algorithm>
#include <cstdio>

namespace {

struct ScanCase {
    const char* text;
    int found;
    std::int16_t a, b, c;  // -1 stays where a number was not read
};

TEST(ScanDate, ReadsFourTwoTwoDigitsLikeScanf)
{
    const ScanCase cases[] = {
        {"19960527,", 3, 1996, 5, 27},
        {"1996052", 3, 1996, 5, 2},
        {"1996052799", 3, 1996, 5, 27},
        {"1996 05 27", 3, 1996, 5, 27},  // white space skipped before each
        {"+1996", 2, 199, 6, -1},        // the width counts the sign
        {"-0051202", 3, -5, 12, 2},
        {"1996-5,", 2, 1996, -5, -1},
        {"1996,", 1, 1996, -1, -1},
        {",1996", 0, -1, -1, -1},
        {"\"19960527\"", 0, -1, -1, -1},
        {"-x", 0, -1, -1, -1},
        {"", 0, -1, -1, -1},
    };
    for (const ScanCase& c : cases) {
        std::int16_t y = -1, m = -1, d = -1;
        EXPECT_EQ(scan_date(c.text, y, m, d), c.found) << c.text;
        EXPECT_EQ(y, c.a) << c.text;
        EXPECT_EQ(m, c.b) << c.text;
        EXPECT_EQ(d, c.c) << c.text;
    }
}

TEST(ScanTime, ReadsHoursColonMinutesLikeScanf)
{
    const ScanCase cases[] = {
        {"9:30\"", 2, 9, 30, 0},
        {"12:345", 2, 12, 345, 0},  // no limit on either number's digits
        {"123:45", 2, 123, 45, 0},
        {"9:3\"", 2, 9, 3, 0},
        {" 9: 30", 2, 9, 30, 0},
        {"-1:+30", 2, -1, 30, 0},
        {"9 :30", 1, 9, -1, 0},  // the colon must follow the digits at once
        {"9", 1, 9, -1, 0},
        {"9:x", 1, 9, -1, 0},
        {"\"", 0, -1, -1, 0},
        {"65537:70000", 2, 1, 4464, 0},  // 16-bit ints wrap
        {"99999999999999999999:0", 2, static_cast<std::int16_t>(0xFFFF), 0, 0},
    };
    for (const ScanCase& c : cases) {
        std::int16_t h = -1, m = -1;
        EXPECT_EQ(scan_time(c.text, h, m), c.found) << c.text;
        EXPECT_EQ(h, c.a) << c.text;
        EXPECT_EQ(m, c.b) << c.text;
    }
}

TEST(Format, TwoPlacesCountTheMinusSign)
{
    const std::pair<int, const char*> cases[] = {
        {0, "00"}, {5, "05"}, {59, "59"}, {100, "100"}, {-5, "-5"}, {-30, "-30"}, {-546, "-546"},
    };
    for (auto [value, text] : cases) {
        char buf[12];
        EXPECT_EQ(std::string(buf, format_2d(buf, value)), text) << value;
    }
    char buf[12];
    EXPECT_EQ(std::string(buf, format_d(buf, -2147483647 - 1)), "-2147483648");
    EXPECT_EQ(std::string(buf, format_d(buf, 7)), "7");
}
}  // namespace

namespace {

// Short strings over the bytes that matter to a number reader.
std::string random_number_text(std::uint32_t& seed)
{
    static constexpr char alphabet[] = "0123456789 \t+-:x\"";
    std::string s;
    seed = seed * 1664525u + 1013904223u;
    const std::size_t length = seed >> 28;  // 0 to 15
    for (std::size_t i = 0; i < length; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s += alphabet[(seed >> 24) % (sizeof alphabet - 1)];
    }
    return s;
}

// Whether no run of digits in s is longer than four, so that no number
// read from it leaves the range of a 16-bit int.
bool fits_16_bits(const std::string& s)
{
    int run = 0;
    for (char c : s) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 4)
            return false;
    }
    return true;
}

TEST(ScanDate, AgreesWithTheCLibrary)
{
    std::uint32_t seed = 1996;
    for (int i = 0; i < 200000; ++i) {
        const std::string s = random_number_text(seed);
        int y = -1, m = -1, d = -1;
        int found = std::sscanf(s.c_str(), "%4d%2d%2d", &y, &m, &d);
        found = std::max(found, 0);  // EOF before the first number
        std::int16_t y16 = -1, m16 = -1, d16 = -1;
        ASSERT_EQ(scan_date(s.c_str(), y16, m16, d16), found) << '"' << s << '"';
        ASSERT_EQ(y16, y) << s;
        ASSERT_EQ(m16, m) << s;
        ASSERT_EQ(d16, d) << s;
    }
}

TEST(ScanTime, AgreesWithTheCLibrary)
{
    std::uint32_t seed = 527;
    for (int i = 0; i < 200000; ++i) {
        const std::string s = random_number_text(seed);
        if (!fits_16_bits(s))
            continue;
        int h = -1, m = -1;
        const int found = std::max(std::sscanf(s.c_str(), "%d:%d", &h, &m), 0);
        std::int16_t h16 = -1, m16 = -1;
        ASSERT_EQ(scan_time(s.c_str(), h16, m16), found) << '"' << s << '"';
        ASSERT_EQ(h16, h) << s;
        ASSERT_EQ(m16, m) << s;
    }
}

}  // namespace
