// The system calls on POSIX systems. Files are opened with 64-bit offsets
// on every processor (the build sets _FILE_OFFSET_BITS), so that a 32-bit
// process sees the true size of a file of 2 GiB or more.
#include "system/system.h"

#include "buffer_sizes.h"
#include "system/faults.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sched.h>
#include <sys/xattr.h>
#endif

namespace {

int fd_of(FileHandle file)
{
    return static_cast<int>(file);
}

bool same_inode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_retrying(const char* name, int flags, mode_t mode = 0, int folder = AT_FDCWD)
{
    if (fail_now(SystemCall::open)) {
        errno = EACCES;
        return -1;
    }
    int fd;
    do
        fd = openat(folder, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool write_all(int fd, const char* buf, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, buf, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A close that reports an error; one cut short by a signal has closed.
bool close_checked(int fd)
{
    if (fail_now(SystemCall::close)) {
        close(fd);
        return false;
    }
    return close(fd) == 0 || errno == EINTR;
}

// The file a name reaches through its symbolic links, which need not
// exist yet: a link's target is replaced, not the link. Empty where the
// links go round in a loop, or further than the system follows.
std::string linked_file(const char* name)
{
    std::string path = name;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return "";
        target.resize(static_cast<std::size_t>(n));
        const std::size_t slash = path.rfind('/');
        path = target.front() == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
    return "";
}

// The descriptor that a name of the form /dev/fd/N or /proc/self/fd/N
// names, where it is open for writing; else -1, and the name is opened as
// any other.
int named_descriptor(std::string_view name)
{
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 9)
            continue;
        int fd = 0;
        for (const char c : name.substr(prefix.size())) {
            if (c < '0' || c > '9')
                return -1;
            fd = fd * 10 + (c - '0');
        }
        const int mode = fcntl(fd, F_GETFL);
        return mode != -1 && ((mode & O_ACCMODE) == O_WRONLY || (mode & O_ACCMODE) == O_RDWR) ? fd : -1;
    }
    return -1;
}

// The output's state. The folder is held open from the start, so that the
// folder renamed, or its rights changed, while the run writes change
// nothing of where the output goes.
struct Output {
    int folder = -1;
    std::string name;       // the output's name in the folder
    int existing = -1;      // the file there, which is replaced or written over, or -1
    bool unnamed = false;   // the new file has no name until it takes the output's
    std::string made_name;  // a named file of the run's, in made_folder
};
Output output;
// What an interrupt or a fault must undo, kept where a signal handler can
// read it: a file the run named, published once whole and taken back by
// whoever undoes it; and whether the output has its name, after which an
// interrupt ends a run that has done its work.
std::atomic<int> made_folder{-1};
std::atomic<const char*> made{nullptr};
std::atomic<bool> named{false};
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// The interrupts: the signals that end a process by default and can be
// caught, those a shell, a terminal or a limit sends and those that would
// end the run all the same.
constexpr int interrupts[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
#if defined(SIGPWR)
    SIGPWR,
#endif
};

sigset_t interrupt_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : interrupts)
        sigaddset(&set, sig);
    return set;
}

// The interrupts held off while a file is made and published, so that no
// interrupt can come between the two, while the output takes its place,
// and in every thread a run starts.
class InterruptsHeld {
public:
    InterruptsHeld()
    {
        const sigset_t set = interrupt_set();
        pthread_sigmask(SIG_BLOCK, &set, &was_);
    }
    ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &was_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t was_;
};

void forget_made()
{
    const InterruptsHeld held;
    if (const char* name = made.exchange(nullptr))
        unlinkat(made_folder.load(), name, 0);
}

// A name for a file of the run's, `base.unfinished-XXXXXX`, the base cut
// short where the whole would be too long a name for `folder`; each try
// gives another.
std::string unfinished_name(int folder, const std::string& base, int attempt)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static const std::uint64_t seed = [] {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return (static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15u) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
               (static_cast<std::uint64_t>(now.tv_sec) << 30);
    }();
    const std::string_view tail = ".unfinished-";
    const long most = fpathconf(folder, _PC_NAME_MAX);
    const std::size_t longest = most > 0 ? static_cast<std::size_t>(most) : 255;
    std::string name = base.substr(0, longest > tail.size() + 6 ? longest - tail.size() - 6 : 0);
    name += tail;
    std::uint64_t x = seed + static_cast<std::uint64_t>(attempt) * 0xD1B54A32D192ED03u;
    for (int i = 0; i < 6; ++i) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9u;
        name += letters[x % (sizeof letters - 1)];
    }
    return name;
}

