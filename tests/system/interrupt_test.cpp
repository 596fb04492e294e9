// What a run leaves when it does not finish, or when its output changes
// under it: each program, stopped by every signal a user's shell or machine
// sends, while it reads and while it writes, leaves the older output or the
// whole new one, and nothing beside it; a second run, or a user emptying,
// removing or replacing the output meanwhile, never mixes two outputs. On
// Windows, windows_skips_test.cpp names each of these with its reason.
#include "buffer_sizes.h"
#include "support/exports.h"
#include "support/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Long enough for a run to be caught reading and writing at every count
// of threads: 14 MB of the usual short lines, or 270 KB where the buffers
// are a few dozen bytes, which makes a run's calls many times more.
const std::string& large_export()
{
    static const std::string ozw = generated(output_buffer_size < 4096 ? 4000 : 200000);
    return ozw;
}

struct Program {
    const char* path;
    const char* output;
};
const Program programs[] = {{PLOVEX_PATH, "out.csv"}, {PLOVEX_ICS_PATH, "out.ics"}};

Start conversion(const Program& p, const char* threads, const char* input = "in.ozw")
{
    return Start{
        .args = {input, p.output}, .program = p.path, .env = {{"PLOVEX_THREADS", threads}, {"SOURCE_DATE_EPOCH", "0"}}};
}

// The file a run names beside its output where the system gives it no
// unnamed file; empty if there is none now.
std::string unfinished(const Sandbox& box, const std::string& output)
{
    for (const std::string& name : files_in(box.dir()))
        if (name.starts_with(output + ".unfinished-"))
            return name;
    return "";
}

// Whether the sandbox's file system makes unnamed files, which a run that
// is killed cannot leave behind.
bool makes_unnamed_files(const Sandbox& box)
{
#if defined(O_TMPFILE)
    const int fd = open(box.dir().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
#else
    (void)box;
    return false;
#endif
}

// The file the run writes its whole output in before it takes the output's
// name, by the run's own descriptor of it (/proc/PID/fd/N): unnamed in the
// output's folder, or named beside the output; empty if there is none now.
fs::path output_in_progress(const fs::path& in, const Sandbox::Running& run, const std::string& output)
{
    const std::string folder = fs::canonical(in).string() + "/";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(run.pid) + "/fd", ec)) {
        std::error_code unread;
        const std::string target = fs::read_symlink(entry.path(), unread).string();
        if (!unread && target.starts_with(folder) &&
            (target.ends_with(" (deleted)") || target.find(output + ".unfinished-") != std::string::npos))
            return entry.path();
    }
    return {};
}

// Removes the file a run left beside its output, if there is one.
void remove_unfinished(const Sandbox& box, const std::string& output)
{
    if (const std::string name = unfinished(box, output); !name.empty())
        fs::remove(box / name);
}

// Waits a random time, up to as long as a whole run took.
void sleep_within(std::mt19937& random, std::chrono::steady_clock::duration run)
{
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(run).count();
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, longest)(random)));
}

