// What only Windows has: names that differ in case or in the kind of slash
// and reach one file; and what a run leaves of its output there, where a
// run is killed by TerminateProcess and a file has more names by
// CreateHardLinkW.
#include "support/exports.h"
#include "support/sandbox.h"

#include <windows.h>

#include <algorithm>
#include <optional>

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

// A new output in another folder than the working one takes its name
// there.
TEST(WindowsFiles, ANewOutputInAnotherFolderTakesItsName)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    fs::create_directory(box / "sub");
    for (const std::string& name :
         {std::string("sub\\new.csv"), std::string("sub/other.csv"), (box / "sub" / "full.csv").string()}) {
        const Result r = box.run({"in.ozw", name});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    }
    EXPECT_EQ(files_in(box / "sub"), (std::vector<std::string>{"full.csv", "new.csv", "other.csv"}));
    EXPECT_EQ(read_bytes(box / "sub" / "new.csv"), example_csv);
}

// A file of several names keeps them: every name gives the new output, and
// a run that fails gives every name the old one.
TEST(WindowsFiles, EveryNameOfAFileWithSeveralGetsTheOutput)
{
    Sandbox box;
    write_bytes(box / "in.ozw", big.ozw);
    write_bytes(box / "bad.ozw", "19960527\r\n");
    write_bytes(box / "out.csv", old_csv);
    ASSERT_TRUE(CreateHardLinkW((box / "other.csv").wstring().c_str(), (box / "out.csv").wstring().c_str(), nullptr));
    EXPECT_EQ(box.run({"bad.ozw", "out.csv"}).status, 1);
    EXPECT_EQ(read_bytes(box / "other.csv"), old_csv);
    const Result r = box.run({"in.ozw", "out.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(read_bytes(box / "out.csv"), big.csv));
    EXPECT_TRUE(same_bytes(read_bytes(box / "other.csv"), big.csv));
    EXPECT_EQ(files_in(box.dir()), (std::vector<std::string>{"bad.ozw", "in.ozw", "other.csv", "out.csv"}));
}

// A run killed at any moment leaves the old output or the whole new one,
// and nothing beside it: the file it writes is deleted with its last
// handle. Two moments are narrower: a kill in the step that puts a whole new
// file in an existing one's place (ReplaceFileW) may leave that whole file
// beside it, and a kill while a staged output is written over the old one
// leaves the copy cut short.
TEST(WindowsFiles, AKilledRunLeavesNothingBeside)
{
    std::string ozw;
    for (int i = 0; i < 30; ++i)
        ozw += big.ozw;
    int killed = 0;
    for (const char* way : {"new", "replaced", "two names"}) {
        Sandbox box;
        write_bytes(box / "in.ozw", ozw);
        ASSERT_EQ(box.run({"in.ozw", "whole.csv"}).status, 0);
        const std::string whole = read_bytes(box / "whole.csv");
        const std::string w = way;
        std::vector<std::string> files = {"in.ozw", "out.csv", "whole.csv"};
        const auto make_old = [&] {
            if (w == "new")
                fs::remove(box / "out.csv");
            else
                write_bytes(box / "out.csv", old_csv);
        };
        make_old();
        if (w == "two names") {
            ASSERT_TRUE(
                CreateHardLinkW((box / "other.csv").wstring().c_str(), (box / "out.csv").wstring().c_str(), nullptr));
            files.insert(files.begin() + 1, "other.csv");
        }
        for (const unsigned after : {0u, 10u, 30u, 60u, 80u, 100u, 150u, 200u}) {
            const Result r = box.run(Start{.args = {"in.ozw", "out.csv"}, .killed_after = after});
            const std::string what = w + ", " + std::to_string(after) + " ms";
            const std::optional<std::string> left = bytes_if_exists(box / "out.csv");
            const bool old = w == "new" ? !left : left == old_csv;
            killed += r.status == 137;
            EXPECT_TRUE(r.status == 137 || (r.status == 0 && left == whole)) << what << ": " << r.status;
            if (w == "two names") {
                EXPECT_EQ(read_bytes(box / "other.csv"), left) << what;
                const bool cut =
                    r.status == 137 && left && whole.starts_with(left->substr(0, left->size() - old_csv.size()));
                EXPECT_TRUE(old || left == whole || cut) << what << ": " << (left ? left->size() : 0) << " bytes";
            } else {
                EXPECT_TRUE(old || left == whole) << what << ": " << (left ? left->size() : 0) << " bytes";
            }
            std::vector<std::string> now = files_in(box.dir());
            if (!left)
                now.insert(std::lower_bound(now.begin(), now.end(), "out.csv"), "out.csv");
            if (w == "replaced" && now.size() == files.size() + 1 && r.status == 137) {
                const auto beside = std::find_if(
                    now.begin(), now.end(), [](const std::string& n) { return n.starts_with("out.csv.unfinished-"); });
                ASSERT_NE(beside, now.end()) << what;
                EXPECT_EQ(read_bytes(box / *beside), whole) << what << ": killed while it took the old one's place";
                fs::remove(box / *beside);
                now.erase(beside);
            }
            EXPECT_EQ(now, files) << what;
            make_old();
        }
    }
    EXPECT_GT(killed, 0) << "some runs were killed while they went";
}

}  // namespace