// Publishes a file of the run's named in `folder`, to be removed if the
// run does not finish.
void publish_made(int folder, std::string name)
{
    output.made_name = std::move(name);
    made_folder.store(folder);
    made.store(output.made_name.c_str());
}

// A new file named for what it is in `folder`, published; -1 where none
// can be made.
int make_named(int folder, const std::string& base, mode_t mode)
{
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = unfinished_name(folder, base, tries);
        const InterruptsHeld held;
        const int fd = open_retrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode, folder);
        if (fd >= 0) {
            publish_made(folder, std::move(name));
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The name by which the system reaches a descriptor's file, and through
// which an unnamed file is given a name.
std::string path_of_descriptor(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// A new file in `folder` for the whole output: unnamed where the system
// can make one and give it a name later, so that nothing is left however
// the run ends; else named for what it is. -1 where none can be made.
int make_file(int folder, const std::string& base, mode_t mode, bool& unnamed)
{
    unnamed = false;
#if defined(O_TMPFILE)
    const int fd = open_retrying(".", O_TMPFILE | O_RDWR, mode, folder);
    if (fd >= 0) {
        // Named later through /proc; where that cannot be reached, by name.
        struct stat st;
        if (stat(path_of_descriptor(fd).c_str(), &st) == 0) {
            unnamed = true;
            return fd;
        }
        close(fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;  // no right to make a file here, no room
    }
#endif
    return make_named(folder, base, mode);
}

// A file that the whole output is made in before it is written over an
// existing file: in the output's folder, else in the temporary folder.
// It has no name, whichever way it was made.
int make_staging_file()
{
    bool unnamed;
    int fd = make_file(output.folder, output.name, 0600, unnamed);
    if (fd < 0) {
        const char* tmp = std::getenv("TMPDIR");
        const int folder = open_retrying(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", O_RDONLY | O_DIRECTORY);
        if (folder < 0)
            return -1;
        fd = make_file(folder, "plovex", 0600, unnamed);
        if (fd >= 0 && !unnamed)
            forget_made();
        close(folder);
        return fd;
    }
    if (!unnamed)
        forget_made();
    return fd;
}

#if defined(__linux__)
// The names of a file's extended attributes (its ACLs among them), NUL
// after each; empty where the file system keeps none.
bool attribute_names(int fd, std::string& names)
{
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

bool has_name(std::string_view names, std::string_view name)
{
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = names.find('\0', at);
        if (names.substr(at, end - at) == name)
            return true;
        at = end + 1;
    }
    return false;
}

// Gives `to` the extended attributes of `from`, and no others; false where
// any cannot be read or set.
bool keep_attributes(int from, int to)
{
    std::string names, now;
    if (!attribute_names(from, names) || !attribute_names(to, now))
        return false;
    std::string value;
    for (std::size_t at = 0; at < names.size();) {
        const char* const name = names.c_str() + at;
        at += std::strlen(name) + 1;
        ssize_t size;
        for (;;) {
            size = fgetxattr(from, name, nullptr, 0);
            if (size < 0)
                return false;
            value.resize(static_cast<std::size_t>(size));
            size = fgetxattr(from, name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE)
                break;
        }
        if (size < 0 || fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) != 0)
            return false;
    }
    // One the folder gave the new file (a default ACL) that the old lacks.
    for (std::size_t at = 0; at < now.size();) {
        const char* const name = now.c_str() + at;
        at += std::strlen(name) + 1;
        if (!has_name(names, name) && fremovexattr(to, name) != 0)
            return false;
    }
    return true;
}
#else
bool keep_attributes(int, int)
{
    return true;
}
#endif

// Gives a new file the rights of the file it is to replace: its owner,
// extended attributes (ACLs) and mode; false where any cannot be kept.
bool keep_rights(int fd, int existing, const struct stat& was)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != was.st_uid || now.st_gid != was.st_gid) && fchown(fd, was.st_uid, was.st_gid) != 0)
        return false;
    // After the owner, which may clear the set-ID bits.
    return keep_attributes(existing, fd) && fchmod(fd, was.st_mode & 07777) == 0;
}

