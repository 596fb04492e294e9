/*
 * Runs the converter as a separate process in a temporary directory and compares its exit status,
 * output streams and files with a case's expectations. The sandbox makes the directory and removes
 * it again, and its run method forks, redirects the streams to files and reads them back after the
 * child ends.
 */
#include "sandbox.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<std::string> bytes_if_exists(const fs::path& path)
{
    // The link itself is examined, not its target, so a dangling link counts as existing.
    if (!fs::exists(fs::symlink_status(path)))
        return std::nullopt;
    return read_bytes(path);
}

Sandbox::Sandbox()
{
    char pattern[] = "/tmp/plovex-test-XXXXXX";
    base_ = mkdtemp(pattern);
    fs::create_directory(dir());
}

Sandbox::~Sandbox()
{
    std::error_code ec;
    // Removing entries needs write permission on their directory, so the owner's rights are
    // restored first. Errors go to ec because a destructor must not throw.
    fs::permissions(dir(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(base_, ec);
}

Result Sandbox::run(const std::vector<std::string>& args, rlim_t as_limit, const char* argv0) const
{
    const fs::path err = base_ / "stderr", out = base_ / "stdout";
    // The pointers refer to the strings in args, which outlive the call. With a null argv0 the
    // list holds just the terminator, and args is not passed on.
    std::vector<char*> argv;
    if (argv0 != nullptr) {
        argv.push_back(const_cast<char*>(argv0));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leaves through _exit so that it does not flush stdio buffers or run exit
        // handlers copied from the test process.
        if (chdir(dir().c_str()) != 0)
            _exit(127);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open("/dev/null", O_RDONLY), 0);
        // Set after the fork, the limit binds the child and not the tests; 0 means no limit.
        if (as_limit != 0) {
            const rlimit limit{as_limit, as_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        execv(PLOVEX_PATH, argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Result r;
    // A signal is reported as a shell does: signal 9 gives 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.err = read_bytes(err);
    r.out = read_bytes(out);
    return r;
}

void check_run(const RunCase& c)
{
    Sandbox box;
    write_bytes(box / "in.ozw", c.input);
    if (c.old_output)
        write_bytes(box / "out.csv", *c.old_output);

    const Result r = box.run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << "nothing goes to standard output";
    EXPECT_EQ(bytes_if_exists(box / "out.csv"), c.output);
    EXPECT_EQ(read_bytes(box / "in.ozw"), c.input) << "the input is never changed";
}

void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string run_case_name(const testing::TestParamInfo<RunCase>& info)
{
    // Test names may hold just letters, digits and underscores, so "a-b" becomes "a_b". Names that
    // differ in punctuation alone would collide.
    std::string name;
    for (char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}
