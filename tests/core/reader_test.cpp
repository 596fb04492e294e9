/*
 * Checks the export readers from the smallest step up: single fields read through a moving
 * pointer, then whole lines loaded into records, then raw bytes cut into lines. The tables of good
 * fields check both the value and where the pointer stops, which is where a following field would
 * be read from. The text reader is also held against plain_text_rule, a byte-by-byte model, on
 * seeded random input. Tests that load in a loop release the records after each pass.
 */
#include "core/reader.h"

#include "support/support.h"

#include <cstring>

namespace {

using Reader = ConverterTest;

// What the readers may read past a line's end.
const std::string padding(64, '\0');

// The year is kept as an offset from 1900, month and day as offsets from 1, each in one byte: 2156
// gives 256, stored as 0, and month 00 gives -1, stored as 255. This reader makes no range check,
// so month 13 is stored as 12.
TEST_F(Reader, GetDateStoresOffsetsModulo256AndSkipsAllDigits)
{
    struct Case {
        const char* text;
        int year, month, day;
        std::size_t consumed;
    } const cases[] = {
        {"19960527,", 96, 4, 26, 8},
        {"1996052799,", 96, 4, 26, 10},
        {"1996,", 96, 0, 0, 4},  // a number not found leaves the default
        {",", 0, 0, 0, 0},
        {"21560101,", 0, 0, 0, 8},
        {"19960000,", 96, 255, 255, 8},
        {"19961340,", 96, 12, 39, 8},
        {"\"19960527\",", 0, 0, 0, 0},
        {"1996 05 27,", 96, 4, 26, 4},
        {"+1996,", 91, 5, 0, 0},
    };
    for (const Case& c : cases) {
        std::uint8_t y = 0, m = 0, d = 0;
        const char* p = c.text;
        get_date(p, y, m, d);
        EXPECT_EQ(y, c.year) << c.text;
        EXPECT_EQ(m, c.month) << c.text;
        EXPECT_EQ(d, c.day) << c.text;
        // The pointer passes just the digits it started on, whatever the numbers used: "1996 05
        // 27" yields three numbers but moves it by four. With +1996 it stays put, yet the year is
        // read as +199: 199 - 1900 = -1701, which is 91 modulo 256, and the 6 left over becomes
        // month 5.
        EXPECT_EQ(static_cast<std::size_t>(p - c.text), c.consumed) << c.text;
    }
}

// A sign belongs to its own number, so -1:30 is -60 + 30 = -30. A number not found counts as 0 and
// is no fault.
TEST_F(Reader, GetTimeReadsQuotedHoursAndMinutes)
{
    // 600 hours are 36000 minutes, less 65536 is -29536. 99999999999 is 59391 modulo 65536, or
    // -6145 in 16 signed bits; times 60 that is -368700, which wraps to 24516.
    const std::pair<const char*, int> cases[] = {
        {"\"9:30\"", 570},
        {"\"0:00\"", 0},
        {"\"23:59\"", 1439},
        {"\"9:30 am\"", 570},
        {"\"9: 30\"", 570},
        {"\"9:-5\"", 535},
        {"\"-1:30\"", -30},
        {"\"1:75\"", 135},
        {"\"100:00\"", 6000},
        {"\"\"", 0},
        {"\"9\"", 540},
        {"\"x9:30\"", 0},
        {"\"\\9:30\"", 0},
        {"\"600:00\"", -29536},  // 16-bit arithmetic wraps
        {"\"99999999999:0\"", 24516},
    };
    for (auto [text, minutes] : cases) {
        const std::string field = std::string(text) + ",rest";
        const char* p = field.c_str();
        std::int16_t got = 0;
        EXPECT_EQ(get_time(p, got).message, "") << text;
        EXPECT_EQ(got, minutes) << text;
        EXPECT_STREQ(p, ",rest") << text;
    }
}

// Only r and n have a meaning after a backslash; \t gives the letter t. Folding looks at the last
// byte written, so a blank after a tab is dropped while a tab after a blank stays.
TEST_F(Reader, GetTextUnescapesAndFoldsBlanks)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"("")", ""},
        {R"("a   b")", "a b"},
        {"\"a\t  b\"", "a\tb"},
        {"\"a  \tb\"", "a \tb"},
        {R"("say \"hi\"")", "say \"hi\""},
        {R"("x\ny")", "x\ny"},
        {R"("x\ry")", "x\ry"},
        {R"("C:\\dos")", "C:\\dos"},
        {R"("\t\,\q")", "t,q"},
        {R"("   lead")", " lead"},  // a leading run keeps its first blank
        {R"("a\  b")", "a b"},      // an escaped blank counts as the last written
        {R"("a \ b")", "a  b"},     // and is always kept
        {"\"a,b\n\"", "a,b\n"},     // a line break is an ordinary byte
    };
    for (auto [text, expected] : cases) {
        const std::string field = std::string(text) + ",rest" + padding;
        const char* p = field.c_str();
        char str[1024];
        std::size_t len = 0;
        EXPECT_EQ(get_text(p, str, len).message, "") << text;
        EXPECT_STREQ(str, expected) << text;
        EXPECT_EQ(len, std::strlen(expected)) << text;
        EXPECT_STREQ(p, ",rest") << text;
    }
}