// Waits until the run has written part of its output (or has a file beside
// it at all, if `written` is false), then stops it there; false if the run
// ended first.
bool stop_in_output(const fs::path& folder, const Sandbox::Running& run, const std::string& output, bool written = true)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < give_up) {
        const fs::path file = output_in_progress(folder, run, output);
        std::error_code ec;
        if (!file.empty() && (!written || fs::file_size(file, ec) > 0)) {
            kill(static_cast<pid_t>(run.pid), SIGSTOP);
            if (fs::exists(file, ec))
                return true;
            kill(static_cast<pid_t>(run.pid), SIGCONT);
            return false;
        }
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(run.pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

const int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGXCPU, SIGUSR1,
                       SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR,  SIGKILL};

// A KILL can fall while the leak checker's helper, which outlives the run,
// still reads its threads: the lines that helper writes ("==PID==...")
// are the sanitizer's, not the program's.
std::string without_sanitizer_lines(const std::string& err)
{
    std::string kept;
    std::size_t at = 0;
    while (at < err.size()) {
        const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
        const std::string_view line(err.data() + at, end - at);
        if (!line.starts_with("=="))
            kept += line;
        at = end;
    }
    return kept;
}

// What a signal may leave: the older output or the whole new one, the
// signal's status (or 0, had the run ended first), and beside them nothing.
// After a KILL, one file that says what it is may be left: where the
// system makes no unnamed files; or the whole new output, killed in the
// instant between its taking a name beside the old one and the rename.
void expect_left(const Sandbox& box,
                 const Program& p,
                 int sig,
                 const Result& r,
                 const std::string& whole,
                 const std::string& what)
{
    const std::string left = read_bytes(box / p.output);
    EXPECT_TRUE(left == old_csv || left == whole) << what << ": " << left.size() << " bytes";
    EXPECT_TRUE(r.status == 128 + sig || (r.status == 0 && left == whole)) << what << ": status " << r.status;
    // An interrupt that comes once the output has its name ends the run
    // with its work done; a KILL ends it all the same.
    if (sig != SIGKILL && left == whole && whole != old_csv) {
        EXPECT_EQ(r.status, 0) << what << ": the output was whole";
    }
    std::vector<std::string> files = files_in(box.dir());
    std::erase(files, "in.ozw");
    std::erase(files, p.output);
    if (sig == SIGKILL && files.size() == 1) {
        EXPECT_EQ(files[0], unfinished(box, p.output)) << what;
        if (makes_unnamed_files(box)) {
            EXPECT_TRUE(same_bytes(read_bytes(box / files[0]), whole)) << what << ": killed as it took its name";
        }
    } else
        EXPECT_EQ(files, std::vector<std::string>{}) << what;
    EXPECT_EQ(sig == SIGKILL ? without_sanitizer_lines(r.err) : r.err, "") << what;
}

TEST(Interrupts, LeaveTheOlderOutputOrTheWholeNewOne)
{
    if (const auto reason = threads_set_for_all())
        GTEST_SKIP() << *reason;
    if (const auto reason = runner_cannot("signals to the program itself"))
        GTEST_SKIP() << *reason;
    std::mt19937 random{std::random_device{}()};
    int caught_reading = 0, caught_writing = 0;
    for (const Program& p : programs) {
        for (const char* threads : {"1", "4"}) {
            Sandbox box;
            write_bytes(box / "in.ozw", large_export());
            const auto started = std::chrono::steady_clock::now();
            const Result r = box.run(conversion(p, threads));
            const auto took = std::chrono::steady_clock::now() - started;
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string whole = read_bytes(box / p.output);
            for (int sig : signals) {
                const std::string what =
                    std::string(p.path) + ", " + threads + " threads, signal " + std::to_string(sig);
                // While it reads: an export from a FIFO, half of it written.
                {
                    fs::remove(box / p.output);
                    write_bytes(box / p.output, old_csv);
                    ASSERT_EQ(mkfifo((box / "fifo.ozw").c_str(), 0600), 0);
                    const Sandbox::Running run = box.begin(conversion(p, threads, "fifo.ozw"));
                    const int fifo = open((box / "fifo.ozw").c_str(), O_RDWR);
                    ASSERT_GE(fifo, 0);
                    const std::string& ozw = large_export();
                    ASSERT_EQ(write(fifo, ozw.data(), 60000), 60000);
                    if (stop_in_output(box.dir(), run, p.output, false)) {
                        ++caught_reading;
                        kill(static_cast<pid_t>(run.pid), sig);
                        kill(static_cast<pid_t>(run.pid), SIGCONT);
                    }
                    const Result killed = box.finish(run);
                    close(fifo);
                    fs::remove(box / "fifo.ozw");
                    EXPECT_EQ(killed.status, 128 + sig) << what << ", reading";
                    EXPECT_EQ(read_bytes(box / p.output), old_csv) << what << ", reading";
                    expect_left(box, p, sig, killed, whole, what + ", reading");
                    remove_unfinished(box, p.output);
                }
                // While it writes, caught there; then twice at a moment of
                // chance.
                for (int moment = 0; moment < 3; ++moment) {
                    write_bytes(box / p.output, old_csv);
                    const Sandbox::Running run = box.begin(conversion(p, threads));
                    if (moment == 0) {
                        if (stop_in_output(box.dir(), run, p.output)) {
                            ++caught_writing;
                            kill(static_cast<pid_t>(run.pid), sig);
                            kill(static_cast<pid_t>(run.pid), SIGCONT);
                        }
                    } else {
                        sleep_within(random, took);
                        kill(static_cast<pid_t>(run.pid), sig);
                    }
                    const Result killed = box.finish(run);
                    expect_left(box, p, sig, killed, whole, what + ", moment " + std::to_string(moment));
                    if (moment == 0 && killed.status == 128 + sig) {
                        EXPECT_EQ(read_bytes(box / p.output), old_csv) << what << ", writing";
                    }
                    remove_unfinished(box, p.output);
                }
            }
        }
    }
    // Most runs are caught where they were meant to be.
    EXPECT_GE(caught_reading, 20);
    EXPECT_GE(caught_writing, 20);
}

// Two interrupts back to back, as timeout sends one to the program and then
// one to its group: the second, coming while the first still undoes the
// output, must not end the run before that is done.
TEST(Interrupts, TwoBackToBackLeaveNothingBeside)
{
    if (const auto reason = threads_set_for_all())
        GTEST_SKIP() << *reason;
    if (const auto reason = runner_cannot("signals to the program itself"))
        GTEST_SKIP() << *reason;
    std::mt19937 random{std::random_device{}()};
    for (const Program& p : programs) {
        Sandbox box;
        write_bytes(box / "in.ozw", large_export());
        const auto started = std::chrono::steady_clock::now();
        const Result r = box.run(conversion(p, "4"));
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string whole = read_bytes(box / p.output);
        for (int i = 0; i < 40; ++i) {
            const int sig = i % 2 == 0 ? SIGINT : SIGTERM;
            const std::string what = std::string(p.path) + ", twice, try " + std::to_string(i);
            write_bytes(box / p.output, old_csv);
            const Sandbox::Running run = box.begin(conversion(p, "4"));
            sleep_within(random, took);
            kill(static_cast<pid_t>(run.pid), sig);
            kill(static_cast<pid_t>(run.pid), sig);
            expect_left(box, p, sig, box.finish(run), whole, what);
            remove_unfinished(box, p.output);
        }
    }
}

// An interrupt that the caller ignores (nohup, a background job) is
// ignored: the run converts.
TEST(Interrupts, ThatTheCallerIgnoresAreIgnored)
{
    if (const auto reason = runner_cannot("signals to the program itself"))
        GTEST_SKIP() << *reason;
    const Program& p = programs[0];
    Sandbox box;
    write_bytes(box / "in.ozw", large_export());
    write_bytes(box / p.output, old_csv);
    Start start = conversion(p, "4");
    start.ignored = {SIGHUP};
    const Sandbox::Running run = box.begin(start);
    const bool caught = stop_in_output(box.dir(), run, p.output);
    kill(static_cast<pid_t>(run.pid), SIGHUP);
    kill(static_cast<pid_t>(run.pid), SIGCONT);
    const Result r = box.finish(run);
    EXPECT_TRUE(caught);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(box.dir()), (std::vector<std::string>{"in.ozw", p.output}));
    EXPECT_NE(read_bytes(box / p.output), old_csv);
}

