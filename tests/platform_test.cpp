/*
 * Checks the date and time scanners, the number formatters and the text-mode streams against fixed
 * inputs and expected results. The scanners and formatters run directly on strings. The reading
 * tests pass raw bytes through a temporary file and compare the lines that come back, and the
 * writing tests capture the bytes left in a file or on standard error.
 */
#include "support.h"


namespace {

// One row for either scanner. ScanTime has two outputs, so it leaves c at 0 and does not compare
// it.
struct ScanCase {
    const char* text;
    int found;
    std::int16_t a, b, c;  // -1 stays where a number was not read
};

TEST(ScanDate, ReadsFourTwoTwoDigitsLikeScanf)
{
    // Widths are four, two and two characters, sign included. "+1996" gives "+199" as 199, then
    // "6", then nothing: two numbers found and the day untouched. "-0051202" splits into "-005",
    // "12" and "02".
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
        // The start value -1 shows which outputs were left alone; a failed number must not
        // overwrite its variable.
        std::int16_t y = -1, m = -1, d = -1;
        EXPECT_EQ(scan_date(c.text, y, m, d), c.found) << c.text;
        EXPECT_EQ(y, c.a) << c.text;
        EXPECT_EQ(m, c.b) << c.text;
        EXPECT_EQ(d, c.c) << c.text;
    }
}

TEST(ScanTime, ReadsHoursColonMinutesLikeScanf)
{
    // Wrapping keeps the low 16 bits: 65537 - 65536 = 1 and 70000 - 65536 = 4464.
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
    // The width is a minimum that includes the sign: -5 already fills two places and gets no zero,
    // while 5 becomes "05".
    const std::pair<int, const char*> cases[] = {
        {0, "00"}, {5, "05"}, {59, "59"}, {100, "100"}, {-5, "-5"}, {-30, "-30"}, {-546, "-546"},
    };
    for (auto [value, text] : cases) {
        char buf[12];
        EXPECT_EQ(std::string(buf, format_2d(buf, value)), text) << value;
    }
    // Twelve bytes hold the longest int, "-2147483648", which is 11 characters, with one to spare.
    // The smallest int is spelled as a subtraction because 2147483648 does not fit an int.
    char buf[12];
    EXPECT_EQ(std::string(buf, format_d(buf, -2147483647 - 1)), "-2147483648");
    EXPECT_EQ(std::string(buf, format_d(buf, 7)), "7");
}

// Every line that a file yields when read 1021 characters at a time.
std::vector<std::string> lines_of(const std::string& bytes)
{
    InStream* in = attach_input(temp_file(bytes), "in.ozw");
    std::vector<std::string> lines;
    char buf[1024];
    while (read_line(buf, 1022, in))
        lines.emplace_back(buf);
    close_input(in);
    return lines;
}

TEST(ReadLine, FollowsDosTextMode)
{
    using L = std::vector<std::string>;
    EXPECT_EQ(lines_of(""), L{});
    EXPECT_EQ(lines_of("a\nb\n"), (L{"a\n", "b\n"}));
    EXPECT_EQ(lines_of("a\r\nb"), (L{"a\n", "b"}));
    EXPECT_EQ(lines_of("a\rb\r\r\n"), L{"ab\n"});
    // Byte 1A ends the input, yet the unfinished "b" before it still counts as a line. The literal
    // is split because "\x1Ac" would be read as one longer hex escape.
    EXPECT_EQ(lines_of("a\nb\x1A" "c\nd\n"), (L{"a\n", "b"}));
    EXPECT_EQ(lines_of("\x1A" "a\n"), L{});
    EXPECT_EQ(lines_of("\n\n"), (L{"\n", "\n"}));
}

TEST(ReadLine, KeepsNulBytesInTheLine)
{
    // The explicit length 7 is needed, since a string built from the bare literal would stop at
    // the zero byte.
    InStream* in = attach_input(temp_file(std::string("ab\0cd\nx", 7)), "in.ozw");
    char buf[1024];
    ASSERT_TRUE(read_line(buf, 1022, in));
    EXPECT_EQ(std::string(buf, 6), std::string("ab\0cd\n", 6));
    ASSERT_TRUE(read_line(buf, 1022, in));
    EXPECT_STREQ(buf, "x");
    EXPECT_FALSE(read_line(buf, 1022, in));
    close_input(in);
}

TEST(ReadLine, CutsLongLinesAt1021Characters)
{
    const std::string a(1021, 'a');
    const std::string b(70000, 'b');
    EXPECT_EQ(lines_of(a + "\n"), (std::vector<std::string>{a, "\n"}));
    std::vector<std::string> pieces = lines_of(b + "\r\n" + "c");
    // 70000 / 1021 is 68 full pieces. The remaining 572 characters come with their line break as
    // one more, and "c" is the last, 70 in all.
    ASSERT_EQ(pieces.size(), 70000 / 1021 + 2);
    EXPECT_EQ(pieces[0], std::string(1021, 'b'));
    EXPECT_EQ(pieces[pieces.size() - 2], std::string(70000 % 1021, 'b') + "\n");
    EXPECT_EQ(pieces.back(), "c");
}

TEST(WriteText, WritesEachLineBreakAsCrLf)
{
    const std::string written = output_of([] {
        write_text(fout, "a\nb");
        write_text(fout, "\n\n");
        write_text(fout, std::string(100000, 'x') + "\n");
        close_output(fout);
    });
    EXPECT_EQ(written, "a\r\nb\r\n\r\n" + std::string(100000, 'x') + "\r\n");
}

TEST(WriteError, WritesEachLineBreakAsCrLf)
{
    Fault f = catch_fault([] { write_error({"one\n", "two", "\n\n"}); });
    EXPECT_FALSE(f.ended);
    EXPECT_EQ(f.message, "one\r\ntwo\r\n\r\n");
}

}  // namespace