// A quote is judged by the one byte before it, even if that backslash is itself escaped. In
// "C:\\","Y" the first quote after the backslashes is therefore text, as is the comma, and the
// quote that seems to open the next field closes this one.
TEST_F(Reader, GetTextRunsOnPastAQuoteAfterABackslash)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"("abc\","Y")", "abc\","},
        {R"("C:\\","Y")", "C:\\\","},
    };
    for (auto [text, expected] : cases) {
        const std::string field = text + padding;
        const char* p = field.c_str();
        char str[1024];
        std::size_t len = 0;
        EXPECT_EQ(get_text(p, str, len).message, "") << text;
        EXPECT_STREQ(str, expected) << text;
        EXPECT_STREQ(p, "Y\"") << text;
    }
}

// The text rule one byte at a time: the end is the first quote whose byte
// before is no backslash; an escape takes the byte after it; an unescaped
// blank is dropped after a blank or tab.
std::string plain_text_rule(const std::string& text)
{
    // The end is sought in the raw bytes before any unescaping. Merging this with the loop below,
    // which takes backslashes in pairs, would end the text at a quote after two of them.
    std::size_t end = 0;
    while (end < text.size() && !(text[end] == '"' && (end == 0 || text[end - 1] != '\\')))
        ++end;
    std::string out;
    for (std::size_t i = 0; i < end; ++i) {
        char c = text[i];
        // A byte taken by an escape bypasses the blank test below, so an escaped blank is always
        // kept.
        if (c == '\\' && i + 1 < end) {
            c = text[++i];
            c = c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        } else if (c == ' ' && !out.empty() && (out.back() == ' ' || out.back() == '\t')) {
            continue;
        }
        out += c;
    }
    return out;
}

TEST_F(Reader, GetTextAgreesWithTheTextRuleByteByByte)
{
    // Blank and backslash stand twice, so that runs of blanks and escapes come up more often.
    static constexpr char alphabet[] = "ab  \t\\\\nr\"";
    std::uint32_t seed = 42;
    for (int i = 0; i < 100000; ++i) {
        std::string text;
        seed = seed * 1664525u + 1013904223u;
        for (std::size_t n = seed >> 26; n > 0; --n) {  // up to 63 bytes
            seed = seed * 1664525u + 1013904223u;
            // The high bits pick the byte, as the low bits of a generator modulo a power of two
            // repeat after few steps. The 1 taken off leaves out the closing NUL.
            text += alphabet[(seed >> 24) % (sizeof alphabet - 1)];
        }
        // If text ends in a backslash, the first added quote becomes text and the second, with a
        // quote before it, closes the field. The model is given the same two quotes.
        const std::string field = "\"" + text + "\"\"" + padding;  // a closing quote whatever text ends with
        const char* p = field.c_str();
        char str[1024];
        std::size_t len = 0;
        ASSERT_EQ(get_text(p, str, len).message, "") << text;
        ASSERT_EQ(str, plain_text_rule(text + "\"\"")) << text;
    }
}

// The fault that reading `text` with `read` gives.
template <class Read>
Fault read_fault(const char* text, Read read)
{
    // This string is gone once the fault is returned, so the message must hold its own copy of the
    // line.
    const std::string line = text + padding;
    const char* p = line.c_str();
    return read(p);
}

// The marker stands where reading stopped: before the first byte if the opening quote is missing,
// and at the terminating NUL, so after any line break, if the closing one is.
TEST_F(Reader, FieldFaultsShowTheFieldWithAMarker)
{
    auto time = [](const char*& p) {
        std::int16_t minutes;
        return get_time(p, minutes);
    };
    auto text = [](const char*& p) {
        char s[1024];
        std::size_t len;
        return get_text(p, s, len);
    };
    struct Case {
        const char* text;
        bool is_time;
        const char* message;
    } const cases[] = {
        {"9:30,\"10:00\"\n", true, "Syntax error before 'time': `\"' expected!\n<***HERE***>9:30,\"10:00\"\n"},
        {"\"09:00\n", true, "Syntax error after 'time': unexpected end of line!\n\"09:00\n<***HERE***>"},
        {"", true, "Syntax error before 'time': unexpected end of line!\n<***HERE***>"},
        {"abc\"\n", false, "Syntax error before text field: `\"' expected!\n<***HERE***>abc\"\n"},
        {"\"abc\\\"\n", false, "Syntax error after text field: unexpected end of line!\n\"abc\\\"\n<***HERE***>"},
        {"\"abc\\", false, "Syntax error after text field: unexpected end of line!\n\"abc\\<***HERE***>"},
    };
    for (const Case& c : cases) {
        const Fault f = c.is_time ? read_fault(c.text, time) : read_fault(c.text, text);
        EXPECT_TRUE(f) << c.text;
        EXPECT_EQ(f.message, c.message) << c.text;
    }
}