// Whatever happens to the output's name while a run writes, the name ends
// with the run's whole output: another run into it meanwhile, the file
// emptied, removed, or another file renamed over it.
TEST(OutputChangedMeanwhile, EndsAsTheWholeOutputOfTheLastRun)
{
    if (const auto reason = threads_set_for_all())
        GTEST_SKIP() << *reason;
    if (const auto reason = runner_cannot("signals to the program itself"))
        GTEST_SKIP() << *reason;
    const std::string other_export = "19960527,\"9:30\",\"10:00\",\"9:15\",\"Another run @Elsewhere\",\"Y\"\r\n";
    const std::pair<const char*, std::function<void(const Sandbox&, const Program&)>> changes[] = {
        {"another run into the same output",
         [](const Sandbox& box, const Program& p) {
             const Result r = box.run(conversion(p, "1", "other.ozw"));
             EXPECT_EQ(r.status, 0) << r.err;
         }},
        {"emptied", [](const Sandbox& box, const Program& p) { fs::resize_file(box / p.output, 0); }},
        {"removed", [](const Sandbox& box, const Program& p) { fs::remove(box / p.output); }},
        {"another file renamed over it",
         [](const Sandbox& box, const Program& p) {
             write_bytes(box / "moved", "moved here\r\n");
             fs::rename(box / "moved", box / p.output);
         }},
    };
    for (const Program& p : programs) {
        for (const char* threads : {"1", "4"}) {
            Sandbox box;
            write_bytes(box / "in.ozw", large_export());
            write_bytes(box / "other.ozw", other_export);
            ASSERT_EQ(box.run(conversion(p, threads)).status, 0);
            const std::string whole = read_bytes(box / p.output);
            for (const auto& [name, change] : changes) {
                const std::string what = std::string(p.path) + ", " + threads + " threads, " + name;
                write_bytes(box / p.output, old_csv);
                const Sandbox::Running run = box.begin(conversion(p, threads));
                ASSERT_TRUE(stop_in_output(box.dir(), run, p.output)) << what;
                change(box, p);
                kill(static_cast<pid_t>(run.pid), SIGCONT);
                const Result r = box.finish(run);
                EXPECT_EQ(r.status, 0) << what << ": " << r.err;
                EXPECT_TRUE(same_bytes(read_bytes(box / p.output), whole)) << what;
                std::vector<std::string> expected = {"in.ozw", "other.ozw", p.output};
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(files_in(box.dir()), expected) << what;
            }
        }
    }
}

