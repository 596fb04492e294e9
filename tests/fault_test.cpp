// The program's promises under faults of its files and streams: pipes that
// close early, FIFOs, full disks, file size limits, closed standard streams
// and outputs that end exactly at a buffer's end.
#include "sandbox.h"

#include "buffer_sizes.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

const std::string old_csv = "an older output\r\n";

// An appointment whose description is n letters, and the CSV line it gives.
std::string ozw_line(std::size_t n)
{
    return "19960527,\"9:30\",\"10:00\",\"9:15\",\"" + std::string(n, 'a') + "\",\"Y\"\r\n";
}
std::string csv_line(std::size_t n)
{
    // The short description stops at 51 bytes. The letters hold no tab and no @, so nothing cuts
    // it earlier and the place stays empty.
    return "\"19960527\",\"0930\",\"1000\",\"1\",\"0915\",\"" + std::string(std::min<std::size_t>(n, 51), 'a') +
           "\",\"" + std::string(n, 'a') + "\",\"\",\"19960527\",\"0\",\"0\"\r\n";
}

// An export whose CSV has a line break ending exactly `end` bytes into the
// file, and that CSV.
struct Export {
    std::string ozw, csv;
};
Export export_ending_at(std::size_t end)
{
    // The bytes of a line besides its letters: csv_line(51) holds 51 letters twice, so this is 167
    // - 102 = 65.
    const std::size_t fixed = csv_line(51).size() - 102;
    auto length = [&](std::size_t n) { return fixed + std::min<std::size_t>(n, 51) + n; };
    std::vector<std::size_t> lines;  // in output order
    std::size_t total = 0;
    // Lines of 516 bytes are added while more than 1016 remain, so after such a step more than 500
    // are left and the last line gets 385 to 900 letters. With no step at all, end must be at
    // least 167, or last would fall below the 51 letters its formula takes for granted.
    while (end - total > length(900))
        total += length(400), lines.push_back(400);
    const std::size_t last = end - total - fixed - 51;
    lines.push_back(last);
    Export e;
    for (std::size_t n : lines)
        e.csv += csv_line(n);
    // The CSV lists the newest record first, so the input holds the lines in reverse.
    for (auto n = lines.rbegin(); n != lines.rend(); ++n)
        e.ozw += ozw_line(*n);
    return e;
}

// Line breaks on every offset around a buffer's end: the output is written
// in pieces of exactly the buffer's size.
TEST(Faults, OutputEndsOnEveryOffsetAroundABufferEnd)
{
    // Three bytes beyond the shortest line with a full short description, so that edge - 3, the
    // first end tried, still leaves the last line more than 51 letters.
    const std::size_t shortest = csv_line(51).size() + 3;
    const std::size_t edge = (shortest / output_buffer_size + 1) * output_buffer_size;
    for (std::size_t end = edge - 3; end <= edge + 3; ++end) {
        const Export e = export_ending_at(end);
        check_run({"line break at " + std::to_string(end), {"in.ozw", "out.csv"}, e.ozw, old_csv, 0, "", e.csv});
    }
}

// A CSV larger than any pipe's buffer.
const Export big = [] {
    // Equal lines, so the reversed order of the output makes no difference. At 176 bytes a line
    // the CSV has 528,000 bytes.
    Export e;
    for (int i = 0; i < 3000; ++i) {
        e.ozw += ozw_line(60);
        e.csv += csv_line(60);
    }
    return e;
}();

TEST(Faults, AReaderThatLeavesEarlyIsAWriteError)
{
    Sandbox box;
    write_bytes(box / "in.ozw", big.ozw);
    // The reader takes ten bytes and leaves. The status and the message show that the program met
    // the failed write itself instead of being ended by SIGPIPE.
    const Result r = box.run(Start{.args = {"in.ozw", "/dev/stdout"}, .stdout_pipe = 10});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write output file '/dev/stdout'\r\n");
    EXPECT_EQ(r.out, big.csv.substr(0, 10));
}

