// Inputs and files meant to break the converter: each must end in a clean
// conversion or a reported fault, with the exact bytes expected.
#include "support/sandbox.h"

namespace {

const std::string line = example.substr(0, example.size() - 2);  // without CR LF
const std::string old_csv = "an older output\r\n";

RunCase convert(std::string name, std::string input, int status, std::string err, std::optional<std::string> output)
{
    return {std::move(name), {"in.ozw", "out.csv"}, std::move(input), old_csv,
            status,          std::move(err),        std::move(output)};
}

// A fault leaves the older output as it was.
RunCase fails(std::string name, std::string input, std::string err)
{
    return convert(std::move(name), std::move(input), 1, std::move(err), old_csv);
}

std::string end_of_line(const std::string& msg, const std::string& context)
{
    return "Syntax error " + msg + ": unexpected end of line!\r\n" + context + "<***HERE***>";
}

// A NUL ends the line's text wherever it stands: the reader that meets it
// reports the end of the line, showing its context up to the NUL.
std::vector<RunCase> nul_cases()
{
    struct Span {
        std::size_t first, last;  // NUL positions in the example line
        const char* msg;
        std::size_t context;  // where the context shown starts
    } const spans[] = {
        {1, 8, "after 'date'", 0},          {9, 9, "before 'time'", 9},        {10, 14, "after 'time'", 9},
        {15, 15, "after 'start time'", 0},  {16, 16, "before 'time'", 16},     {17, 22, "after 'time'", 16},
        {23, 23, "after 'end time'", 0},    {24, 24, "before 'time'", 24},     {25, 29, "after 'time'", 24},
        {30, 30, "after 'alarm time'", 0},  {31, 31, "before text field", 31}, {32, 52, "after text field", 31},
        {53, 53, "after 'description'", 0}, {54, 54, "before text field", 54}, {55, 56, "after text field", 54},
    };
    auto with_nul_at = [](std::size_t i) {
        std::string input = example;
        input[i] = '\0';
        return input;
    };
    std::vector<RunCase> cases;
    cases.push_back(convert("NUL first", with_nul_at(0), 0, "", ""));  // skipped like any control byte
    for (const Span& s : spans) {
        for (std::size_t i = s.first; i <= s.last; ++i)
            cases.push_back(fails("NUL at " + std::to_string(i), with_nul_at(i),
                                  end_of_line(s.msg, line.substr(s.context, i - s.context))));
    }
    // In place of the line's CR or LF, it only ends a line that is whole.
    cases.push_back(convert("NUL for the CR", with_nul_at(57), 0, "", example_csv));
    cases.push_back(convert("NUL for the LF", with_nul_at(58), 0, "", example_csv));
    return cases;
}

// Each column grown until the line has 1021 characters converts; one more
// character pushes the flag's closing quote past what one read takes.
std::vector<RunCase> long_line_cases()
{
    struct Column {
        const char* name;
        std::size_t at;  // where the padding goes
        char pad;
    } const columns[] = {
        {"date", 8, '7'},        {"start time", 14, ' '},  {"end time", 22, ' '},
        {"alarm time", 29, ' '}, {"description", 52, '.'}, {"flag", 56, 'x'},
    };
    std::vector<RunCase> cases;
    for (const Column& c : columns) {
        for (std::size_t length : {1021, 1022}) {
            std::string padded = line;
            padded.insert(c.at, length - line.size(), c.pad);
            const std::string name = std::string(c.name) + " in a line of " + std::to_string(length);
            if (length == 1022) {
                const std::size_t flag = padded.rfind(",\"") + 1;
                cases.push_back(
                    fails(name, padded + "\r\n", end_of_line("after text field", padded.substr(flag, 1021 - flag))));
            } else if (std::string(c.name) == "description") {
                const std::string note = padded.substr(32, 1021 - 32 - 5);
                cases.push_back(convert(name, padded + "\r\n", 0, "",
                                        "\"19960527\",\"0930\",\"1000\",\"1\",\"0915\",\"" + note.substr(0, 51) +
                                            "\",\"" + note + "\",\"Room12\",\"19960527\",\"0\",\"0\"\r\n"));
            } else {
                cases.push_back(convert(name, padded + "\r\n", 0, "", example_csv));
            }
        }
    }
    return cases;
}

// Every control byte before a valid line: the line is skipped, except where
// the byte means something to a DOS text file.
std::vector<RunCase> control_byte_cases()
{
    std::vector<RunCase> cases;
    for (int c = 0; c < 0x20; ++c) {
        const std::string input = std::string(1, static_cast<char>(c)) + example;
        const bool converts = c == '\n' || c == '\r';  // an empty line before it, or nothing
        cases.push_back(
            convert("control byte " + std::to_string(c) + " first", input, 0, "", converts ? example_csv : ""));
    }
    return cases;
}

std::vector<RunCase> odd_cases()
{
    const std::string prefix = line.substr(0, 31);  // up to the description
    return {
        fails("binary garbage", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16),
              "Syntax error after 'date': `,' expected!\r\n<***HERE***>\x89PNG\r\n"),
        fails("bytes of no text", "\xde\xad\xbe\xef\n" + example,
              "Syntax error after 'date': `,' expected!\r\n<***HERE***>\xde\xad\xbe\xef\r\n"),
        fails("0x1A in a line", line.substr(0, 16) + "\x1A" + line.substr(16) + "\r\n",
              end_of_line("before 'time'", "")),
        convert("a million blank lines", std::string(1'000'000, '\n') + example, 0, "", example_csv),
        convert(
            "a million CR LF lines",
            [] {
                std::string s;
                for (int i = 0; i < 1'000'000; ++i)
                    s += "\r\n";
                return s + example;
            }(),
            0, "", example_csv),
        fails("10 MB without a line break", std::string(10'000'000, 'a'),
              "Syntax error after 'date': `,' expected!\r\n<***HERE***>" + std::string(1021, 'a')),
        // Every CR is dropped, so these three lines are one, and what follows
        // the first flag is ignored.
        convert("CR-only line ends", line + "\r" + line + "\r" + line + "\r", 0, "", example_csv),
        fails("lone backslash before the line break", prefix + "\"abc\\\r\n",
              end_of_line("after text field", "\"abc\\\r\n")),
        fails("lone backslash at the end of the file", prefix + "\"abc\\", end_of_line("after text field", "\"abc\\")),
    };
}

