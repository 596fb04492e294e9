// Runs the built program in a directory of its own and reads back what it
// left there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const std::string& bytes);
std::optional<std::string> bytes_if_exists(const fs::path& path);
// The names in a folder, sorted.
std::vector<std::string> files_in(const fs::path& dir);

struct Result {
    int status = -1;  // 128 + the signal that ended the program, if one did
    std::string err;
    std::string out;
};

// How the program is started.
struct Start {
    std::vector<std::string> args{};
    const char* program = PLOVEX_PATH;         // or PLOVEX_ICS_PATH
    const char* argv0 = "plovex";              // null: no arguments at all, not even a name
    std::uint64_t address_space = 0;           // a limit of memory, if not 0
    std::uint64_t file_size = 0;               // a limit, if not 0
    std::uint64_t processes = 0;               // a limit of the user's processes and threads, if not 0
    std::uint64_t open_files = 0;              // a limit of open descriptors, soft and hard, if not 0 (POSIX systems)
    std::optional<std::string> stdin_pipe{};   // standard input from a pipe holding these bytes
    std::optional<std::size_t> stdout_pipe{};  // standard output to a pipe that is read this far, then closed
    std::optional<std::string> stdout_to{};    // standard output appended to this file (in the folder, or a device)
    std::optional<std::string> fd3_to{};       // descriptor 3 appended to this file, in the folder (POSIX systems)
    bool stderr_broken_pipe = false;           // standard error to a pipe nobody reads any more
    // Windows: the run ended as a kill ends it, this many milliseconds after
    // its start, if it runs that long (POSIX tests signal a run they began).
    std::optional<unsigned> killed_after{};
    bool close_stdin = false, close_stdout = false, close_stderr = false;
    // Run as an unprivileged user of this test process's own (test_user),
    // when the tests run as root: no process of another test or suite
    // counts in its limits.
    bool as_user = false;
    // Signals the program starts with ignored, as nohup or a background job
    // starts it; every interrupt else starts at its default, as a shell's
    // foreground command does.
    std::vector<int> ignored{};
    // Environment variables to set, or to unset where there is no value.
    std::vector<std::pair<std::string, std::optional<std::string>>> env{};
};

// A fresh directory for one run; the program runs with it as its working
// directory, and its standard streams go to files beside it.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    fs::path dir() const { return base_ / "work"; }
    fs::path operator/(const std::string& name) const { return dir() / name; }

    // Runs plovex with `args` after the program name "plovex".
    Result run(const std::vector<std::string>& args) const { return run(Start{.args = args}); }
    // A program that has not ended within a few seconds is killed, and its
    // status tells so.
    Result run(const Start& start) const;

    // A program started and not yet waited for (POSIX systems only), so
    // that a test can act while it runs.
    struct Running {
        std::intptr_t pid = -1;
        Start start;
        int out_pipe = -1;          // standard output's read end, if a pipe
        std::intptr_t feeder = -1;  // what writes standard input's pipe
    };
    Running begin(const Start& start) const;
    Result finish(const Running& running) const;

private:
    fs::path base_;
};

// The program a test names, as this run starts it: the build's own, or the
// one the environment names in PLOVEX_UNDER_TEST (for plovex) or
// PLOVEX_ICS_UNDER_TEST (for plovex-ics), so that the same tests can hold
// another build to the same bytes.
std::string program_under_test(const char* program);
// The command that starts a program of another processor or system, as
// words (qemu-user, or node's WASI): PLOVEX_TEST_RUNNER from the
// environment, else the build's own emulator; empty when programs run as
// they are. Each such runner takes "-0 NAME" for the program name.
std::vector<std::string> test_runner();
// Why the runner cannot show what the test looks at, if it cannot.
std::optional<std::string> runner_cannot(const char* what);
// The same where the programs under test are WebAssembly modules run by a
// WASI host (PLOVEX_TEST_SYSTEM=wasi), whose files are not all the system's.
std::optional<std::string> wasi_cannot(const char* what);

// Whether the programs under test write their output in place, as the
// WebAssembly modules do (their hosts hold the files, and the page reads
// the named one as it grows): a write fault then empties an existing
// output, where elsewhere it leaves it as it was.
inline bool writes_in_place()
{
    return wasi_cannot("").has_value();
}

// Whether the test process runs as the copy that CTest starts with
// PLOVEX_THREADS set: a test that sets each run's threads itself is the
// same there, and skips.
inline std::optional<std::string> threads_set_for_all()
{
    if (std::getenv("PLOVEX_THREADS") == nullptr)
        return std::nullopt;
    return "this test sets each run's threads itself";
}

// The user and group id that programs run as with as_user: one that no
// other process has, made of this test process's id.
unsigned test_user();

// The status of a program killed because it hung.
inline constexpr int hung = 128 + 14;

// The system's null device, by the name a command line gives it.
extern const char* const null_device;

// Why a limit on the program's memory cannot be set here, if it cannot.
std::optional<std::string> no_memory_limit();

// Whether the tests run under AddressSanitizer or ThreadSanitizer, where the
// program's address space is not its own to limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool under_sanitizer = true;
#elif defined(__has_feature)
inline constexpr bool under_sanitizer = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool under_sanitizer = false;
#endif

// One run of the program: its command line, in.ozw's bytes, out.csv's
// bytes before and after, and what it says.
struct RunCase {
    std::string name;
    std::vector<std::string> args{};
    std::string input;
    std::optional<std::string> old_output;  // nullopt: no out.csv before the run
    int status;
    std::string err;
    std::optional<std::string> output;  // nullopt: no out.csv after the run
};

// Equal bytes, or where they first differ: outputs can be megabytes long.
testing::AssertionResult same_bytes(const std::optional<std::string>& actual,
                                    const std::optional<std::string>& expected);

// Runs the case in a new sandbox and checks every byte it leaves, that
// nothing goes to standard output and that the input is never changed.
void check_run(const RunCase& c);
void PrintTo(const RunCase& c, std::ostream* os);
std::string run_case_name(const testing::TestParamInfo<RunCase>& info);

// Defined here, not in a source file, so that tables of cases built at
// start-up can use them.
inline const std::string usage =
    "PLOVEX version 1.0 by Velmot\r\nBased on code by Quelsar\r\n\r\nUsage: plovex <.ozw file> <.csv file> \r\n";
// The example line, CR LF, and what it converts to.
inline const std::string example = "19960527,\"9:30\",\"10:00\",\"9:15\",\"Team meeting @Room12\",\"Y\"\r\n";
inline const std::string example_csv =
    "\"19960527\",\"0930\",\"1000\",\"1\",\"0915\",\"Team meeting @Room12\",\"Team meeting @Room12\","
    "\"Room12\",\"19960527\",\"0\",\"0\"\r\n";