// Empties the file; safe in a signal handler.
bool empty_file(int fd)
{
    int done;
    while ((done = ftruncate(fd, 0)) != 0 && errno == EINTR) {
    }
    return done == 0;
}

// Hands the file's bytes to the disk; a file system that cannot be asked
// (a pipe's, a special one's) has nothing to hand.
bool sync_data(int fd)
{
    if (fail_now(SystemCall::write))
        return false;
    int done;
    while ((done = fdatasync(fd)) != 0 && errno == EINTR) {
    }
    return done == 0 || errno == EINVAL || errno == EROFS;
}

// One buffer for the copy of a staged output.
char copy_buf[output_buffer_size];

// Writes the whole of `from` (`size` bytes) over `to`, which keeps its
// name, links and rights. The room is taken first, where the file system
// can be asked, so that a disk without it leaves the old bytes; a copy cut
// short by another fault leaves it empty: a part of the output is no
// output. Only calls that are safe after a fork.
bool copy_over(int from, int to, std::uint64_t size)
{
#if defined(__linux__)
    if (size > 0 && fallocate(to, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return false;
#endif
    bool done = true;
    std::uint64_t at = 0;
    while (done && at < size) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, sizeof copy_buf));
        ssize_t n = fail_now(SystemCall::read) ? -1 : pread(from, copy_buf, step, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        done = n > 0 && !fail_now(SystemCall::write);
        for (ssize_t put = 0; done && put < n;) {
            const ssize_t m = pwrite(to, copy_buf + put, static_cast<std::size_t>(n - put), static_cast<off_t>(at));
            if (m < 0 && errno == EINTR)
                continue;
            done = m > 0;
            put += m;
            at += static_cast<std::uint64_t>(m);
        }
    }
    done = done && ftruncate(to, static_cast<off_t>(size)) == 0;
    if (!done)
        empty_file(to);
    return done;
}

// The same under an exclusive lock of `to`, so that two runs never mix their
// bytes, and in a process of its own where one can be had, in a group of its
// own: a KILL of the run, or of its group, then does not cut the copy short.
// The lock is the open file's, so the copy holds it until it ends.
bool copy_apart(int from, int to, std::uint64_t size)
{
    while (flock(to, LOCK_EX) != 0 && errno == EINTR) {
    }
    const pid_t copier = fork();
    if (copier == 0) {
        setpgid(0, 0);
        _exit(copy_over(from, to, size) ? 0 : 1);
    }
    bool done;
    if (copier < 0) {
        done = copy_over(from, to, size);
    } else {
        int status = 0;
        while (waitpid(copier, &status, 0) < 0 && errno == EINTR) {
        }
        done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    flock(to, LOCK_UN);
    return done;
}

// Gives the unnamed file `fd` the name `name` in the output's folder.
bool link_name(int fd, const char* name)
{
    if (fail_now(SystemCall::rename)) {
        errno = EIO;
        return false;
    }
#if defined(O_TMPFILE)
    if (linkat(fd, "", output.folder, name, AT_EMPTY_PATH) == 0)
        return true;
    return linkat(AT_FDCWD, path_of_descriptor(fd).c_str(), output.folder, name, AT_SYMLINK_FOLLOW) == 0;
#else
    (void)fd;
    (void)name;
    errno = EINVAL;
    return false;
#endif
}

// Puts the whole new file `fd` in the output's place by a rename, the
// one step that replaces the old. Where the output is a mount point or
// cannot be renamed over (EBUSY, EXDEV), the new bytes are written over it.
bool put_in_place(int fd, std::uint64_t size)
{
    if (output.unnamed) {
        // A new output takes its name at once; else a name beside it, which
        // is then renamed over it.
        if (output.existing < 0 && link_name(fd, output.name.c_str()))
            return true;
        if (output.existing < 0 && errno != EEXIST)
            return false;
        for (int tries = 0;; ++tries) {
            std::string beside = unfinished_name(output.folder, output.name, tries);
            if (link_name(fd, beside.c_str())) {
                publish_made(output.folder, std::move(beside));
                break;
            }
            if (errno != EEXIST || tries == 100)
                return false;
        }
    }
    const char* const from = made.load();
    if (from == nullptr)
        return false;
    if (!fail_now(SystemCall::rename) && renameat(output.folder, from, output.folder, output.name.c_str()) == 0) {
        made.store(nullptr);
        return true;
    }
    if ((errno == EBUSY || errno == EXDEV) && output.existing >= 0) {
        forget_made();
        return copy_apart(fd, output.existing, size);
    }
    return false;
}

void close_output_files()
{
    if (output.existing >= 0)
        close(output.existing);
    if (output.folder >= 0)
        close(output.folder);
    output.existing = output.folder = -1;
}

}  // namespace