// The output's folder renamed, or its write right taken, while a run
// writes: the output goes to the folder the run was given, under its new
// name, or the run says it cannot write it; nothing is left beside.
TEST(OutputChangedMeanwhile, TheFolderRenamedOrLockedChangesNothingOfWhereItGoes)
{
    if (const auto reason = threads_set_for_all())
        GTEST_SKIP() << *reason;
    if (const auto reason = runner_cannot("signals to the program itself"))
        GTEST_SKIP() << *reason;
    for (const Program& p : programs) {
        const std::string output = std::string("sub/") + p.output;
        for (const bool locked : {false, true}) {
            if (locked && geteuid() != 0)
                continue;
            Sandbox box;
            write_bytes(box / "in.ozw", large_export());
            fs::create_directory(box / "sub");
            Start start = conversion(p, "4");
            start.args[1] = output;
            start.as_user = locked;
            const std::string what = std::string(p.path) + (locked ? ", locked" : ", renamed");
            const Sandbox::Running run = box.begin(start);
            ASSERT_TRUE(stop_in_output(box / "sub", run, p.output)) << what;
            if (locked)
                fs::permissions(box / "sub", fs::perms::owner_read | fs::perms::owner_exec);
            else
                fs::rename(box / "sub", box / "moved");
            kill(static_cast<pid_t>(run.pid), SIGCONT);
            const Result r = box.finish(run);
            if (locked) {
                EXPECT_EQ(r.status, 1) << what;
                EXPECT_EQ(files_in(box / "sub"), std::vector<std::string>{}) << what;
            } else {
                EXPECT_EQ(r.status, 0) << what << ": " << r.err;
                EXPECT_EQ(files_in(box / "moved"), std::vector<std::string>{p.output}) << what;
            }
            fs::permissions(box / (locked ? "sub" : "moved"), fs::perms::owner_all);
        }
    }
}