TEST_F(Reader, CheckSyntaxPassesTheExpectedCharacter)
{
    const char line[] = "1996,";
    EXPECT_FALSE(check_syntax(line, line + 4, ',', "after 'date'"));
    // Offset 3 holds the 6, so the message splits the line there.
    EXPECT_EQ(check_syntax(line, line + 3, ',', "after 'date'").message,
              "Syntax error after 'date': `,' expected!\n199<***HERE***>6,");
}

const char example[] = "19960527,\"9:30\",\"10:00\",\"9:15\",\"Team meeting @Room12\",\"Y\"\r\n";

std::string line_with(const std::string& desc,
                      const char* start = "9:30",
                      const char* end = "10:00",
                      const char* flag = "Y")
{
    return std::string("19960527,\"") + start + "\",\"" + end + "\",\"9:15\",\"" + desc + "\",\"" + flag + "\"\n";
}

TEST_F(Reader, LoadsTheExampleLine)
{
    auto list = load(example);
    ASSERT_EQ(list.size(), 1u);
    // The times are minutes: 9:30, 10:00 and 9:15 give 570, 600 and 555. The 1 is the alarm; the
    // zeros are the week and month flags, as 30 minutes is too short for either. Both texts agree
    // because 20 characters are below the cut at 51.
    const Loaded expected{96, 4, 26, 570, 600, 555, 1, 0, 0, "Team meeting @Room12", "Team meeting @Room12", "Room12"};
    EXPECT_EQ(list[0], expected);
}

// Only the short text is cut; the note keeps the whole description, tabs included.
TEST_F(Reader, ShortDescriptionStopsAt51CharactersOrATab)
{
    const std::string sixty(60, 'd');
    const std::pair<std::string, std::string> cases[] = {
        {sixty, sixty.substr(0, 51)},
        {std::string(51, 'e'), std::string(51, 'e')},
        {"Lunch\twith Ann", "Lunch"},
        {"\tindented", ""},
        {"", ""},
        {std::string(51, 'f') + "\tlate tab", std::string(51, 'f')},
    };
    for (const auto& [desc, expected] : cases) {
        auto list = load(line_with(desc));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].desc, expected) << desc;
        EXPECT_EQ(list[0].note, desc);
        release_records();
    }
}

// The word is letters and digits, 19 at most; a hyphen, an underscore or the byte 0xE9 ends it. A
// blank right after the first @ means no location, even if a later @ has a word.
TEST_F(Reader, LocationIsTheWordAfterTheFirstAt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Call @ 5", ""},           {"Meet @A-team", "A"}, {"x@abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrs"},
        {"a@ b@Room", ""},          {"no location", ""},   {"at the end@", ""},
        {"caf\xe9@Caf\xe9", "Caf"}, {"@9th_floor", "9th"},
    };
    for (auto [desc, expected] : cases) {
        auto list = load(line_with(desc));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].location, expected) << desc;
        release_records();
    }
}

// The week flag needs 60 minutes and the month flag 120. The last case runs from -30000 to 30000,
// and 60000 - 65536 = -5536 sets neither.
TEST_F(Reader, ViewFlagsFollowTheDuration)
{
    struct Case {
        const char *start, *end;
        int week, month;
    } const cases[] = {
        {"8:00", "9:00", 1, 0},  {"8:00", "10:00", 1, 1}, {"8:00", "8:59", 0, 0},      {"8:00", "9:59", 1, 0},
        {"10:00", "9:00", 0, 0}, {"0:00", "0:00", 0, 0},  {"-500:00", "500:00", 0, 0},  // 60000 minutes wraps to a
                                                                                        // negative duration
    };
    for (const Case& c : cases) {
        auto list = load(line_with("x", c.start, c.end));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].weekview, c.week) << c.start << "-" << c.end;
        EXPECT_EQ(list[0].monthview, c.month) << c.start << "-" << c.end;
        release_records();
    }
}

// The first byte of the field decides, so Yes counts and a blank before the Y does not.
TEST_F(Reader, AlarmIsSetByAnUpperCaseY)
{
    const std::pair<const char*, int> cases[] = {{"Y", 1}, {"Yes", 1}, {"y", 0}, {"N", 0}, {"", 0}, {" Y", 0}};
    for (auto [flag, alarm] : cases) {
        auto list = load(line_with("x", "9:30", "10:00", flag));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].alarm, alarm) << flag;
        release_records();
    }
}

