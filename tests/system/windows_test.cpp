// What only Windows has: names that differ in case or in the kind of slash
// and reach one file.
#include "support/sandbox.h"

namespace {

TEST(WindowsFiles, EverySpellingOfTheInputIsRefusedAsTheOutput)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    const std::string full = (box / "in.ozw").string();
    std::string slashes = full;
    // Turns a path such as C:\a\in.ozw into C:/a/in.ozw, which Windows opens as the same file.
    for (char& c : slashes)
        c = c == '\\' ? '/' : c;
    for (const std::string& out :
         {std::string(".\\in.ozw"), std::string("./in.ozw"), std::string("IN.OZW"), std::string("In.Ozw"),
          std::string(".\\IN.ozw"), std::string("sub\\..\\in.ozw"), full, slashes}) {
        const Result r = box.run({"in.ozw", out});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, "Output file '" + out + "' is the input file\r\n");
        // Read again after each spelling, since a refusal that came only after the output was
        // opened could already have emptied the input.
        EXPECT_EQ(read_bytes(box / "in.ozw"), example);
    }
}

TEST(WindowsFiles, TheNullDeviceMayBeBothFilesInAnySpelling)
{
    Sandbox box;
    // Equal names are accepted here, unlike for an ordinary file: reading NUL ends at once and
    // writing to it discards the data, so nothing can be overwritten.
    for (const char* name : {"NUL", "nul", "\\\\.\\NUL"}) {
        const Result r = box.run({name, name});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, "") << name;
    }
}

}  // namespace
