// The program's promises under faults of its files and streams that every
// system has: outputs that end exactly at a buffer's end, a standard error
// nobody reads, closed standard streams, a device as both files. The rest
// are in posix_test.cpp.
#include "support/sandbox.h"

#include "buffer_sizes.h"
#include "support/exports.h"

namespace {

// Line breaks on every offset around a buffer's end: the output is written
// in pieces of exactly the buffer's size.
TEST(Faults, OutputEndsOnEveryOffsetAroundABufferEnd)
{
    const std::size_t shortest = csv_line(51).size() + 3;
    const std::size_t edge = (shortest / output_buffer_size + 1) * output_buffer_size;
    for (std::size_t end = edge - 3; end <= edge + 3; ++end) {
        const Export e = export_ending_at(end);
        check_run({"line break at " + std::to_string(end), {"in.ozw", "out.csv"}, e.ozw, old_csv, 0, "", e.csv});
    }
}

TEST(Faults, AStandardErrorThatIsABrokenPipeStillGivesStatus1)
{
    Sandbox box;
    write_bytes(box / "in.ozw", "19960527\r\n");
    const Result r = box.run(Start{.args = {"in.ozw", "out.csv"}, .stderr_broken_pipe = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(bytes_if_exists(box / "out.csv"), std::nullopt);
}

TEST(Faults, ADeviceMayBeBothInputAndOutput)
{
    Sandbox box;
    const Result r = box.run({null_device, null_device});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Closed standard streams: no file the program opens takes their place, so
// a message never lands in the output.
TEST(Faults, ClosedStandardStreamsAreNeverWrittenInto)
{
    struct Case {
        bool in, out, err;
    } const cases[] = {
        {true, false, false}, {false, true, false}, {false, false, true}, {true, false, true}, {true, true, true},
    };
    for (const Case& c : cases) {
        for (bool valid : {true, false}) {
            Sandbox box;
            write_bytes(box / "in.ozw", valid ? example : "19960527\r\n");
            const Result r = box.run(Start{
                .args = {"in.ozw", "out.csv"}, .close_stdin = c.in, .close_stdout = c.out, .close_stderr = c.err});
            const std::string which = std::string(c.in ? "0" : "") + (c.out ? "1" : "") + (c.err ? "2" : "");
            EXPECT_EQ(r.status, valid ? 0 : 1) << which;
            EXPECT_TRUE(same_bytes(bytes_if_exists(box / "out.csv"),
                                   valid ? std::optional<std::string>(example_csv) : std::nullopt))
                << which;
            if (!c.err) {
                EXPECT_EQ(r.err, valid ? "" : "Syntax error after 'date': `,' expected!\r\n19960527<***HERE***>\r\n");
            }
        }
    }
}

}  // namespace