// An ACL as Linux keeps it (system.posix_acl_access): the owner may read
// and write, `user` may read, the group and the rest nothing.
std::string acl_letting_read(std::uint32_t user)
{
    std::string acl;
    const auto word = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    word(2, 4);  // the version
    const std::uint32_t anyone = 0xFFFFFFFF;
    const std::uint32_t entries[][3] = {
        {0x01, 6, anyone}, {0x02, 4, user}, {0x04, 0, anyone}, {0x10, 4, anyone}, {0x20, 0, anyone}};
    for (const auto& e : entries) {
        word(e[0], 2);
        word(e[1], 2);
        word(e[2], 4);
    }
    return acl;
}

std::optional<std::string> attribute(const fs::path& path, const char* name)
{
    char value[256];
    const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::nullopt : std::optional<std::string>(std::string(value, static_cast<std::size_t>(n)));
}

// A replaced output keeps its ACL and extended attributes, and its mode:
// the new file has them from its start, so that no one reads it while it is
// written whom the old one kept out.
TEST(OutputFile, KeepsItsAclAndAttributesAndIsNeverWiderWhileWritten)
{
    if (const auto reason = runner_cannot("signals to the program itself"))
        GTEST_SKIP() << *reason;
    for (const Program& p : programs) {
        Sandbox box;
        write_bytes(box / "in.ozw", large_export());
        write_bytes(box / p.output, old_csv);
        const fs::path out = box / p.output;
        const std::string acl = acl_letting_read(test_user());
        chmod(out.c_str(), 0600);
        if (setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
            setxattr(out.c_str(), "user.origin", "kept", 4, 0) != 0)
            GTEST_SKIP() << "this file system keeps no ACLs or attributes: " << std::strerror(errno);
        struct stat was;
        ASSERT_EQ(stat(out.c_str(), &was), 0);
        ASSERT_EQ(was.st_mode & 07777, 0640u) << "the ACL's mask shows as the group's bits";
        const Sandbox::Running run = box.begin(conversion(p, "4"));
        const bool caught = stop_in_output(box.dir(), run, p.output);
        const fs::path writing = output_in_progress(box.dir(), run, p.output);
        struct stat during {};
        const bool seen = caught && stat(writing.c_str(), &during) == 0;
        const std::optional<std::string> acl_during = attribute(writing, "system.posix_acl_access");
        kill(static_cast<pid_t>(run.pid), SIGCONT);
        const Result r = box.finish(run);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(read_bytes(out), old_csv);
        struct stat now;
        ASSERT_EQ(stat(out.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, 0640u) << p.path;
        EXPECT_EQ(attribute(out, "system.posix_acl_access"), acl) << p.path;
        EXPECT_EQ(attribute(out, "user.origin"), "kept") << p.path;
        ASSERT_TRUE(seen) << p.path << ": the run was caught writing";
        EXPECT_EQ(during.st_mode & 07777, 0640u) << p.path << ", while written";
        EXPECT_EQ(acl_during, acl) << p.path << ", while written";
    }
}

// Outputs that a rename cannot replace without losing what the old file
// has: another name of it, an owner the user cannot give, a folder the user
// cannot write in, a name too long for a file beside it. Each is made whole
// apart first, and only then written over the old file. Each setup makes
// the old output (every name of it) and gives what the run's user needs.
struct Unreplaceable {
    const char* name;
    std::string output;              // the name the run is given
    std::vector<std::string> names;  // every name of the output
    bool as_user;                    // needs root to set up
    std::function<void(const Sandbox&)> make;
};

const std::vector<Unreplaceable>& unreplaceables()
{
    static const std::string long_name(244, 'n');
    static const std::vector<Unreplaceable> setups = {
        {"another name",
         "out",
         {"out", "other"},
         false,
         [](const Sandbox& box) {
             write_bytes(box / "out", old_csv);
             fs::create_hard_link(box / "out", box / "other");
         }},
        // The folder and file of a team: the user may write both, as one of
        // the group, but the file is another member's.
        {"a team's folder",
         "team/out",
         {"team/out"},
         true,
         [](const Sandbox& box) {
             fs::create_directory(box / "team");
             write_bytes(box / "team/out", old_csv);
             ASSERT_EQ(chown((box / "team").c_str(), 0, test_user()), 0);
             ASSERT_EQ(chmod((box / "team").c_str(), 02775), 0);
             ASSERT_EQ(chown((box / "team/out").c_str(), test_user() + 1, test_user()), 0);
             ASSERT_EQ(chmod((box / "team/out").c_str(), 0664), 0);
         }},
        {"a folder that cannot be written",
         "locked/out",
         {"locked/out"},
         true,
         [](const Sandbox& box) {
             fs::create_directory(box / "locked");
             write_bytes(box / "locked/out", old_csv);
             ASSERT_EQ(chown((box / "locked/out").c_str(), test_user(), test_user()), 0);
             ASSERT_EQ(chmod((box / "locked").c_str(), 0555), 0);
         }},
        {"a long name",
         long_name,
         {long_name},
         false,
         [](const Sandbox& box) { write_bytes(box / long_name, old_csv); }},
    };
    return setups;
}

// Every name of the output, which must all hold the same bytes; read
// under a lock of the file, as a copy over it of a run just ended, which
// outlives a KILL, holds one until it is done.
std::string output_bytes(const Sandbox& box, const Unreplaceable& u, const std::string& what)
{
    const int fd = open((box / u.names[0]).c_str(), O_RDONLY);
    flock(fd, LOCK_SH);
    const std::string first = read_bytes(box / u.names[0]);
    close(fd);
    for (const std::string& name : u.names)
        EXPECT_EQ(read_bytes(box / name), first) << what << ": " << name;
    return first;
}

// Every file in the sandbox's folders, and in the temporary folder the run
// is given, by its path. ThreadSanitizer's runtime makes a file of its own
// there as a process starts and removes it a moment later, so a KILL at
// that moment leaves it: it is not the program's.
std::vector<std::string> all_files(const Sandbox& box)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(box.dir())) {
        if (under_sanitizer && entry.path().filename().string().starts_with("tsan.rodata."))
            continue;
        files.push_back(fs::relative(entry.path(), box.dir()).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Unreplaceable, FaultsAndInterruptsLeaveTheOldBytesInEveryName)
{
    if (const auto reason = threads_set_for_all())
        GTEST_SKIP() << *reason;
    if (const auto reason = runner_cannot("signals to the program itself"))
        GTEST_SKIP() << *reason;
    std::mt19937 random{std::random_device{}()};
    int interrupted = 0;
    for (const Unreplaceable& u : unreplaceables()) {
        if (u.as_user && geteuid() != 0)
            continue;
        for (const Program& p : programs) {
            const std::string& output = u.output;
            const Unreplaceable& setup = u;
            Sandbox box;
            write_bytes(box / "in.ozw", large_export());
            fs::create_directory(box / "tmp");
            fs::permissions(box / "tmp", fs::perms::all | fs::perms::sticky_bit);
            const auto started = std::chrono::steady_clock::now();
            ASSERT_EQ(box.run(conversion(p, "1", "in.ozw")).status, 0);
            const auto took = std::chrono::steady_clock::now() - started;
            std::string whole = read_bytes(box / p.output);
            fs::remove(box / p.output);
            u.make(box);
            const std::vector<std::string> files = all_files(box);
            for (const char* threads : {"1", "4", "15"}) {
                Start start = conversion(p, threads);
                start.args[1] = output;
                start.as_user = u.as_user;
                start.env.push_back({"TMPDIR", (box / "tmp").string()});
                const std::string what = std::string(u.name) + ", " + p.path + ", " + threads + " threads";
                // A write fault: the file size limit.
                Start faulty = start;
                faulty.file_size = 100000;
                Result r = box.run(faulty);
                EXPECT_EQ(r.status, 1) << what;
                EXPECT_EQ(r.err, "Cannot write output file '" + output + "'" + (p.output[4] == 'c' ? "\r\n" : "\n"))
                    << what;
                EXPECT_EQ(output_bytes(box, setup, what), old_csv) << what << ", a write fault";
                EXPECT_EQ(all_files(box), files) << what << ", a write fault";
                for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
                    for (int moment = 0; moment < 2; ++moment) {
                        const std::string at = what + ", signal " + std::to_string(sig);
                        const Sandbox::Running run = box.begin(start);
                        sleep_within(random, took);
                        kill(static_cast<pid_t>(run.pid), sig);
                        r = box.finish(run);
                        const std::string left = output_bytes(box, setup, at);
                        EXPECT_TRUE(left == old_csv || left == whole) << at << ": " << left.size() << " bytes";
                        if (r.status == 128 + sig)
                            ++interrupted;
                        if (sig != SIGKILL || left == old_csv) {
                            EXPECT_EQ(r.status == 0, left == whole) << at << ": status " << r.status;
                        }
                        // A KILL as the whole output takes its name, between
                        // its name beside the output and the rename, leaves
                        // it whole there, as it leaves a replaced output.
                        std::vector<std::string> now = all_files(box);
                        if (sig == SIGKILL && now.size() == files.size() + 1) {
                            const auto beside = std::find_if(now.begin(), now.end(), [&](const std::string& f) {
                                return f.find(".unfinished-") != std::string::npos;
                            });
                            if (beside != now.end() && left == old_csv &&
                                same_bytes(read_bytes(box / *beside), whole)) {
                                fs::remove(box / *beside);
                                now.erase(beside);
                            }
                        }
                        EXPECT_EQ(now, files) << at;
                        for (const std::string& name : setup.names)
                            write_bytes(box / name, old_csv);
                    }
                }
                r = box.run(start);
                EXPECT_EQ(r.status, 0) << what << ": " << r.err;
                EXPECT_TRUE(same_bytes(output_bytes(box, setup, what), whole)) << what;
                EXPECT_EQ(all_files(box), files) << what;
                for (const std::string& name : setup.names)
                    write_bytes(box / name, old_csv);
            }
        }
    }
    EXPECT_GT(interrupted, 0) << "some signals fell while the runs were going";
}