bool system_open_output(const char* name, SystemOutput& out)
{
    // A descriptor named as a file (/dev/fd/3, as a shell's `3>>log` gives
    // it) is written through, appended to if opened so.
    if (const int given = named_descriptor(name); given >= 0) {
        const int fd = fcntl(given, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            return false;
        out = SystemOutput{fd, OutputWay::stream};
        return true;
    }
    struct stat st, std_out;
    const bool exists = stat(name, &st) == 0;
    if (!exists && errno == ELOOP)
        return false;  // links in a loop name no file
    // The standard output, by whatever name reaches it, is written where
    // it stands, appended to if opened so.
    if (exists && fstat(1, &std_out) == 0 && same_inode(st, std_out)) {
        const int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            return false;
        out = SystemOutput{fd, OutputWay::stream};
        return true;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A FIFO waits for its reader here; a directory fails.
        const int fd = open_retrying(name, O_WRONLY);
        if (fd < 0)
            return false;
        out = SystemOutput{fd, OutputWay::stream};
        return true;
    }
    const std::string path = linked_file(name);
    const std::size_t slash = path.rfind('/');
    output.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (output.name.empty() || output.name == "." || output.name == "..")
        return false;
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
#if defined(O_PATH)
    output.folder = open_retrying(folder.c_str(), O_PATH | O_DIRECTORY);
#else
    output.folder = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
#endif
    if (output.folder < 0)
        return false;
    if (exists) {
        // Opened, not emptied: it must be one that may be written.
        output.existing = open_retrying(output.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW, 0, output.folder);
        if (output.existing < 0 || fstat(output.existing, &st) != 0 || !S_ISREG(st.st_mode))
            return close_output_files(), false;
        fcntl(output.existing, F_SETFL, fcntl(output.existing, F_GETFL) & ~O_NONBLOCK);
        // It is replaced where its rights can all be kept and it has no
        // other name, which would keep the old bytes.
        int fd = -1;
        if (st.st_nlink == 1)
            fd = make_file(output.folder, output.name, 0600, output.unnamed);
        if (fd >= 0 && keep_rights(fd, output.existing, st)) {
            out = SystemOutput{fd, OutputWay::beside, true};
            return true;
        }
        if (fd >= 0) {
            close(fd);
            forget_made();
        }
        // Else it is written over, but only once the whole output exists.
        output.unnamed = false;
        fd = make_staging_file();
        if (fd < 0)
            return close_output_files(), false;
        out = SystemOutput{fd, OutputWay::staged};
        return true;
    }
    // Made new with the mode any new file gets here.
    const int fd = make_file(output.folder, output.name, 0666, output.unnamed);
    if (fd < 0)
        return close_output_files(), false;
    out = SystemOutput{fd, OutputWay::beside, true};
    return true;
}

bool system_start_output(SystemOutput&)
{
    return true;
}

bool system_finish_output(SystemOutput& out)
{
    const int fd = fd_of(out.file);
    out.file = -1;
    if (out.way == OutputWay::stream)
        return close_checked(fd);
    // Some file systems report a failed write only at the close; a second
    // descriptor keeps the new file, which may have no name, to be put in
    // place after it.
    const int keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    bool done = keep >= 0 && close_checked(fd);
    if (keep < 0)
        close(fd);
    // A new output's bytes are on the disk before it takes the name, so that
    // a power cut leaves the whole file or none. One that replaces a file
    // needs no wait: ext4 and btrfs write the bytes of a file renamed over
    // another before the rename, and the run has begun to hand them on.
    done = done && (out.way == OutputWay::staged || output.existing >= 0 || sync_data(keep));
#if defined(SYNC_FILE_RANGE_WRITE)
    // The rest is handed on now, not in the rename, which ext4 makes wait
    // for it: the moment between the new file's two names stays short.
    if (done && out.way == OutputWay::beside && output.existing >= 0)
        sync_file_range(keep, static_cast<off_t>(out.sent), 0, SYNC_FILE_RANGE_WRITE);  // only advice
#endif
    {
        const InterruptsHeld held;
        if (done && out.way == OutputWay::staged)
            done = copy_apart(keep, output.existing, out.written);
        else if (done)
            done = put_in_place(keep, out.written);
        if (done)
            named.store(true);
        else
            system_abandon_output();
        if (keep >= 0)
            close(keep);
        close_output_files();
    }
    return done;
}

bool system_restart_output(SystemOutput& out)
{
    out.written = out.sent = 0;
    return !fail_now(SystemCall::write) && lseek(fd_of(out.file), 0, SEEK_SET) == 0 && empty_file(fd_of(out.file));
}

void system_abandon_output()
{
    // Only calls that are safe in a signal handler. A file without a name,
    // and a staged output not yet written over the old, go with the process.
    if (const char* name = made.exchange(nullptr))
        unlinkat(made_folder.load(), name, 0);
}

namespace {

void on_interrupt(int sig)
{
    const int saved = errno;
    // The output has its name: the run has done its work.
    if (named.load())
        _exit(0);
    // Every interrupt is held off until the output is undone: a second
    // one (timeout signals the process and then its group) must not end
    // the process before.
    system_abandon_output();
    // Then ended by this one, as it would have ended it, so that shells
    // and loops see it.
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    sigaction(sig, &by_default, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    errno = saved;
}

void catch_interrupts()
{
    for (int sig : interrupts) {
        struct sigaction was;
        // One that the caller ignores (nohup, a background job) stays so.
        if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)
            continue;
        struct sigaction on {};
        on.sa_handler = on_interrupt;
        on.sa_mask = interrupt_set();
        sigaction(sig, &on, nullptr);
    }
}

}  // namespace

void prepare_process(int&, char**&)
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor: this one.
            if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
                std::_Exit(1);
        }
    }
    // A reader that left, or a file size limit, become write errors.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    catch_interrupts();
