// The run's output on POSIX systems, and the interrupts that abandon it:
// made as a new file in its folder (unnamed where the system can), or
// staged apart, and put in its place once whole, so that a run that does
// not finish leaves the user's files as they were.
#include "system/system.h"

#include "buffer_sizes.h"
#include "system/faults.h"
#include "system/posix.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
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
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/xattr.h>
#endif

using namespace posix;

namespace {

// The interrupts: the signals that end a process by default and can be
// caught, those a shell, a terminal or a limit sends and those that would
// end the run all the same.
constexpr int interrupts[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
#if defined(SIGPWR)
    SIGPWR,
#endif
};

}  // namespace

sigset_t posix::interrupt_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : interrupts)
        sigaddset(&set, sig);
    return set;
}

namespace {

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

// The run's outputs (system_open_output), the first and those after it,
// where a signal handler finds what to undo; and the one being opened or
// put in its place.
std::atomic<SystemOutput*> first{nullptr};
std::atomic<SystemOutput*> current{nullptr};
static_assert(std::atomic<SystemOutput*>::is_always_lock_free && std::atomic<FileHandle>::is_always_lock_free &&
              std::atomic<const char*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

SystemOutput& output()
{
    return *current.load();
}

// Takes the name of the output's file of the run away, leaving the file
// open without one.
void forget_made(SystemOutput& out)
{
    const InterruptsHeld held;
    if (const char* name = out.made.exchange(nullptr))
        unlinkat(fd_of(out.made_folder.load()), name, 0);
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
void publish_made(SystemOutput& out, int folder, std::string name)
{
    out.made_name = std::move(name);
    out.made_folder.store(folder);
    out.made.store(out.made_name.c_str());
}

// A new file named for what it is in `folder`, published; -1 where none
// can be made.
int make_named(SystemOutput& out, int folder, const std::string& base, mode_t mode)
{
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = unfinished_name(folder, base, tries);
        const InterruptsHeld held;
        const int fd = open_retrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode, folder);
        if (fd >= 0) {
            publish_made(out, folder, std::move(name));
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
int make_file(SystemOutput& out, int folder, const std::string& base, mode_t mode, bool& unnamed)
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
    return make_named(out, folder, base, mode);
}

// The temporary folder: TMPDIR, else /tmp.
const char* temporary_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// A file in the temporary folder for a staged output, without a name; -1
// where none can be made.
int make_temporary_file(SystemOutput& out)
{
    const int folder = open_retrying(temporary_folder(), O_RDONLY | O_DIRECTORY);
    if (folder < 0)
        return -1;
    bool unnamed;
    const int fd = make_file(out, folder, "plovex", 0600, unnamed);
    if (fd >= 0 && !unnamed)
        forget_made(out);
    close(folder);
    return fd;
}

// A file that the whole output is made in before it is written over an
// existing file: in the output's folder, else in the temporary folder.
// It has no name, whichever way it was made.
int make_staging_file(SystemOutput& out)
{
    bool unnamed;
    const int fd = make_file(out, out.folder, out.name, 0600, unnamed);
    if (fd < 0)
        return make_temporary_file(out);
    if (!unnamed)
        forget_made(out);
    return fd;
}

// Moves a staged output that its file system has no more room for to the
// temporary folder, where that is on another: what is written so far is
// copied there, and the file given up. False where it cannot be.
bool stage_elsewhere(SystemOutput& out)
{
    const int from = fd_of(out.file);
    struct stat here, there;
    if (fstat(from, &here) != 0 || stat(temporary_folder(), &there) != 0 || here.st_dev == there.st_dev)
        return false;
    const int to = make_temporary_file(out);
    if (to < 0)
        return false;
    std::vector<char> buf(output_buffer_size);
    bool done = true;
    for (std::uint64_t at = 0; done && at < out.written;) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(out.written - at, buf.size()));
        const ssize_t n = pread(from, buf.data(), step, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        done = n > 0 && write_all(to, buf.data(), static_cast<std::size_t>(n));
        at += n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    if (!done) {
        close(to);
        return false;
    }
    out.file = to;
    close(from);
    return true;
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
// short by another fault leaves it empty: an output cut short is no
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
    if (linkat(fd, "", output().folder, name, AT_EMPTY_PATH) == 0)
        return true;
    return linkat(AT_FDCWD, path_of_descriptor(fd).c_str(), output().folder, name, AT_SYMLINK_FOLLOW) == 0;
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
    if (output().unnamed) {
        // A new output takes its name at once; else a name beside it, which
        // is then renamed over it.
        if (output().existing < 0 && link_name(fd, output().name.c_str()))
            return true;
        if (output().existing < 0 && errno != EEXIST)
            return false;
        for (int tries = 0;; ++tries) {
            std::string beside = unfinished_name(output().folder, output().name, tries);
            if (link_name(fd, beside.c_str())) {
                publish_made(output(), output().folder, std::move(beside));
                break;
            }
            if (errno != EEXIST || tries == 100)
                return false;
        }
    }
    const char* const from = output().made.load();
    if (from == nullptr)
        return false;
    if (!fail_now(SystemCall::rename) && renameat(output().folder, from, output().folder, output().name.c_str()) == 0) {
        output().made.store(nullptr);
        return true;
    }
    if ((errno == EBUSY || errno == EXDEV) && output().existing >= 0) {
        forget_made(output());
        return copy_apart(fd, output().existing, size);
    }
    return false;
}

void close_output_files()
{
    if (output().existing >= 0)
        close(output().existing);
    if (output().folder >= 0)
        close(output().folder);
    output().existing = output().folder = -1;
}

void set_output(SystemOutput& out, int fd, OutputWay way, bool synced = false)
{
    out.file = fd;
    out.way = way;
    out.synced = synced;
}

// Makes the output the run's first, or the next after `after`.
void add_output(SystemOutput& out, SystemOutput* after)
{
    current.store(&out);
    out.next.store(nullptr);
    if (after != nullptr)
        after->next.store(&out);
    else
        first.store(&out);
}

// Closes the output, where some file systems report a failed write, and
// hands its bytes to the disk; a second descriptor, `keep`, holds the new
// file, which may have no name, to be put in its place after.
bool seal_output(SystemOutput& out, int& keep)
{
    const int fd = fd_of(out.file);
    out.file = -1;
    if (out.way == OutputWay::stream) {
        keep = -1;
        return close_checked(fd);
    }
    keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const bool done = keep >= 0 && close_checked(fd);
    if (keep < 0)
        close(fd);
    // The output's bytes are on the disk before it takes the name, so that
    // a power cut leaves the whole file, or none, or the old one. The
    // rename over an old file does not wait for them by itself: a power cut
    // just after it left ext4's old name short.
    return done && (out.way == OutputWay::staged || sync_data(keep));
}

// Puts a sealed output in its place, with the interrupts held.
bool name_output(SystemOutput& out, int keep)
{
    current.store(&out);
    bool done = true;
    if (out.way == OutputWay::staged)
        done = copy_apart(keep, out.existing, out.written);
    else if (out.way != OutputWay::stream)
        done = put_in_place(keep, out.written);
    if (keep >= 0)
        close(keep);
    return done;
}

}  // namespace

bool system_open_output(const char* name, SystemOutput& out, SystemOutput* after)
{
    add_output(out, after);
    // A descriptor named as a file (/dev/fd/3, as a shell's `3>>log` gives
    // it) is written through, appended to if opened so.
    if (const int given = named_descriptor(name); given >= 0) {
        const int fd = fcntl(given, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            return false;
        set_output(out, fd, OutputWay::stream);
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
        set_output(out, fd, OutputWay::stream);
        return true;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A FIFO waits for its reader here; a directory fails.
        const int fd = open_retrying(name, O_WRONLY);
        if (fd < 0)
            return false;
        set_output(out, fd, OutputWay::stream);
        return true;
    }
    const std::string path = linked_file(name);
    const std::size_t slash = path.rfind('/');
    out.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (out.name.empty() || out.name == "." || out.name == "..")
        return false;
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
#if defined(O_PATH)
    out.folder = open_retrying(folder.c_str(), O_PATH | O_DIRECTORY);
#else
    out.folder = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
#endif
    if (out.folder < 0)
        return false;
    if (exists) {
        // Opened, not emptied: it must be one that may be written.
        out.existing = open_retrying(out.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW, 0, out.folder);
        if (out.existing < 0 || fstat(out.existing, &st) != 0 || !S_ISREG(st.st_mode))
            return close_output_files(), false;
        fcntl(out.existing, F_SETFL, fcntl(out.existing, F_GETFL) & ~O_NONBLOCK);
        // It is replaced where its rights can all be kept and it has no
        // other name, which would keep the old bytes.
        int fd = -1;
        if (st.st_nlink == 1)
            fd = make_file(out, out.folder, out.name, 0600, out.unnamed);
        if (fd >= 0 && keep_rights(fd, out.existing, st)) {
            set_output(out, fd, OutputWay::beside, true);
            return true;
        }
        if (fd >= 0) {
            close(fd);
            forget_made(out);
        }
        // Else it is written over, but only once the whole output exists.
        out.unnamed = false;
        fd = make_staging_file(out);
        if (fd < 0)
            return close_output_files(), false;
        set_output(out, fd, OutputWay::staged);
        return true;
    }
    // Made new with the mode any new file gets here.
    const int fd = make_file(out, out.folder, out.name, 0666, out.unnamed);
    if (fd < 0)
        return close_output_files(), false;
    set_output(out, fd, OutputWay::beside, true);
    return true;
}

std::size_t system_outputs_allowed()
{
    // As many descriptors as the system lets the process have, not only
    // the default few; three an output at most, and some for the rest.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 1;
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &files) != 0)
            getrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    // Up to 64 for the rest, but never more than half a small limit.
    const rlim_t rest = std::min<rlim_t>(64, files.rlim_cur / 2);
    return std::max<std::size_t>(1, static_cast<std::size_t>((files.rlim_cur - rest) / 3));
}

bool system_names_a_file(const char* name)
{
    // As system_open_output takes them: the standard output by any name.
    struct stat st, std_out;
    if (named_descriptor(name) >= 0)
        return false;
    if (stat(name, &st) != 0)
        return true;
    return S_ISREG(st.st_mode) && !(fstat(1, &std_out) == 0 && same_inode(st, std_out));
}

bool system_start_output(SystemOutput&)
{
    return true;
}

bool system_finish_output(SystemOutput& out)
{
    // One the run did not open, written through as it was given.
    bool opened = false;
    for (SystemOutput* o = first.load(); o != nullptr; o = o->next.load())
        opened = opened || o == &out;
    if (!opened) {
        const int fd = fd_of(out.file);
        out.file = -1;
        return close_checked(fd);
    }
    // Every one whole and on the disk before any takes its name.
    std::vector<int> keep;
    bool done = true;
    for (SystemOutput* o = first.load(); o != nullptr; o = o->next.load()) {
        keep.push_back(-1);
        done = seal_output(*o, keep.back()) && done;
    }
    const InterruptsHeld held;
    std::size_t i = 0;
    for (SystemOutput* o = first.load(); o != nullptr; o = o->next.load(), ++i) {
        if (done)
            done = name_output(*o, keep[i]);
        else if (keep[i] >= 0)
            close(keep[i]);
    }
    // Undone while the folders that hold the files it named are open.
    if (!done)
        system_abandon_output();
    for (SystemOutput* o = first.load(); o != nullptr; o = o->next.load()) {
        o->named.store(done);
        current.store(o);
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
    for (SystemOutput* out = first.load(); out != nullptr; out = out->next.load())
        if (const char* name = out->made.exchange(nullptr))
            unlinkat(static_cast<int>(out->made_folder.load()), name, 0);
}

namespace {

void on_interrupt(int sig)
{
    const int saved = errno;
    // The output has its name: the run has done its work.
    if (const SystemOutput* out = first.load(); out != nullptr && out->named.load())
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

bool system_write_to(SystemOutput& out, const char* buf, std::size_t size)
{
    errno = 0;
    if (!system_write(out.file, buf, size)) {
        // A staged output whose folder ran out of room goes on in the
        // temporary folder: only its copy over the old file needs room there.
        if ((errno != ENOSPC && errno != EDQUOT) || out.way != OutputWay::staged || !stage_elsewhere(out) ||
            !system_write(out.file, buf, size))
            return false;
    }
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