// Two runs at once into the same output of two names: each run's whole
// output, one after the other, never a mix.
TEST(Unreplaceable, TwoRunsAtOnceNeverMix)
{
    if (const auto reason = threads_set_for_all())
        GTEST_SKIP() << *reason;
    if (const auto reason = runner_cannot("two runs side by side"))
        GTEST_SKIP() << *reason;
    for (const Program& p : programs) {
        Sandbox box;
        write_bytes(box / "in.ozw", large_export());
        write_bytes(box / "other.ozw", generated(output_buffer_size < 4096 ? 3000 : 150000));
        ASSERT_EQ(box.run(conversion(p, "4")).status, 0);
        const std::string first = read_bytes(box / p.output);
        ASSERT_EQ(box.run(conversion(p, "4", "other.ozw")).status, 0);
        const std::string second = read_bytes(box / p.output);
        fs::create_hard_link(box / p.output, box / "link");
        for (int i = 0; i < 10; ++i) {
            const std::string what = std::string(p.path) + ", try " + std::to_string(i);
            const Sandbox::Running a = box.begin(conversion(p, "4"));
            const Sandbox::Running b = box.begin(conversion(p, "4", "other.ozw"));
            const Result ra = box.finish(a), rb = box.finish(b);
            EXPECT_EQ(ra.status, 0) << what << ": " << ra.err;
            EXPECT_EQ(rb.status, 0) << what << ": " << rb.err;
            const std::string left = read_bytes(box / p.output);
            EXPECT_TRUE(left == first || left == second) << what << ": " << left.size() << " bytes";
            EXPECT_EQ(read_bytes(box / "link"), left) << what;
        }
    }
}

}  // namespace