#if defined(__GLIBC__)
    // Threads share the one heap: an arena a thread, each reserving 64 MB
    // of address space, would make the memory a run needs under a limit
    // grow with the count of threads.
    mallopt(M_ARENA_MAX, 1);
#endif
}

OpenRead system_open_read(const char* name, FileHandle& file, bool& waits, std::size_t& size)
{
    if (fail_now(SystemCall::open))
        return OpenRead::failed;
    // Opening a FIFO would wait for its writer before it could be checked.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return OpenRead::failed;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return OpenRead::failed;
    }
    // No object can be larger than half the address space.
    static_assert(sizeof(st.st_size) >= 8, "64-bit file offsets");
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > PTRDIFF_MAX) {
        close(fd);
        return OpenRead::too_large;
    }
    waits = S_ISFIFO(st.st_mode);
    size = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
    if (!waits)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file = fd;
    return OpenRead::done;
}

bool system_reopen_read(const char* name, FileHandle& file)
{
    const int fd = open_retrying(name, O_RDONLY);
    struct stat was, now;
    const bool same = fd >= 0 && fstat(fd_of(file), &was) == 0 && fstat(fd, &now) == 0 && same_inode(was, now);
    close(fd_of(file));
    file = fd;
    if (!same && fd >= 0)
        close(fd);
    return same;
}

std::ptrdiff_t system_read(FileHandle file, char* buf, std::size_t size)
{
    if (fail_now(SystemCall::read))
        return -1;
    ssize_t n;
    do
        n = read(fd_of(file), buf, size);
    while (n < 0 && errno == EINTR);
    return n;
}