TEST_F(Reader, SkipsLinesThatBeginWithABlankOrControlByte)
{
    // An empty line, then a blank and a tab that push the example's date off the start of its
    // line.
    std::string input = "\n \t";
    input += example;
    for (int c = 0; c <= 0x20; ++c) {
        // A line break makes an empty line of its own; the stream drops a CR
        // and ends at 0x1A.
        if (c != '\n' && c != '\r' && c != 0x1A)
            input += std::string(1, static_cast<char>(c)) + example;
    }
    EXPECT_TRUE(load(input).empty());
}

TEST_F(Reader, ListsRecordsNewestFirst)
{
    auto list = load(line_with("A") + line_with("B") + "\n" + line_with("C"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].note, "C");
    EXPECT_EQ(list[1].note, "B");
    EXPECT_EQ(list[2].note, "A");
}

TEST_F(Reader, IgnoresWhatFollowsTheFlag)
{
    std::string line = line_with("x");
    // Inserted before the line break, so that the junk stays on the record's own line.
    line.insert(line.size() - 1, " trailing,\"junk\"");
    EXPECT_EQ(load(line).size(), 1u);
}

TEST_F(Reader, ANulEndsTheLineForEveryReader)
{
    std::string line = line_with("x");
    // Without the length 5 the string would stop at its first byte and be empty. The NUL lands
    // just after the flag's opening quote, so the message shows that quote and nothing of the
    // junk.
    line.insert(line.find("Y\""), std::string("\0junk", 5));
    EXPECT_EQ(load_fault(line).message, "Syntax error after text field: unexpected end of line!\n\"<***HERE***>");
}

// Every line that a file yields when read 1021 characters at a time.
std::vector<std::string> lines_of(const std::string& bytes)
{
    const std::string all = input_of(bytes);
    std::vector<std::string> lines;
    char buf[1024];
    const char* p = all.data();
    // A limit of 1022 leaves room for 1021 characters and a NUL. Storing buf as a C string cuts it
    // at a NUL, so lines that hold one are tested on buf itself below.
    while (read_line(p, all.data() + all.size(), buf, 1022))
        lines.emplace_back(buf);
    return lines;
}

TEST(ReadLine, FollowsDosTextMode)
{
    using L = std::vector<std::string>;
    EXPECT_EQ(lines_of(""), L{});
    EXPECT_EQ(lines_of("a\nb\n"), (L{"a\n", "b\n"}));
    EXPECT_EQ(lines_of("a\r\nb"), (L{"a\n", "b"}));
    EXPECT_EQ(lines_of("a\rb\r\r\n"), L{"ab\n"});
    // The literal is split because c is a hex digit and would otherwise be taken into the \x
    // escape.
    EXPECT_EQ(lines_of("a\nb\x1A"
                       "c\nd\n"),
              (L{"a\n", "b"}));
    EXPECT_EQ(lines_of("\n\n"), (L{"\n", "\n"}));
    // Bytes that are all dropped make no line at all, not an empty one.
    EXPECT_EQ(lines_of("\r\r"), L{});
}

TEST(ReadLine, KeepsNulBytesInTheLine)
{
    const std::string all("ab\0cd\nx", 7);
    const char* p = all.data();
    char buf[1024];
    ASSERT_TRUE(read_line(p, all.data() + all.size(), buf, 1022));
    EXPECT_EQ(std::string(buf, 6), std::string("ab\0cd\n", 6));
    ASSERT_TRUE(read_line(p, all.data() + all.size(), buf, 1022));
    EXPECT_STREQ(buf, "x");
    EXPECT_FALSE(read_line(p, all.data() + all.size(), buf, 1022));
}

TEST(ReadLine, CutsLongLinesAt1021CharactersNotCountingCrs)
{
    const std::string a(1021, 'a');
    const std::string b(70000, 'b');
    // The line break counts towards the 1021, so after exactly 1021 letters it becomes a line of
    // its own.
    EXPECT_EQ(lines_of(a + "\n"), (std::vector<std::string>{a, "\n"}));
    EXPECT_EQ(lines_of("\r" + a + "\r\n"), (std::vector<std::string>{a, "\n"}));
    std::vector<std::string> cut = lines_of(b + "\r\n" + "c");
    // 70000 is 68 * 1021 + 572: 68 full pieces, one of 572 with the line break, and the "c" make
    // 70.
    ASSERT_EQ(cut.size(), 70000 / 1021 + 2);
    EXPECT_EQ(cut[0], std::string(1021, 'b'));
    EXPECT_EQ(cut[cut.size() - 2], std::string(70000 % 1021, 'b') + "\n");
    EXPECT_EQ(cut.back(), "c");
}

}  // namespace