// A calendar in files is one output: an interrupt at any moment leaves
// every file as it was, or all of them whole with status 0; a KILL, which
// nothing holds off, may fall between two of their renames, and then each
// file is its old bytes or its whole new ones.
TEST(Interrupts, ACalendarInFilesIsAllWholeOrAllAsItWas)
{
    if (const auto reason = threads_set_for_all())
        GTEST_SKIP() << *reason;
    if (const auto reason = runner_cannot("signals to the program itself"))
        GTEST_SKIP() << *reason;
    std::mt19937 random{std::random_device{}()};
    for (const char* threads : {"1", "4"}) {
        Sandbox box;
        write_bytes(box / "in.ozw", large_export());
        Start whole_run{.args = {"in.ozw", "whole.ics"},
                        .program = PLOVEX_ICS_PATH,
                        .env = {{"PLOVEX_THREADS", threads}, {"SOURCE_DATE_EPOCH", "0"}}};
        ASSERT_EQ(box.run(whole_run).status, 0);
        Start in_files = whole_run;
        in_files.args = {"--max-size", std::to_string(fs::file_size(box / "whole.ics") / 4), "in.ozw", "cal.ics"};
        const auto started = std::chrono::steady_clock::now();
        const Result first = box.run(in_files);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(first.status, 0) << first.err;
        std::vector<std::string> names;
        for (const std::string& name : files_in(box.dir()))
            if (name.starts_with("cal-"))
                names.push_back(name);
        ASSERT_GE(names.size(), 4u);
        std::vector<std::string> whole;
        for (const std::string& name : names)
            whole.push_back(read_bytes(box / name));
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            for (int moment = 0; moment < 4; ++moment) {
                const std::string what = std::string(threads) + " threads, signal " + std::to_string(sig);
                for (const std::string& name : names)
                    write_bytes(box / name, old_csv);
                const Sandbox::Running run = box.begin(in_files);
                sleep_within(random, took);
                kill(static_cast<pid_t>(run.pid), sig);
                const Result r = box.finish(run);
                std::size_t renewed = 0;
                for (std::size_t i = 0; i < names.size(); ++i) {
                    const std::string left = read_bytes(box / names[i]);
                    EXPECT_TRUE(left == old_csv || left == whole[i]) << what << ": " << names[i];
                    renewed += left == whole[i];
                }
                if (r.status == 0) {
                    EXPECT_EQ(renewed, names.size()) << what << ": ended with 0";
                } else {
                    EXPECT_EQ(r.status, 128 + sig) << what;
                    if (sig != SIGKILL) {
                        EXPECT_EQ(renewed, 0u) << what << ": interrupted before any took its name";
                    }
                }
                std::vector<std::string> files = files_in(box.dir());
                std::erase_if(files, [&](const std::string& name) {
                    return name == "in.ozw" || name == "whole.ics" ||
                           std::find(names.begin(), names.end(), name) != names.end();
                });
                // A KILL between a file's name beside the old and its rename
                // leaves that one whole beside it.
                if (sig == SIGKILL && files.size() == 1 && files[0].find(".unfinished-") != std::string::npos) {
                    fs::remove(box / files[0]);
                    files.clear();
                }
                EXPECT_EQ(files, std::vector<std::string>{}) << what;
            }
        }
    }
}