std::ptrdiff_t system_read_at(FileHandle file, char* buf, std::size_t size, std::uint64_t offset)
{
    if (fail_now(SystemCall::read))
        return -1;
    ssize_t n;
    do
        n = pread(fd_of(file), buf, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n;
}

bool system_reads_at_offsets()
{
    return true;
}

bool system_seek(FileHandle file, std::uint64_t offset)
{
    return !fail_now(SystemCall::read) &&
           lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool system_write(FileHandle file, const char* buf, std::size_t size)
{
    return !fail_now(SystemCall::write) && write_all(fd_of(file), buf, size);
}

bool system_write_to(SystemOutput& out, const char* buf, std::size_t size)
{
    if (!system_write(out.file, buf, size))
        return false;
    out.written += size;
#if defined(SYNC_FILE_RANGE_WRITE)
    // Only started, not waited for: the disk writes while the run goes on.
    if (out.synced && out.written - out.sent >= writeback_step) {
        sync_file_range(fd_of(out.file), static_cast<off_t>(out.sent), static_cast<off_t>(out.written - out.sent),
                        SYNC_FILE_RANGE_WRITE);  // only advice: a refusal changes nothing
        out.sent = out.written;
    }
#endif
    return true;
}

bool system_close(FileHandle file)
{
    return close_checked(fd_of(file));
}

bool system_same_file(FileHandle file, const char* name)
{
    struct stat in, out;
    if (fstat(fd_of(file), &in) != 0 || stat(name, &out) != 0)
        return false;
    return same_inode(in, out) && !S_ISCHR(in.st_mode);
}

void system_write_error(const char* text, std::size_t size)
{
    write_all(2, text, size);  // failing, there is nowhere left to say so
}

const std::string_view system_line_break = "\n";

bool system_write_output(const char* text, std::size_t size)
{
    return system_write(1, text, size);
}

std::size_t system_processors()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

namespace {

std::uintptr_t page_size()
{
    static const auto page = static_cast<std::uintptr_t>(std::max(sysconf(_SC_PAGESIZE), 1L));
    return page;
}

// Up to `size` bytes of a small system file, NUL-terminated; empty where
// there is none.
std::string small_file(const char* name, std::size_t size)
{
    std::string text;
    const int fd = open_retrying(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    text.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, text.data() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    text.resize(got);
    return text;
}

// The size of a transparent huge page, 0 where the system has none.
std::size_t huge_page_size()
{
    static const std::size_t size = [] {
        const std::string text = small_file("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", 32);
        const std::size_t n = std::strtoull(text.c_str(), nullptr, 10);
        return n > page_size() && (n & (n - 1)) == 0 ? n : 0;
    }();
    return size;
}

}  // namespace

std::uint64_t free_in_blocks(std::string_view buddyinfo, std::size_t page, std::size_t block)
{
    // In 64 bits on every processor: a 32-bit process may run where
    // gigabytes are free.
    std::uint64_t free = 0;
    for (std::size_t line = 0; line < buddyinfo.size();) {
        const std::size_t end = std::min(buddyinfo.find('\n', line), buddyinfo.size());
        std::size_t at = buddyinfo.find("zone", line);
        if (at < end) {
            const auto skip = [&](bool blank) {
                while (at < end && (buddyinfo[at] == ' ') == blank)
                    ++at;
            };
            at += 4;
            skip(true);
            skip(false);  // the zone's name
            // Its free blocks of 1, 2, 4 ... pages.
            for (std::uint64_t pages = 1; pages < (std::uint64_t{1} << 40); pages *= 2) {
                skip(true);
                if (at == end || buddyinfo[at] < '0' || buddyinfo[at] > '9')
                    break;
                std::uint64_t count = 0;
                for (; at < end && buddyinfo[at] >= '0' && buddyinfo[at] <= '9'; ++at)
                    count = std::min<std::uint64_t>(count * 10 + static_cast<unsigned>(buddyinfo[at] - '0'), 1u << 30);
                if (pages * page >= block)
                    free += count * pages * page;
            }
        }
        line = end + 1;
    }
    return free;
}

void* allocate_pages(std::size_t size)
{
    if (fail_now(SystemCall::allocate))
        return nullptr;
    // Huge pages make the first touches of a large block several times
    // cheaper. They are asked for only where the system holds free blocks
    // of them for twice the size: where it must first compact its memory
    // to make them (a machine whose memory is full of cached files, most
    // of all while it writes to disk), a run was up to 1.6 times slower.
    const std::size_t huge = huge_page_size();
    if (huge == 0 || size < huge ||
        free_in_blocks(small_file("/proc/buddyinfo", 16 << 10), page_size(), huge) / 2 < size)
        return std::malloc(size);
    const std::size_t whole = (size + huge - 1) / huge * huge;
    void* const block = std::aligned_alloc(huge, whole);
    if (block != nullptr)
        madvise(block, whole, MADV_HUGEPAGE);  // only advice: a refusal changes nothing
    return block;
}

void release_pages(void* block)
{
    std::free(block);
}

void forget_pages(char* begin, char* end)
{
    const std::uintptr_t page = page_size();
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (from < to)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);  // only advice: a refusal changes nothing
}

void touch_pages(char* begin, char* end)
{
#ifdef MADV_POPULATE_WRITE
    const std::uintptr_t page = page_size();
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(begin) / page * page;
    if (from < reinterpret_cast<std::uintptr_t>(end))
        madvise(reinterpret_cast<void*>(from), reinterpret_cast<std::uintptr_t>(end) - from,
                MADV_POPULATE_WRITE);  // only advice: a kernel without it changes nothing
#else
    (void)begin;
    (void)end;
#endif
}

namespace {

struct LockState {
    pthread_mutex_t mutex;
    pthread_cond_t cond[2];
};
static_assert(sizeof(LockState) <= sizeof(SystemLock::state) && alignof(LockState) <= alignof(SystemLock));

LockState& state_of(SystemLock& lock)
{
    return *std::launder(reinterpret_cast<LockState*>(lock.state));
}

pthread_mutex_t run_lock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

bool system_start_thread(SystemThread& thread, void (*run)(void* arg), void* arg)
{
    if (fail_now(SystemCall::thread))
        return false;
    thread.run = run;
    thread.arg = arg;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setstacksize(&attr, thread_stack_size);
    // A thread starts with the interrupts held off, as it inherits them
    // held, so that only the main thread takes one: two handlers at once
    // could end the process while the other still undoes the output.
    const InterruptsHeld held;
    pthread_t id{};
    const bool started = pthread_create(
                             &id, &attr,
                             [](void* t) -> void* {
                                 const SystemThread& self = *static_cast<SystemThread*>(t);
                                 self.run(self.arg);
                                 return nullptr;
                             },
                             &thread) == 0;
    pthread_attr_destroy(&attr);
    static_assert(sizeof(pthread_t) <= sizeof thread.handle);
    if (started)
        std::memcpy(&thread.handle, &id, sizeof id);
    return started;
}

void system_join_thread(SystemThread& thread)
{
    pthread_t id;
    std::memcpy(&id, &thread.handle, sizeof id);
    pthread_join(id, nullptr);
    thread.handle = 0;
}

void system_open_lock(SystemLock& lock)
{
    LockState* const s = new (lock.state) LockState;
    pthread_mutex_init(&s->mutex, nullptr);
    for (pthread_cond_t& c : s->cond)
        pthread_cond_init(&c, nullptr);
}

void system_close_lock(SystemLock& lock)
{
    for (pthread_cond_t& c : state_of(lock).cond)
        pthread_cond_destroy(&c);
    pthread_mutex_destroy(&state_of(lock).mutex);
}

void system_lock(SystemLock& lock)
{
    pthread_mutex_lock(&state_of(lock).mutex);
}

void system_unlock(SystemLock& lock)
{
    pthread_mutex_unlock(&state_of(lock).mutex);
}

void system_wait(SystemLock& lock, int condition)
{
    pthread_cond_wait(&state_of(lock).cond[condition], &state_of(lock).mutex);
}

void system_wake_all(SystemLock& lock, int condition)
{
    pthread_cond_broadcast(&state_of(lock).cond[condition]);
}

void system_wake_one(SystemLock& lock, int condition)
{
    pthread_cond_signal(&state_of(lock).cond[condition]);
}

void system_lock_run()
{
    pthread_mutex_lock(&run_lock);
}

void system_unlock_run()
{
    pthread_mutex_unlock(&run_lock);
}

bool system_report_wanted()
{
    return false;
}

void system_report(const char*, std::size_t)
{
}