class Hostile : public testing::TestWithParam<RunCase> {};

TEST_P(Hostile, EndsCleanly)
{
    check_run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Nul, Hostile, testing::ValuesIn(nul_cases()), run_case_name);
INSTANTIATE_TEST_SUITE_P(LongLine, Hostile, testing::ValuesIn(long_line_cases()), run_case_name);
INSTANTIATE_TEST_SUITE_P(ControlByte, Hostile, testing::ValuesIn(control_byte_cases()), run_case_name);
INSTANTIATE_TEST_SUITE_P(Odd, Hostile, testing::ValuesIn(odd_cases()), run_case_name);

TEST(Hostile, MemoryExhaustionIsReportedAndLeavesTheOutputAsItWas)
{
    if (const auto reason = no_memory_limit())
        GTEST_SKIP() << *reason;
    // Short lines make records far larger than their input.
    std::string input;
    for (int i = 0; i < 1'000'000; ++i)
        input += "1,\"\",\"\",\"\",\"\",\"\"\n";
    Sandbox box;
    write_bytes(box / "in.ozw", input);
    write_bytes(box / "out.csv", old_csv);
    const Result r = box.run(Start{.args = {"in.ozw", "out.csv"}, .address_space = 32 << 20});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Memory allocation problems.\r\nAborted!\r\n");
    EXPECT_TRUE(same_bytes(bytes_if_exists(box / "out.csv"), old_csv));
}

}  // namespace
