// The POSIX half of the test sandbox: the program started by fork and
// exec, its standard streams on files or pipes, its limits set by setrlimit.
#include "support/sandbox.h"

#include "support/support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

const char* const null_device = "/dev/null";

std::FILE* temp_stream()
{
    return std::tmpfile();
}

FileHandle handle_of(std::FILE* file)
{
    return dup(fileno(file));
}

FileHandle unwritable_handle()
{
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

std::string stderr_of(const std::function<void()>& f)
{
    std::FILE* file = temp_stream();
    if (file == nullptr)
        throw std::runtime_error("no temporary file");
    const int saved = dup(2);
    dup2(fileno(file), 2);
    f();
    dup2(saved, 2);
    close(saved);
    std::string bytes = file_bytes(file);
    std::fclose(file);
    return bytes;
}

void set_environment(const char* name, const char* value)
{
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

std::optional<std::string> no_memory_limit()
{
    if (under_sanitizer)
        return "address-space limits do not apply under the sanitizers";
    return runner_cannot("a limit of memory: it takes the address space for itself");
}

namespace {

// Feeds `bytes` to a pipe's write end from a child of its own, so that a
// program that never reads them cannot block the test.
pid_t feed(int fd, const std::string& bytes)
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (int other = 3; other < 64; ++other)
            if (other != fd)
                close(other);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    return pid;
}

// The environment a program starts with: this process's, with `changes`.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    for (const auto& change : changes) {
        const std::string set = change.first + "=";
        std::erase_if(env, [&](const std::string& v) { return v.starts_with(set); });
        if (change.second)
            env.push_back(set + *change.second);
    }
    return env;
}

// Where the command `name` is found, as execvp finds it.
std::string command_path(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* const path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return name;
        dirs.remove_prefix(colon + 1);
    }
}

}  // namespace

unsigned test_user()
{
    // Past the ids that systems give their users, and one for each process.
    static const unsigned id = 3000000u + static_cast<unsigned>(getpid());
    return id;
}

Result Sandbox::run(const Start& start) const
{
    if (start.killed_after)
        throw std::logic_error("on POSIX systems a test signals a run it began");
    return finish(begin(start));
}

Sandbox::Running Sandbox::begin(const Start& start) const
{
    const fs::path err = base_ / "stderr", out = base_ / "stdout";
    std::string program = program_under_test(start.program);
    if (start.as_user && geteuid() == 0) {
        fs::permissions(base_, fs::perms::all);
        fs::permissions(dir(), fs::perms::all);
        for (const auto& entry : fs::directory_iterator(dir()))
            if (chown(entry.path().c_str(), test_user(), test_user()) != 0)
                throw std::runtime_error("chown");
        // The build may lie in a folder that only its owner can enter.
        const fs::path copy = base_ / fs::path(program).filename();
        fs::copy_file(program, copy, fs::copy_options::skip_existing);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        program = copy.string();
    }
    // A program of another processor or system starts through its runner,
    // which passes the program name on.
    std::vector<std::string> words = test_runner();
    if (!words.empty()) {
        if (start.argv0 == nullptr)
            throw std::runtime_error("a runner always passes a program name");
        words.insert(words.end(), {"-0", start.argv0});
    }
    words.push_back(program);
    const std::string path = command_path(words.front());
    std::vector<char*> argv;
    if (start.argv0 != nullptr) {
        for (std::size_t i = 0; i + 1 < words.size(); ++i)
            argv.push_back(words[i].data());
        argv.push_back(words.size() == 1 ? const_cast<char*>(start.argv0) : words.back().data());
        for (const std::string& a : start.args)
            argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (start.stdin_pipe && pipe(in_pipe) != 0)
        throw std::runtime_error("pipe");
    if (start.stdout_pipe && pipe(out_pipe) != 0)
        throw std::runtime_error("pipe");
    if (start.stderr_broken_pipe && pipe(err_pipe) != 0)
        throw std::runtime_error("pipe");
    if (err_pipe[0] >= 0)
        close(err_pipe[0]);

    // The child runs only calls that are safe after a fork of a process
    // with threads (a test may have one running): whatever allocates is
    // made before it.
    const std::string work = dir().string();
    std::vector<std::string> env = environment_with(start.env);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const unsigned user = test_user();
    const pid_t pid = fork();
    if (pid == 0) {
        // Survives the exec: a program that hangs is killed. A sanitized
        // program runs many times slower, and a crowded machine slower still.
        alarm(under_sanitizer ? 60 : 20);
        if (chdir(work.c_str()) != 0)
            _exit(127);
        dup2(err_pipe[1] >= 0 ? err_pipe[1] : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        if (start.stdout_to)
            dup2(open(start.stdout_to->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), 1);
        else
            dup2(out_pipe[1] >= 0 ? out_pipe[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(in_pipe[0] >= 0 ? in_pipe[0] : open("/dev/null", O_RDONLY), 0);
        for (int fd = 3; fd < 64; ++fd)
            close(fd);
        if (start.fd3_to && open(start.fd3_to->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644) != 3)
            _exit(127);
        if (start.close_stdin)
            close(0);
        if (start.close_stdout)
            close(1);
        if (start.close_stderr)
            close(2);
        if (start.address_space != 0) {
            const rlimit limit{static_cast<rlim_t>(start.address_space), static_cast<rlim_t>(start.address_space)};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (start.file_size != 0) {
            const rlimit limit{static_cast<rlim_t>(start.file_size), static_cast<rlim_t>(start.file_size)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (start.open_files != 0) {
            const rlimit limit{static_cast<rlim_t>(start.open_files), static_cast<rlim_t>(start.open_files)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (start.processes != 0) {
            const rlimit limit{static_cast<rlim_t>(start.processes), static_cast<rlim_t>(start.processes)};
            setrlimit(RLIMIT_NPROC, &limit);
        }
        if (start.as_user && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
            _exit(127);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU})
            signal(sig, SIG_DFL);
        for (int sig : start.ignored)
            signal(sig, SIG_IGN);
        // No core file of a program that a test ends with QUIT or XCPU.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]})
        if (fd >= 0)
            close(fd);
    Running running{pid, start, out_pipe[0], -1};
    if (in_pipe[1] >= 0) {
        running.feeder = feed(in_pipe[1], *start.stdin_pipe);
        close(in_pipe[1]);
    }
    return running;
}

Result Sandbox::finish(const Running& running) const
{
    const Start& start = running.start;
    Result r;
    if (running.out_pipe >= 0) {
        char buf[4096];
        while (r.out.size() < *start.stdout_pipe) {
            const ssize_t n = read(running.out_pipe, buf, std::min(sizeof buf, *start.stdout_pipe - r.out.size()));
            if (n <= 0)
                break;
            r.out.append(buf, static_cast<std::size_t>(n));
        }
        close(running.out_pipe);
    }
    int wstatus = 0;
    waitpid(static_cast<pid_t>(running.pid), &wstatus, 0);
    if (running.feeder > 0)
        waitpid(static_cast<pid_t>(running.feeder), nullptr, 0);  // its reader is gone: it ends
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.err = start.stderr_broken_pipe ? "" : read_bytes(base_ / "stderr");
    if (!start.stdout_pipe && !start.stdout_to)
        r.out = read_bytes(base_ / "stdout");
    return r;
}
