// What only POSIX systems offer to test with: /proc and /dev/full, a start
// with no program name, symbolic links, permission bits, pipes and FIFOs
// reached by name, file size and process limits and small file systems. On Windows,
// windows_skips_test.cpp names each of these with the reason it is skipped.
#include "support/exports.h"
#include "support/sandbox.h"
#include "system/system.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

const RunCase posix_cases[] = {
    {"read error",
     {"/proc/self/mem", "out.csv"},
     example,
     old_csv,
     1,
     "Cannot read input file '/proc/self/mem'\r\n",
     old_csv},
    {"output is a full disk",
     {"in.ozw", "/dev/full"},
     example,
     std::nullopt,
     1,
     "Cannot write output file '/dev/full'\r\n",
     std::nullopt},
};

class PosixRun : public testing::TestWithParam<RunCase> {};

TEST_P(PosixRun, LeavesExactBytes)
{
    check_run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, PosixRun, testing::ValuesIn(posix_cases), run_case_name);

// A file system of `bytes` at the sandbox's folder "full", for the caller
// to unmount; else why there can be none here.
std::optional<std::string> small_disk(const Sandbox& box, std::size_t bytes)
{
    fs::create_directory(box / "full");
    if (mount("tmpfs", (box / "full").c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0)
        return std::string("cannot mount a small file system here: ") + std::strerror(errno);
    return std::nullopt;
}

TEST(RunFiles, OutputThatIsTheInputThroughASymlinkIsRefused)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    fs::create_symlink("in.ozw", box / "sym.csv");
    const Result r = box.run({"in.ozw", "sym.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file 'sym.csv' is the input file\r\n");
    EXPECT_EQ(read_bytes(box / "in.ozw"), example);
}

// Linux now passes an empty name where a caller gives none; a system that
// passes none at all gets "plovex". Either way, the usage text and status 1.
TEST(RunFiles, NoProgramNameAtAll)
{
    if (const auto reason = runner_cannot("a start with no program name"))
        GTEST_SKIP() << *reason;
    Sandbox box;
    const Result r = box.run(Start{.argv0 = nullptr});
    EXPECT_EQ(r.status, 1);
    const std::string empty_name =
        "PLOVEX version 1.0 by Velmot\r\nBased on code by Quelsar\r\n\r\n"
        "Usage:  <.ozw file> <.csv file> \r\n";
    EXPECT_TRUE(r.err == usage || r.err == empty_name) << r.err;
}

TEST(Hostile, OutputOnAFileSystemThatCannotBeWritten)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    const Result r = box.run({"in.ozw", "/proc/out.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open output file '/proc/out.csv'\r\n");
}

// Permissions do not bind root, so these run as an unprivileged user.
TEST(Hostile, OutputInADirectoryThatCannotBeWritten)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    fs::create_directory(box / "locked");
    fs::permissions(box / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const Result r = box.run(Start{.args = {"in.ozw", "locked/out.csv"}, .as_user = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open output file 'locked/out.csv'\r\n");
}

// A read-only output is refused as it is opened, before the export (here
// faulty) is read, and kept as it was.
TEST(Hostile, AReadOnlyOutputIsRefusedBeforeTheExportIsRead)
{
    Sandbox box;
    write_bytes(box / "in.ozw", "19960527\r\n");
    write_bytes(box / "out.csv", old_csv);
    fs::permissions(box / "out.csv", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Result r = box.run(Start{.args = {"in.ozw", "out.csv"}, .as_user = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open output file 'out.csv'\r\n");
    EXPECT_EQ(read_bytes(box / "out.csv"), old_csv);
    EXPECT_EQ(files_in(box.dir()), (std::vector<std::string>{"in.ozw", "out.csv"}));
}

TEST(Hostile, InputThatCannotBeRead)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    fs::permissions(box / "in.ozw", fs::perms::none);
    const Result r = box.run(Start{.args = {"in.ozw", "out.csv"}, .as_user = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open input file 'in.ozw'\r\n");
    EXPECT_FALSE(fs::exists(box / "out.csv"));
}

// A 32-bit program sees the true size of an export of 4 GiB and more: one
// it could never hold in memory is reported so before a byte of it is
// read, and the output is left as it was.
TEST(Hostile, AnExportBeyondTheAddressSpaceIsReportedBeforeItIsRead)
{
    if (sizeof(void*) > 4 && !wasi_cannot(""))
        GTEST_SKIP() << "a 64-bit program can address an export of 4 GiB";
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    write_bytes(box / "out.csv", old_csv);
    // Sparse: the file takes no room on the disk.
    fs::resize_file(box / "in.ozw", (std::uintmax_t{4} << 30) + 4096);
    const Result r = box.run({"in.ozw", "out.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Memory allocation problems.\r\nAborted!\r\n");
    EXPECT_EQ(bytes_if_exists(box / "out.csv"), old_csv);
}

TEST(Faults, AReaderThatLeavesEarlyIsAWriteError)
{
    if (const auto reason = wasi_cannot("a pipe by its name in /dev: a link out of the folders the host grants"))
        GTEST_SKIP() << *reason;
    Sandbox box;
    write_bytes(box / "in.ozw", big.ozw);
    const Result r = box.run(Start{.args = {"in.ozw", "/dev/stdout"}, .stdout_pipe = 10});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write output file '/dev/stdout'\r\n");
    EXPECT_EQ(r.out, big.csv.substr(0, 10));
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
            const int unblock = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (unblock >= 0)
                close(unblock);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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
    std::thread thread_;
};

TEST(Faults, AFifoOutputWaitsForItsReaderAndGetsEveryByte)
{
    const Export small{example, example_csv};  // all of it fits in the FIFO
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
    // The writer comes late, and waits for the program only while it runs:
    // a program that never opens the FIFO must fail the test, not hang it.
    std::atomic<bool> ran = false;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int fd = -1;
        while (!ran && (fd = open((box / "in.fifo").c_str(), O_WRONLY | O_NONBLOCK)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fd < 0)
            return;
        fcntl(fd, F_SETFL, 0);
        EXPECT_EQ(write(fd, example.data(), example.size()), static_cast<ssize_t>(example.size()));
        close(fd);
    });
    const Result r = box.run({"in.fifo", "out.csv"});
    ran = true;
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes_if_exists(box / "out.csv"), example_csv);
}

TEST(Faults, AnInputFromAPipeConverts)
{
    if (const auto reason = wasi_cannot("a pipe by its name in /dev: a link out of the folders the host grants"))
        GTEST_SKIP() << *reason;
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
    const Result r = box.run(Start{.args = {"in.ozw", "out.csv"}, .as_user = true});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    fs::permissions(box / "out.csv", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(bytes_if_exists(box / "out.csv"), example_csv);
}

TEST(Faults, TheSameFileGuardHoldsForFifosAndPipes)
{
    if (const auto reason = wasi_cannot("a FIFO before its writer comes: the host's open waits for one"))
        GTEST_SKIP() << *reason;
    Sandbox box;
    ASSERT_EQ(mkfifo((box / "f").c_str(), 0644), 0);
    Result r = box.run({"f", "f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file 'f' is the input file\r\n");

    r = box.run(Start{.args = {"/dev/stdin", "/dev/stdin"}, .stdin_pipe = example});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file '/dev/stdin' is the input file\r\n");
}

TEST(Faults, TheFileSizeLimitIsAWriteErrorAndLeavesTheOutputAsItWas)
{
    Sandbox box;
    write_bytes(box / "in.ozw", big.ozw);
    write_bytes(box / "out.csv", old_csv);
    const Result r = box.run(Start{.args = {"in.ozw", "out.csv"}, .file_size = 1000});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write output file 'out.csv'\r\n");
    EXPECT_TRUE(same_bytes(bytes_if_exists(box / "out.csv"), writes_in_place() ? "" : old_csv));
    EXPECT_EQ(files_in(box.dir()), (std::vector<std::string>{"in.ozw", "out.csv"}));
}

// A full disk: an existing output keeps its bytes, a new one is not made,
// and nothing is left beside them.
TEST(Faults, AFullDiskLeavesTheOutputAsItWas)
{
    Sandbox box;
    if (const auto reason = small_disk(box, 64 * 1024))
        GTEST_SKIP() << *reason;
    write_bytes(box / "in.ozw", big.ozw);
    struct Seen {
        Result r;
        std::optional<std::string> left;
        std::vector<std::string> files;
    } seen[2];
    for (int existing = 0; existing < 2; ++existing) {
        if (existing)
            write_bytes(box / "full/out.csv", old_csv);
        seen[existing].r = box.run({"in.ozw", "full/out.csv"});
        seen[existing].left = bytes_if_exists(box / "full/out.csv");
        seen[existing].files = files_in(box / "full");
    }
    umount((box / "full").c_str());
    for (int existing = 0; existing < 2; ++existing) {
        EXPECT_EQ(seen[existing].r.status, 1);
        EXPECT_EQ(seen[existing].r.err, "Cannot write output file 'full/out.csv'\r\n");
        const std::string kept = writes_in_place() ? "" : old_csv;
        EXPECT_TRUE(same_bytes(seen[existing].left, existing ? std::optional<std::string>(kept) : std::nullopt));
        EXPECT_EQ(seen[existing].files, existing ? std::vector<std::string>{"out.csv"} : std::vector<std::string>{});
    }
}

// An output written over from elsewhere (its folder cannot be written, so
// the whole output is made in the temporary folder) on a disk that has no
// room for it: its old bytes are kept, and no copy is begun.
TEST(Faults, AFullDiskUnderAStagedOutputLeavesItsOldBytes)
{
    if (const auto reason = wasi_cannot("an output written over: the host writes its files in place"))
        GTEST_SKIP() << *reason;
    if (geteuid() != 0)
        GTEST_SKIP() << "only root mounts a file system";
    Sandbox box;
    if (const auto reason = small_disk(box, 64 * 1024))
        GTEST_SKIP() << *reason;
    write_bytes(box / "in.ozw", big.ozw);
    write_bytes(box / "full/out.csv", old_csv);
    fs::create_directory(box / "tmp");
    Result r;
    if (chown((box / "full/out.csv").c_str(), test_user(), test_user()) == 0 &&
        chmod((box / "full").c_str(), 0555) == 0)
        r = box.run(
            Start{.args = {"in.ozw", "full/out.csv"}, .as_user = true, .env = {{"TMPDIR", (box / "tmp").string()}}});
    const std::optional<std::string> left = bytes_if_exists(box / "full/out.csv");
    const std::vector<std::string> files = files_in(box / "full"), staged = files_in(box / "tmp");
    umount((box / "full").c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write output file 'full/out.csv'\r\n");
    EXPECT_EQ(left, old_csv);
    EXPECT_EQ(files, std::vector<std::string>{"out.csv"});
    EXPECT_EQ(staged, std::vector<std::string>{});
}

// An output of two names on a disk with room for one copy of it, not two:
// the whole output, begun beside it, goes on in the temporary folder once
// the disk is full, and is then written over the old in both names.
TEST(Faults, AStagedOutputThatItsDiskCannotHoldTwiceGoesOnInTheTemporaryFolder)
{
    if (const auto reason = wasi_cannot("an output written over: the host writes its files in place"))
        GTEST_SKIP() << *reason;
    if (geteuid() != 0)
        GTEST_SKIP() << "only root mounts a file system";
    Sandbox box;
    if (const auto reason = small_disk(box, (big.csv.size() * 3 / 2 + 4095) / 4096 * 4096))
        GTEST_SKIP() << *reason;
    write_bytes(box / "in.ozw", big.ozw);
    write_bytes(box / "full/out.csv", std::string(big.csv.size(), 'x'));
    fs::create_hard_link(box / "full/out.csv", box / "full/link.csv");
    fs::create_directory(box / "tmp");
    const Result r = box.run(Start{.args = {"in.ozw", "full/out.csv"}, .env = {{"TMPDIR", (box / "tmp").string()}}});
    const std::optional<std::string> out = bytes_if_exists(box / "full/out.csv"),
                                     link = bytes_if_exists(box / "full/link.csv");
    const std::vector<std::string> files = files_in(box / "full"), staged = files_in(box / "tmp");
    umount((box / "full").c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(out, big.csv));
    EXPECT_TRUE(same_bytes(link, big.csv));
    EXPECT_EQ(files, (std::vector<std::string>{"link.csv", "out.csv"}));
    EXPECT_EQ(staged, std::vector<std::string>{});
}

// The standard output, by each name that reaches it, is written where it
// stands: after what is there, as `>>` or a group of commands opens it, and
// never emptied, whether the run converts or meets a fault.
TEST(Streams, TheStandardOutputByAnyNameIsWrittenWhereItStands)
{
    if (const auto reason = wasi_cannot("the standard output by its name: the host opens the name anew"))
        GTEST_SKIP() << *reason;
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        Sandbox box;
        write_bytes(box / "in.ozw", example);
        write_bytes(box / "bad.ozw", "19960527\r\n");
        write_bytes(box / "all.csv", "HEADER\r\n");
        Result r = box.run(Start{.args = {"in.ozw", name}, .stdout_to = "all.csv"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        r = box.run(Start{.args = {"bad.ozw", name}, .stdout_to = "all.csv"});
        EXPECT_EQ(r.status, 1) << name;
        r = box.run(Start{.args = {"in.ozw", name}, .stdout_to = "all.csv"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_TRUE(same_bytes(read_bytes(box / "all.csv"), "HEADER\r\n" + example_csv + example_csv)) << name;
        EXPECT_EQ(files_in(box.dir()), (std::vector<std::string>{"all.csv", "bad.ozw", "in.ozw"})) << name;
    }
}

TEST(Streams, HelpAndVersionReportAFailedWrite)
{
    for (const char* option : {"--help", "--version"}) {
        Sandbox box;
        const Result r = box.run(Start{.args = {option}, .program = PLOVEX_ICS_PATH, .stdout_to = "/dev/full"});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "Cannot write standard output\n") << option;
    }
}

mode_t mode_of(const fs::path& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A replaced output keeps its mode; a new one gets the mode any new file
// gets here.
TEST(OutputFile, KeepsItsModeAndANewOneTakesTheUsualOne)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    write_bytes(box / "out.csv", old_csv);
    fs::permissions(box / "out.csv", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(box.run({"in.ozw", "out.csv"}).status, 0);
    EXPECT_EQ(read_bytes(box / "out.csv"), example_csv);
    EXPECT_EQ(mode_of(box / "out.csv"), 0640u);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(box.run({"in.ozw", "new.csv"}).status, 0);
    EXPECT_EQ(mode_of(box / "new.csv"), 0666u & ~mask);
}

// Root replacing a user's output gives it back to that user.
TEST(OutputFile, KeepsItsOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file that another user owns";
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    write_bytes(box / "out.csv", old_csv);
    ASSERT_EQ(chown((box / "out.csv").c_str(), 65534, 65534), 0);
    EXPECT_EQ(box.run({"in.ozw", "out.csv"}).status, 0);
    struct stat st;
    ASSERT_EQ(stat((box / "out.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(read_bytes(box / "out.csv"), example_csv);
}

// A symbolic link stays a link: the file it names is replaced, or made
// where it does not exist yet; a fault leaves both as they were.
TEST(OutputFile, ASymbolicLinkIsFollowedToItsFile)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    write_bytes(box / "bad.ozw", "19960527\r\n");
    fs::create_directory(box / "sub");
    write_bytes(box / "sub/target.csv", old_csv);
    fs::create_symlink("sub/target.csv", box / "link.csv");
    fs::create_symlink("link.csv", box / "chain.csv");
    fs::create_symlink("sub/later.csv", box / "dangling.csv");
    EXPECT_EQ(box.run({"bad.ozw", "chain.csv"}).status, 1);
    EXPECT_EQ(read_bytes(box / "sub/target.csv"), old_csv);
    EXPECT_EQ(box.run({"in.ozw", "chain.csv"}).status, 0);
    EXPECT_EQ(box.run({"in.ozw", "dangling.csv"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(box / "chain.csv"));
    EXPECT_TRUE(fs::is_symlink(box / "link.csv"));
    EXPECT_TRUE(fs::is_symlink(box / "dangling.csv"));
    EXPECT_EQ(read_bytes(box / "sub/target.csv"), example_csv);
    EXPECT_EQ(read_bytes(box / "sub/later.csv"), example_csv);
    EXPECT_EQ(files_in(box / "sub"), (std::vector<std::string>{"later.csv", "target.csv"}));
}

// Links that go round in a loop name no file: the output cannot be opened,
// and every link stays as it was.
TEST(OutputFile, LinksInALoopAreRefusedAndLeftAsTheyWere)
{
    const std::vector<std::vector<std::string>> loops = {{"a.csv", "b.csv"}, {"a.csv", "b.csv", "c.csv"}};
    for (const std::vector<std::string>& loop : loops) {
        Sandbox box;
        write_bytes(box / "in.ozw", example);
        for (std::size_t i = 0; i < loop.size(); ++i)
            fs::create_symlink(loop[(i + 1) % loop.size()], box / loop[i]);
        const Result r = box.run({"in.ozw", "a.csv"});
        EXPECT_EQ(r.status, 1) << loop.size() << " links";
        EXPECT_EQ(r.err, "Cannot open output file 'a.csv'\r\n");
        for (std::size_t i = 0; i < loop.size(); ++i) {
            ASSERT_TRUE(fs::is_symlink(box / loop[i])) << loop[i];
            EXPECT_EQ(fs::read_symlink(box / loop[i]), loop[(i + 1) % loop.size()]);
        }
        EXPECT_EQ(files_in(box.dir()).size(), loop.size() + 1);
    }
}

// An open descriptor named as a file is written through, as the shell
// opened it: `3>>log` keeps the log's lines and adds the CSV's.
TEST(Streams, ADescriptorByNameIsWrittenThrough)
{
    if (const auto reason = wasi_cannot("a descriptor by its name: the host opens the name anew"))
        GTEST_SKIP() << *reason;
    for (const char* name : {"/dev/fd/3", "/proc/self/fd/3"}) {
        Sandbox box;
        write_bytes(box / "in.ozw", example);
        write_bytes(box / "bad.ozw", "19960527\r\n");
        write_bytes(box / "log", "LOG\r\n");
        Result r = box.run(Start{.args = {"in.ozw", name}, .fd3_to = "log"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        r = box.run(Start{.args = {"bad.ozw", name}, .fd3_to = "log"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_TRUE(same_bytes(read_bytes(box / "log"), "LOG\r\n" + example_csv)) << name;
        EXPECT_EQ(files_in(box.dir()), (std::vector<std::string>{"bad.ozw", "in.ozw", "log"})) << name;
    }
}

// A file mounted over the output's name, as a container is given a file of
// its host's, cannot be renamed over: it is written over once the output is
// whole, and a fault leaves it as it was.
TEST(OutputFile, AFileMountedOverTheNameIsWrittenOver)
{
    if (const auto reason = wasi_cannot("a mount: the host's files are its own"))
        GTEST_SKIP() << *reason;
    Sandbox box;
    write_bytes(box / "in.ozw", big.ozw);
    write_bytes(box / "bad.ozw", "19960527\r\n");
    write_bytes(box / "host.csv", old_csv);
    write_bytes(box / "out.csv", "");
    if (mount((box / "host.csv").c_str(), (box / "out.csv").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a file here: " << std::strerror(errno);
    const Result bad = box.run({"bad.ozw", "out.csv"});
    const std::string after_bad = read_bytes(box / "host.csv");
    const Result good = box.run({"in.ozw", "out.csv"});
    const std::string through_mount = read_bytes(box / "out.csv");
    const std::vector<std::string> files = files_in(box.dir());
    umount((box / "out.csv").c_str());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(after_bad, old_csv);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(same_bytes(read_bytes(box / "host.csv"), big.csv));
    EXPECT_TRUE(same_bytes(through_mount, big.csv));
    EXPECT_EQ(files, (std::vector<std::string>{"bad.ozw", "host.csv", "in.ozw", "out.csv"}));
}

// A power cut just after a run: the file system is stopped as a power cut
// stops it, its cached writes lost, and mounted again. A new output is
// there whole or not at all, a replaced one old or whole: never short.
TEST(OutputFile, APowerCutAfterTheRunLeavesNoShortFile)
{
    if (const auto reason = wasi_cannot("a mount: the host's files are its own"))
        GTEST_SKIP() << *reason;
    if (geteuid() != 0)
        GTEST_SKIP() << "only root mounts a file system";
    const std::pair<const char*, const char*> programs[] = {{PLOVEX_PATH, "csv"}, {PLOVEX_ICS_PATH, "ics"}};
    for (const auto& [program, extension] : programs) {
        Sandbox box;
        const std::string ozw = generated(30000);
        write_bytes(box / "in.ozw", ozw);
        const std::string image = (box / "disk.img").string(), disk = (box / "disk").string();
        fs::create_directory(disk);
        const std::string make = "truncate -s 64M " + image + " && mkfs.ext4 -q " + image + " 2>/dev/null";
        const std::string mount_it = "mount -o loop " + image + " " + disk + " 2>/dev/null";
        if (std::system(make.c_str()) != 0 || std::system(mount_it.c_str()) != 0)
            GTEST_SKIP() << "cannot mount a loop device here";
        const std::string fresh = std::string("disk/new.") + extension, kept = std::string("disk/old.") + extension;
        write_bytes(box / kept, old_csv);
        ASSERT_EQ(std::system(("sync -f " + disk).c_str()), 0);
        const Start start{.args = {"in.ozw", fresh}, .program = program, .env = {{"SOURCE_DATE_EPOCH", "0"}}};
        Start replacing = start;
        replacing.args[1] = kept;
        const Result made = box.run(start), replaced = box.run(replacing);
        const std::string whole = read_bytes(box / fresh);
        // The journal's commit, which ext4 makes every few seconds, of the
        // folder's names and not of the files' cached bytes; then the file
        // system stops at once, as a power cut stops it.
        const int fd = open(disk.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0)
            fsync(fd);
        std::uint32_t no_log_flush = 2;
        const bool cut = fd >= 0 && ioctl(fd, _IOR('X', 125, std::uint32_t), &no_log_flush) == 0;
        if (fd >= 0)
            close(fd);
        umount(disk.c_str());
        if (!cut)
            GTEST_SKIP() << "cannot stop the file system here";
        ASSERT_EQ(std::system(mount_it.c_str()), 0);
        const std::optional<std::string> new_left = bytes_if_exists(box / fresh),
                                         old_left = bytes_if_exists(box / kept);
        umount(disk.c_str());
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(replaced.status, 0) << replaced.err;
        EXPECT_GT(whole.size(), 1000000u);
        EXPECT_TRUE(!new_left || *new_left == whole) << program << ": " << new_left->size() << " bytes";
        EXPECT_TRUE(old_left == old_csv || old_left == whole) << program << ": " << (old_left ? old_left->size() : 0);
    }
}

// A file of several names is written in place, so that every name gives
// the new output, as they gave the old.
TEST(OutputFile, EveryNameOfAFileWithSeveralGetsTheOutput)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    write_bytes(box / "bad.ozw", "19960527\r\n");
    write_bytes(box / "out.csv", old_csv);
    fs::create_hard_link(box / "out.csv", box / "other.csv");
    EXPECT_EQ(box.run({"bad.ozw", "out.csv"}).status, 1);
    EXPECT_EQ(read_bytes(box / "other.csv"), old_csv);
    EXPECT_EQ(box.run({"in.ozw", "out.csv"}).status, 0);
    EXPECT_EQ(read_bytes(box / "out.csv"), example_csv);
    EXPECT_EQ(read_bytes(box / "other.csv"), example_csv);
}

// Where nothing can be made beside it, a file that may be written is
// written in place: a fault met before writing leaves it as it was.
TEST(OutputFile, InAFolderThatCannotBeWrittenIsWrittenInPlace)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    write_bytes(box / "bad.ozw", "19960527\r\n");
    fs::create_directory(box / "locked");
    write_bytes(box / "locked/out.csv", old_csv);
    fs::permissions(box / "locked/out.csv",
                    fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
    fs::permissions(box / "locked",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    Result r = box.run(Start{.args = {"bad.ozw", "locked/out.csv"}, .as_user = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_bytes(box / "locked/out.csv"), old_csv);
    r = box.run(Start{.args = {"in.ozw", "locked/out.csv"}, .as_user = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(box / "locked/out.csv"), example_csv);
    EXPECT_EQ(files_in(box / "locked"), std::vector<std::string>{"out.csv"});
}

// Two exports of about 7 MB, large enough for threads: one of long lines,
// whose pieces of output are large, and one of the usual short lines.
const std::vector<std::pair<const char*, std::string>>& limit_exports()
{
    static const std::vector<std::pair<const char*, std::string>> exports = [] {
        std::string long_lines;
        for (int i = 0; i < 8000; ++i)
            long_lines += ozw_line(880 + i % 37);
        const std::string short_lines = generated(100000);
        return std::vector<std::pair<const char*, std::string>>{{"long lines", long_lines},
                                                                {"short lines", short_lines}};
    }();
    return exports;
}

// Under a limit of memory, of threads, or of both, each program at 1, 4
// and 15 threads gives exactly the bytes it gives without one, or the
// memory message, status 1 and the older output as it was: never a partial
// file, another status or a signal.
TEST(Limits, EveryLimitGivesTheWholeOutputOrTheMemoryMessageAndTheOlderOutput)
{
    if (auto reason = no_memory_limit())
        GTEST_SKIP() << *reason;
    struct Limit {
        std::uint64_t address_space;  // 0: none
        bool threads_refused;
    } const limits[] = {{12 << 20, false}, {20 << 20, false}, {28 << 20, false}, {40 << 20, false},
                        {0, true},         {24 << 20, true},  {400 << 20, false}};
    const std::pair<const char*, const char*> programs[] = {{PLOVEX_PATH, "out.csv"}, {PLOVEX_ICS_PATH, "out.ics"}};
    int converted = 0, refused = 0;
    for (const auto& [name, ozw] : limit_exports()) {
        for (const auto& [program, out] : programs) {
            Sandbox box;
            write_bytes(box / "in.ozw", ozw);
            const std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"PLOVEX_THREADS", "1"},
                                                                                         {"SOURCE_DATE_EPOCH", "0"}};
            const Result whole = box.run(Start{.args = {"in.ozw", out}, .program = program, .env = env});
            ASSERT_EQ(whole.status, 0) << whole.err;
            const std::string expected = read_bytes(box / out);
            for (const char* threads : {"1", "4", "15"}) {
                for (const Limit& limit : limits) {
                    const std::string what = std::string(name) + ", " + program + ", " + threads + " threads, " +
                                             std::to_string(limit.address_space >> 20) + " MB" +
                                             (limit.threads_refused ? ", no thread to be had" : "");
                    write_bytes(box / out, old_csv);
                    // A process limit is the user's: the run's user is of this
                    // test alone, so the limit counts the run alone.
                    const Result r = box.run(Start{.args = {"in.ozw", out},
                                                   .program = program,
                                                   .address_space = limit.address_space,
                                                   .processes = limit.threads_refused ? 1u : 0u,
                                                   .as_user = limit.threads_refused,
                                                   .env = {{"PLOVEX_THREADS", threads}, {"SOURCE_DATE_EPOCH", "0"}}});
                    if (r.status == 0) {
                        ++converted;
                        EXPECT_EQ(r.err, "") << what;
                        EXPECT_TRUE(same_bytes(read_bytes(box / out), expected)) << what;
                    } else {
                        ++refused;
                        EXPECT_EQ(r.status, 1) << what;
                        const bool csv = program == std::string(PLOVEX_PATH);
                        EXPECT_EQ(r.err, csv ? "Memory allocation problems.\r\nAborted!\r\n"
                                             : "Memory allocation problems.\nAborted!\n")
                            << what;
                        EXPECT_TRUE(same_bytes(read_bytes(box / out), old_csv)) << what;
                        EXPECT_NE(limit.address_space, 0u) << what << ": threads refused are no fault";
                    }
                }
            }
        }
    }
    EXPECT_GT(converted, 0) << "some limits are loose enough";
    EXPECT_GT(refused, 0) << "some limits are too tight";
}

// Threads give back the pages of the export that the pieces written no
// longer read, while later pieces are made: every count of threads gives
// the bytes that one gives, with no limit (the sanitizers' builds too).
// One thread writes the CSV as it loads the export from its end back, and
// starts again where a byte 0x1A ends the export before what it wrote.
TEST(Threads, GiveTheBytesOfOneThread)
{
    // Some 500 pages, of short lines and of long ones.
    std::string ozw;
    for (int i = 0; i < 800; ++i)
        ozw += ozw_line(880 + i % 37);
    ozw += generated(20000);
    std::string ended = ozw;
    ended.insert(ended.find('\n', ended.size() / 10) + 1, "\x1A");
    const std::pair<const char*, const char*> programs[] = {{PLOVEX_PATH, "out.csv"}, {PLOVEX_ICS_PATH, "out.ics"}};
    for (const std::string& input : {ozw, ended})
        for (const auto& [program, out] : programs) {
            Sandbox box;
            write_bytes(box / "in.ozw", input);
            std::string expected;
            for (const char* threads : {"1", "2", "4", "15"}) {
                const Result r = box.run(Start{.args = {"in.ozw", out},
                                               .program = program,
                                               .env = {{"PLOVEX_THREADS", threads}, {"SOURCE_DATE_EPOCH", "0"}}});
                ASSERT_EQ(r.status, 0) << r.err;
                if (expected.empty())
                    expected = read_bytes(box / out);
                else
                    EXPECT_TRUE(same_bytes(read_bytes(box / out), expected))
                        << program << ", " << threads << " threads";
            }
        }
}

// The free memory in blocks large enough for a huge page, by the text of
// /proc/buddyinfo: counted from the block's order on, over every zone.
TEST(HugePages, FreeBlocksAreCountedFromTheirOrderOn)
{
    const std::string_view two_zones =
        "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
        "Node 0, zone   Normal  12656  26986  22523  17238  24883  14750   9883   5878   2072    572   1060 \n";
    struct Case {
        std::string_view text;
        std::size_t block;
        std::uint64_t free;
    } const cases[] = {
        {two_zones, 2 << 20, 14680064 + std::uint64_t{5645533184}},
        {two_zones.substr(0, two_zones.find('\n') + 1), 1 << 20, 15728640},
        {two_zones, 8 << 20, 0},  // no zone holds blocks of 2048 pages
        {"", 2 << 20, 0},
        {"Node 0, zone Normal 7 x 9\nNode 1, none 1 2 3\n", 4096, 7 * 4096},  // up to what is no count
    };
    for (const Case& c : cases)
        EXPECT_EQ(free_in_blocks(c.text, 4096, c.block), c.free) << c.text << " in blocks of " << c.block;
}

// A write fault stays a fault where faulty lines are left out: the run
// says so, after naming them, and the old calendar is as it was (emptied,
// where the programs write in place).
TEST(OutputFile, SkipFaultyKeepsAWriteFaultAFault)
{
    Sandbox box;
    write_bytes(box / "in.ozw", generated(20000) + "19960527,\"9:30\"\r\n");
    write_bytes(box / "out.ics", old_csv);
    const Result full = box.run(Start{.args = {"--skip-faulty", "in.ozw", "out.ics"},
                                      .program = PLOVEX_ICS_PATH,
                                      .argv0 = "plovex-ics",
                                      .file_size = 100000});
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(full.err.starts_with("Line 20001: ")) << full.err;
    EXPECT_TRUE(full.err.ends_with("Cannot write output file 'out.ics'\n")) << full.err;
    EXPECT_EQ(read_bytes(box / "out.ics"), writes_in_place() ? "" : old_csv);
}

}  // namespace

// A calendar of more files than the system lets a run hold open at once
// is said before any is made; one within the limit is made whole.
TEST(PosixRun, ACalendarOfMoreFilesThanTheSystemAllowsIsSaid)
{
    Sandbox box;
    write_bytes(box / "in.ozw", generated(100));
    const std::string nl(system_line_break);
    const auto run = [&](const char* events, std::uint64_t open_files) {
        return box.run(Start{.args = {"--max-events", events, "in.ozw", "cal.ics"},
                             .program = PLOVEX_ICS_PATH,
                             .open_files = open_files});
    };
    const Result many = run("1", 100);
    EXPECT_EQ(many.status, 1);
    EXPECT_EQ(many.err,
              "The calendar would take 100 files, and this system lets a run hold 16 open: "
              "name a larger --max-size or --max-events" +
                  nl);
    EXPECT_EQ(files_in(box.dir()), std::vector<std::string>{"in.ozw"});
    const Result few = run("10", 100);
    EXPECT_EQ(few.status, 0) << few.err;
    EXPECT_EQ(few.err, "The calendar is in 10 files: 'cal-01.ics' to 'cal-10.ics'" + nl);
    // Under a small limit, as many as it says.
    const Result tight = run("20", 30);
    EXPECT_EQ(tight.status, 0) << tight.err;
    EXPECT_EQ(tight.err, "The calendar is in 5 files: 'cal-1.ics' to 'cal-5.ics'" + nl +
                             "Left as they were, from an earlier run: 'cal-01.ics', 'cal-02.ics', 'cal-03.ics', "
                             "'cal-04.ics', 'cal-05.ics', 'cal-06.ics', 'cal-07.ics', 'cal-08.ics', 'cal-09.ics', "
                             "'cal-10.ics'" +
                             nl);
    EXPECT_EQ(run("19", 30).err,
              "The calendar would take 6 files, and this system lets a run hold 5 open: "
              "name a larger --max-size or --max-events" +
                  nl);
}

// A calendar in files into what is written where it stands (a FIFO, the
// standard output by a file's name) is refused: its files would be named
// after something that is no file.
TEST(PosixRun, ACalendarInFilesIntoAStreamIsRefused)
{
    if (const auto reason = wasi_cannot("a FIFO before its reader comes: the host's open waits for one"))
        GTEST_SKIP() << *reason;
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    ASSERT_EQ(mkfifo((box / "pipe").c_str(), 0600), 0);
    const std::string nl(system_line_break);
    for (const char* name : {"pipe", "out.ics"}) {
        const Result r = box.run(
            Start{.args = {"--max-events", "1", "in.ozw", name}, .program = PLOVEX_ICS_PATH, .stdout_to = "out.ics"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "Cannot write a calendar in files to '" + std::string(name) + "': name a file" + nl);
        EXPECT_EQ(files_in(box.dir()), (std::vector<std::string>{"in.ozw", "out.ics", "pipe"})) << name;
        EXPECT_EQ(read_bytes(box / "out.ics"), "") << name;
    }
}

// A write fault in a calendar's files (a file size limit, at places
// through the first of them) leaves every file as it was and makes none.
TEST(PosixRun, AWriteFaultInACalendarFileLeavesEveryFileAsItWas)
{
    Sandbox box;
    write_bytes(box / "in.ozw", generated(200));
    const std::string nl(system_line_break);
    ASSERT_EQ(box.run(Start{.args = {"in.ozw", "whole.ics"}, .program = PLOVEX_ICS_PATH}).status, 0);
    const std::uint64_t whole = fs::file_size(box / "whole.ics");
    for (const std::string name : {"cal-1.ics", "cal-2.ics"})
        write_bytes(box / name, "old " + name);
    for (const std::uint64_t limit : {whole / 20, whole / 8, whole / 3}) {
        const Result r = box.run(Start{.args = {"--max-size", std::to_string(whole / 2 + 4096), "in.ozw", "cal.ics"},
                                       .program = PLOVEX_ICS_PATH,
                                       .file_size = limit});
        EXPECT_EQ(r.status, 1) << limit;
        EXPECT_EQ(r.err, "Cannot write output file 'cal-1.ics'" + nl) << limit;
        for (const std::string name : {"cal-1.ics", "cal-2.ics"})
            EXPECT_EQ(read_bytes(box / name), "old " + name) << limit;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(box.dir()))
            ++files;
        EXPECT_EQ(files, 4u) << "in.ozw, whole.ics and the two old files alone";
    }
}
