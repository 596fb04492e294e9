// Runs the built program over a table of command lines and inputs, and
// checks the exact bytes it leaves behind.
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace {

const std::string old_csv = "an older output\r\n";

// Builds an export line without its line break, so that each case can choose one. The description
// goes in as it stands: quotes and backslashes must already be escaped by the caller. Everything
// around it takes 37 characters, which the cases about line length rely on.
std::string line_with(const std::string& desc)
{
    return "19960527,\"9:30\",\"10:00\",\"9:15\",\"" + desc + "\",\"Y\"";
}
// The CSV line that belongs to line_with, so the two have to change together. The description and
// the note are separate because the first is cut at 51 characters. The location is fixed as empty,
// so the text must not have a word right after an @. The last two columns are 0 because 9:30 to
// 10:00 is under an hour.
std::string csv_with(const std::string& desc, const std::string& note)
{
    return "\"19960527\",\"0930\",\"1000\",\"1\",\"0915\",\"" + desc + "\",\"" + note +
           "\",\"\",\"19960527\",\"0\",\"0\"\r\n";
}

// More lines than one read of the export holds.
const std::string many_lines = [] {
    std::string s;
    // The loop adds whole lines until the size is reached: 43 bytes each, so 27907 lines and
    // 1200001 bytes. The total must stay above a megabyte, or the case that puts these lines
    // behind a 0x1A no longer tests what its comment says.
    while (s.size() < 1200000)
        s += line_with("more") + "\r\n";
    return s;
}();

// With the 37 characters around the description, 984 gives a line of exactly 1021, the most that
// one read takes, and 985 gives 1022. In the longer line the closing quote of the flag falls into
// the next read, so the text field meets the end of the line right after "Y.
const std::string syntax_1021 = line_with(std::string(984, 'a'));
const std::string syntax_1022 = line_with(std::string(985, 'a'));

// A row holds its name, the arguments, the bytes of in.ozw and of an earlier out.csv, then the
// expected exit status, standard error and final out.csv; nullopt means that there is no such
// file. Stored dates show through in the output: 21560027 is kept as year 0, month 255 and day 26,
// and written as 1900, 256 and 27, which makes 190025627. The strings above are built at start-up
// in the order of their definitions, so the table must stay below them.
const RunCase run_cases[] = {
    // The command line.
    {"no arguments", {}, example, old_csv, 1, usage, old_csv},
    {"one argument", {"in.ozw"}, example, std::nullopt, 1, usage, std::nullopt},
    {"option before the output", {"in.ozw", "-x", "out.csv"}, example, std::nullopt, 1, usage, std::nullopt},
    {"option first", {"-x", "in.ozw", "out.csv"}, example, old_csv, 1, usage, old_csv},
    // Both files are opened before the rest is looked at, and neither is
    // changed: a run that ends in the usage text writes nothing.
    {"third file name", {"in.ozw", "out.csv", "extra"}, example, old_csv, 1, usage, old_csv},
    {"third file name, no output before",
     {"in.ozw", "out.csv", "extra"},
     example,
     std::nullopt,
     1,
     usage,
     std::nullopt},
    {"option after the files", {"in.ozw", "out.csv", "-x"}, example, old_csv, 1, usage, old_csv},
    {"help after the files", {"in.ozw", "out.csv", "--help"}, example, old_csv, 1, usage, old_csv},
    {"an export named as the output", {"in.ozw", "out.csv", "in.ozw"}, example, old_csv, 1, usage, old_csv},
    {"missing input",
     {"missing.ozw", "out.csv"},
     example,
     old_csv,
     1,
     "Cannot open input file 'missing.ozw'\r\n",
     old_csv},
    {"missing input, no output",
     {"missing.ozw", "out.csv"},
     example,
     std::nullopt,
     1,
     "Cannot open input file 'missing.ozw'\r\n",
     std::nullopt},
    {"output directory missing",
     {"in.ozw", "nodir/out.csv"},
     example,
     std::nullopt,
     1,
     "Cannot open output file 'nodir/out.csv'\r\n",
     std::nullopt},
    {"output is the input",
     {"in.ozw", "in.ozw"},
     example,
     std::nullopt,
     1,
     "Output file 'in.ozw' is the input file\r\n",
     std::nullopt},
    {"output is the input, spelt otherwise",
     {"in.ozw", "./in.ozw"},
     example,
     std::nullopt,
     1,
     "Output file './in.ozw' is the input file\r\n",
     std::nullopt},

    // Conversions.
    {"example", {"in.ozw", "out.csv"}, example, old_csv, 0, "", example_csv},
    {"line feeds only",
     {"in.ozw", "out.csv"},
     "19960527,\"9:30\",\"10:00\",\"9:15\",\"Team meeting @Room12\",\"Y\"\n",
     std::nullopt,
     0,
     "",
     example_csv},
    {"no final line break",
     {"in.ozw", "out.csv"},
     example.substr(0, example.size() - 2),
     std::nullopt,
     0,
     "",
     example_csv},
    {"empty input", {"in.ozw", "out.csv"}, "", old_csv, 0, "", ""},
    {"blank and indented lines",
     {"in.ozw", "out.csv"},
     "\r\n\n   \n\t" + example + " " + example,
     std::nullopt,
     0,
     "",
     ""},
    {"0x1A ends the file", {"in.ozw", "out.csv"}, example + "\x1A" + "garbage\r\n", std::nullopt, 0, "", example_csv},
    {"0x1A first", {"in.ozw", "out.csv"}, "\x1A" + example, std::nullopt, 0, "", ""},
    // One thread writes the CSV from the export's end back: it meets the
    // byte after writing more than a megabyte, and starts again.
    {"0x1A before more than a megabyte",
     {"in.ozw", "out.csv"},
     line_with("A") + "\n" + line_with("B") + "\n\x1A" + many_lines,
     old_csv,
     0,
     "",
     csv_with("B", "B") + csv_with("A", "A")},
    {"reverse order",
     {"in.ozw", "out.csv"},
     line_with("A") + "\n" + line_with("B") + "\n" + line_with("C") + "\n",
     std::nullopt,
     0,
     "",
     csv_with("C", "C") + csv_with("B", "B") + csv_with("A", "A")},
    {"escapes",
     {"in.ozw", "out.csv"},
     line_with(R"(say \"hi\"\nC:\\dos, x\ry)") + "\n",
     std::nullopt,
     0,
     "",
     csv_with(R"(say \"hi\"\nC:\dos, x\ry)", R"(say \"hi\"\nC:\dos, x\ry)")},
    {"missing numbers",
     {"in.ozw", "out.csv"},
     "1996,\"\",\"9\",\"\",\"   x\",\"N\"\n",
     std::nullopt,
     0,
     "",
     "\"19960101\",\"0000\",\"0900\",\"0\",\"0000\",\" x\",\" x\",\"\",\"19960101\",\"1\",\"1\"\r\n"},
    {"empty date",
     {"in.ozw", "out.csv"},
     ",\"9:30\",\"10:00\",\"9:15\",\"x\",\"Y\"\n",
     std::nullopt,
     0,
     "",
     "\"19000101\",\"0930\",\"1000\",\"1\",\"0915\",\"x\",\"x\",\"\",\"19000101\",\"0\",\"0\"\r\n"},
    {"month 00 and year 2156",
     {"in.ozw", "out.csv"},
     "21560027,\"1:75\",\"100:00\",\"0:00\",\"\",\"\"\n",
     std::nullopt,
     0,
     "",
     "\"190025627\",\"0215\",\"10000\",\"0\",\"0000\",\"\",\"\",\"\",\"190025627\",\"1\",\"1\"\r\n"},
    {"line of 1021 characters",
     {"in.ozw", "out.csv"},
     syntax_1021 + "\r\n",
     std::nullopt,
     0,
     "",
     csv_with(std::string(51, 'a'), std::string(984, 'a'))},

    // Syntax errors leave an older output as it was.
    {"line of 1022 characters",
     {"in.ozw", "out.csv"},
     syntax_1022 + "\r\n",
     old_csv,
     1,
     "Syntax error after text field: unexpected end of line!\r\n\"Y<***HERE***>",
     old_csv},
    {"column titles",
     {"in.ozw", "out.csv"},
     "Date,Start,End\r\n" + example,
     old_csv,
     1,
     "Syntax error after 'date': `,' expected!\r\n<***HERE***>Date,Start,End\r\n",
     old_csv},
    {"date alone",
     {"in.ozw", "out.csv"},
     example + "19960527\r\n",
     old_csv,
     1,
     "Syntax error after 'date': `,' expected!\r\n19960527<***HERE***>\r\n",
     old_csv},
    {"date alone at the end of the file",
     {"in.ozw", "out.csv"},
     example + "19960527",
     old_csv,
     1,
     "Syntax error after 'date': unexpected end of line!\r\n19960527<***HERE***>",
     old_csv},
    {"blank before a field",
     {"in.ozw", "out.csv"},
     "19960527, \"9:30\",\"10:00\"\n",
     old_csv,
     1,
     "Syntax error before 'time': `\"' expected!\r\n<***HERE***> \"9:30\",\"10:00\"\r\n",
     old_csv},
    {"time without quotes",
     {"in.ozw", "out.csv"},
     "19960527,9:30,\"10:00\"\n",
     old_csv,
     1,
     "Syntax error before 'time': `\"' expected!\r\n<***HERE***>9:30,\"10:00\"\r\n",
     old_csv},
    {"time without its closing quote",
     {"in.ozw", "out.csv"},
     "19960527,\"09:00\r\n",
     old_csv,
     1,
     "Syntax error after 'time': unexpected end of line!\r\n\"09:00\r\n<***HERE***>",
     old_csv},
    {"blank after a time",
     {"in.ozw", "out.csv"},
     "19960527,\"9:30\" ,\"10:00\"\n",
     old_csv,
     1,
     "Syntax error after 'start time': `,' expected!\r\n19960527,\"9:30\"<***HERE***> ,\"10:00\"\r\n",
     old_csv},
    {"quoted date",
     {"in.ozw", "out.csv"},
     example_csv,
     old_csv,
     1,
     "Syntax error after 'date': `,' expected!\r\n<***HERE***>" + example_csv,
     old_csv},
    {"description runs on past an escaped quote",
     {"in.ozw", "out.csv"},
     line_with(R"(abc\)") + "\n",
     old_csv,
     1,
     "Syntax error after 'description': `,' expected!\r\n" + line_with(R"(abc\)").substr(0, 39) + "<***HERE***>Y\"\r\n",
     old_csv},
    {"first byte 0x7F is parsed",
     {"in.ozw", "out.csv"},
     "\x7F" + example,
     old_csv,
     1,
     "Syntax error after 'date': `,' expected!\r\n<***HERE***>\x7F" + example,
     old_csv},
};

class Run : public testing::TestWithParam<RunCase> {};

TEST_P(Run, LeavesExactBytes)
{
    check_run(GetParam());
}

// GoogleTest wants each generated name to be unique and free of blanks and punctuation, so a new
// row needs a name of its own for run_case_name to work from.
INSTANTIATE_TEST_SUITE_P(Cases, Run, testing::ValuesIn(run_cases), run_case_name);

// On POSIX systems a directory can be opened for reading and fails only when it is read, so a
// successful open is not enough to accept the input. The message is the same as for a missing
// file, and no output may be created.
TEST(RunFiles, InputThatIsADirectoryCannotBeOpened)
{
    Sandbox box;
    fs::create_directory(box / "adir");
    const Result r = box.run({"adir", "out.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open input file 'adir'\r\n");
    EXPECT_FALSE(fs::exists(box / "out.csv"));
}

// The two names have nothing in common, so comparing paths would not find the clash; the program
// has to recognise the file itself. The last check makes sure that the input still has its bytes,
// which it would lose if the output were emptied before the comparison.
TEST(RunFiles, OutputThatIsTheInputThroughAHardLinkIsRefused)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    fs::create_hard_link(box / "in.ozw", box / "hard.csv");
    const Result r = box.run({"in.ozw", "hard.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file 'hard.csv' is the input file\r\n");
    EXPECT_EQ(read_bytes(box / "in.ozw"), example);
}

// A name is opened, guarded and shown in messages as the command line gives
// it, in UTF-8, letters beyond ASCII included.
TEST(RunFiles, NamesBeyondAsciiAreOpenedAndShownAsGiven)
{
    const std::u8string in = u8"B\u00fcro-Plan.ozw", out = u8"\u00dcbersicht-\u00e9.csv",
                        missing = u8"fehlt-\u00e4.ozw";
    // char8_t strings don't convert to std::string by themselves, so the bytes are copied one by
    // one and stay UTF-8.
    auto bytes = [](const std::u8string& s) { return std::string(s.begin(), s.end()); };
    Sandbox box;
    // A path made from a u8string is taken as UTF-8 on every system, while one made from a
    // std::string uses the system's own encoding. That is why the files are reached through
    // box.dir() and the u8 names, and only the arguments and messages use the plain bytes.
    write_bytes(box.dir() / in, example);
    Result r = box.run({bytes(in), bytes(out)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes_if_exists(box.dir() / out), example_csv);

    // The refusal has to show the name with the same bytes as the argument, not re-encoded or with
    // letters replaced.
    r = box.run({bytes(in), bytes(in)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file '" + bytes(in) + "' is the input file\r\n");

    r = box.run({bytes(missing), bytes(out)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open input file '" + bytes(missing) + "'\r\n");
}

TEST(RunFiles, ProgramNameIsShownAsPassed)
{
    Sandbox box;
    // Without arguments the run ends in the usage text, which repeats argv[0] as it came: the
    // directory, the backslashes and the extension all stay.
    const Result r = box.run(Start{.argv0 = "C:\\DOS\\PLOVEX.EXE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "PLOVEX version 1.0 by Velmot\r\nBased on code by Quelsar\r\n\r\n"
              "Usage: C:\\DOS\\PLOVEX.EXE <.ozw file> <.csv file> \r\n");
}

}  // namespace