TEST(Faults, AStandardErrorThatIsABrokenPipeStillGivesStatus1)
{
    Sandbox box;
    // A date without a comma after it is a syntax error, so there is a message to lose. The output
    // exists afterwards, but empty.
    write_bytes(box / "in.ozw", "19960527\r\n");
    const Result r = box.run(Start{.args = {"in.ozw", "out.csv"}, .stderr_broken_pipe = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(bytes_if_exists(box / "out.csv"), "");
}

// Reads a FIFO from a thread of its own, as another program would.
class FifoReader {
public:
    // Opens the FIFO after `delay`.
    FifoReader(fs::path path, std::chrono::milliseconds delay)
        : path_(std::move(path)), thread_([this, delay] {
              std::this_thread::sleep_for(delay);
              read_all();
          })
    {
    }
    std::string finish()
    {
        // A writer that comes and goes ends an open or a read that would
        // wait forever for one.
        while (!done_) {
            // A non-blocking open for writing fails at once when the FIFO has no reader, so this
            // cannot hang before the thread has reached its own open; the loop simply tries again.
            const int unblock = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (unblock >= 0)
                close(unblock);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // bytes_ is handed over after the join, when the thread no longer touches it. Without
        // finish() the destructor of the still joinable thread would end the whole test program.
        thread_.join();
        return bytes_;
    }

private:
    void read_all()
    {
        const int fd = open(path_.c_str(), O_RDONLY);
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            bytes_.append(buf, static_cast<std::size_t>(n));
        close(fd);
        done_ = true;
    }
    fs::path path_;
    std::string bytes_;
    std::atomic<bool> done_ = false;
    // Declared last because members are initialised in this order: the thread uses path_, bytes_
    // and done_ as soon as it starts.
    std::thread thread_;
};

TEST(Faults, AFifoOutputWaitsForItsReaderAndGetsEveryByte)
{
    const Export small{example, example_csv};  // all of it fits in the FIFO
    // The small CSV could be written and its writer gone before the late reader arrives; the bytes
    // get through because the program's open waits for that reader.
    for (const Export* e : {&big, &small}) {
        Sandbox box;
        write_bytes(box / "in.ozw", e->ozw);
        ASSERT_EQ(mkfifo((box / "out.fifo").c_str(), 0644), 0);
        FifoReader reader(box / "out.fifo", std::chrono::milliseconds(200));
        const Result r = box.run({"in.ozw", "out.fifo"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(same_bytes(reader.finish(), e->csv));
    }
}

TEST(Faults, AFifoInputIsReadOnceItsWriterComes)
{
    Sandbox box;
    ASSERT_EQ(mkfifo((box / "in.fifo").c_str(), 0644), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int fd = open((box / "in.fifo").c_str(), O_WRONLY);
        EXPECT_EQ(write(fd, example.data(), example.size()), static_cast<ssize_t>(example.size()));
        close(fd);
    });
    const Result r = box.run({"in.fifo", "out.csv"});
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes_if_exists(box / "out.csv"), example_csv);
}

TEST(Faults, AnInputFromAPipeConverts)
{
    Sandbox box;
    const Result r = box.run(Start{.args = {"/dev/stdin", "out.csv"}, .stdin_pipe = big.ozw});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_bytes(bytes_if_exists(box / "out.csv"), big.csv));
}

TEST(Faults, AnOutputThatMayBeWrittenButNotReadIsWritten)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    write_bytes(box / "out.csv", old_csv);
    fs::permissions(box / "out.csv", fs::perms::owner_write);
    // Root may read a file whatever its mode, so the run takes another user. Read permission is
    // added afterwards for the check of the content.
    const Result r = box.run(Start{.args = {"in.ozw", "out.csv"}, .as_nobody = true});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    fs::permissions(box / "out.csv", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(bytes_if_exists(box / "out.csv"), example_csv);
}

TEST(Faults, TheSameFileGuardHoldsForFifosAndPipes)
{
    Sandbox box;
    // Nobody else opens this FIFO, so a program that waited for its other end before comparing the
    // two names would hang here.
    ASSERT_EQ(mkfifo((box / "f").c_str(), 0644), 0);
    Result r = box.run({"f", "f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file 'f' is the input file\r\n");

    r = box.run(Start{.args = {"/dev/stdin", "/dev/stdin"}, .stdin_pipe = example});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file '/dev/stdin' is the input file\r\n");
}

TEST(Faults, ADeviceMayBeBothInputAndOutput)
{
    Sandbox box;
    // The device reads as empty and discards what is written, so there is no input to destroy. An
    // empty input is no error either.
    const Result r = box.run({"/dev/null", "/dev/null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Faults, TheFileSizeLimitIsAWriteErrorAndLeavesTheOutputEmpty)
{
    Sandbox box;
    write_bytes(box / "in.ozw", big.ozw);
    write_bytes(box / "out.csv", old_csv);
    // Going over a file size limit raises SIGXFSZ, which by default ends the process; status 1 and
    // a message show that it came back as a failed write. Neither old_csv nor the first 1000 bytes
    // may remain.
    const Result r = box.run(Start{.args = {"in.ozw", "out.csv"}, .file_size = 1000});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write output file 'out.csv'\r\n");
    EXPECT_TRUE(same_bytes(bytes_if_exists(box / "out.csv"), ""));
}

TEST(Faults, AFullDiskLeavesTheOutputEmpty)
{
    Sandbox box;
    fs::create_directory(box / "full");
    // 64 KiB against a CSV of 528,000 bytes. Mounting needs privileges, hence the skip.
    if (mount("tmpfs", (box / "full").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    write_bytes(box / "in.ozw", big.ozw);
    const Result r = box.run({"in.ozw", "full/out.csv"});
    // The file vanishes with the mount, so it is read before umount.
    const std::optional<std::string> left = bytes_if_exists(box / "full/out.csv");
    umount((box / "full").c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write output file 'full/out.csv'\r\n");
    EXPECT_TRUE(same_bytes(left, ""));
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
    // open returns the lowest free descriptor: with 2 closed at the start, a file could land there
    // and receive the messages. The invalid input provokes such a message.
    for (const Case& c : cases) {
        for (bool valid : {true, false}) {
            Sandbox box;
            write_bytes(box / "in.ozw", valid ? example : "19960527\r\n");
            const Result r = box.run(Start{.args = {"in.ozw", "out.csv"},
                                           .close_stdin = c.in,
                                           .close_stdout = c.out,
                                           .close_stderr = c.err});
            const std::string which = std::string(c.in ? "0" : "") + (c.out ? "1" : "") + (c.err ? "2" : "");
            EXPECT_EQ(r.status, valid ? 0 : 1) << which;
            EXPECT_TRUE(same_bytes(bytes_if_exists(box / "out.csv"), valid ? example_csv : "")) << which;
            if (!c.err) {
                EXPECT_EQ(r.err, valid ? "" : "Syntax error after 'date': `,' expected!\r\n19960527<***HERE***>\r\n");
            }
        }
    }
}

}  // namespace
