// The system calls on POSIX systems. Files are opened with 64-bit offsets
// on every processor (the build sets _FILE_OFFSET_BITS), so that a 32-bit
// process sees the true size of a file of 2 GiB or more.
#include "system/system.h"

#include "buffer_sizes.h"
#include "system/faults.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

int open_retrying(const char* name, int flags, mode_t mode = 0)
{
    if (fail_now(SystemCall::open)) {
        errno = EACCES;
        return -1;
    }
    int fd;
    do
        fd = open(name, flags | O_CLOEXEC, mode);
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
// exist yet: a link's target is replaced, not the link.
std::string linked_file(const char* name)
{
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            break;
        target.resize(static_cast<std::size_t>(n));
        const std::size_t slash = path.rfind('/');
        path = target.front() == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
    return path;
}

// What an interrupt or a fault must undo, kept where a signal handler can
// read it: the path of a file the run made, and a file written in place.
// Each is published once whole, and taken back by whoever undoes it.
std::string made_path;
std::string output_path;  // where a file made beside it goes once whole
std::atomic<const char*> made{nullptr};
std::atomic<int> written_in_place{-1};
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU};

sigset_t interrupt_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : interrupts)
        sigaddset(&set, sig);
    return set;
}

// The interrupts held off while a file is made and published, so that no
// interrupt can come between the two, and in every thread a run starts.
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

// A new file beside `path`, named for what it is, or -1 where none can be
// made there (a folder that cannot be written, a name too long). It is
// published to be removed if the run does not finish.
int make_beside(const std::string& path, mode_t mode)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t seed = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15u;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    seed ^= static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30);
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = path + ".unfinished-";
        std::uint64_t x = seed + static_cast<std::uint64_t>(tries) * 0xD1B54A32D192ED03u;
        for (int i = 0; i < 6; ++i) {
            x ^= x >> 29;
            x *= 0xBF58476D1CE4E5B9u;
            name += letters[x % (sizeof letters - 1)];
        }
        const InterruptsHeld held;
        const int fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            made_path = std::move(name);
            made.store(made_path.c_str());
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Gives a file made beside an existing one that file's mode and owner;
// false where the owner cannot be kept.
bool keep_mode_and_owner(int fd, const struct stat& was)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != was.st_uid || now.st_gid != was.st_gid) && fchown(fd, was.st_uid, was.st_gid) != 0)
        return false;
    // After the owner, which may clear the set-ID bits.
    return fchmod(fd, was.st_mode & 07777) == 0;
}

// Empties the file; safe in a signal handler.
bool empty_file(int fd)
{
    int done;
    while ((done = ftruncate(fd, 0)) != 0 && errno == EINTR) {
    }
    return done == 0;
}

void forget_made()
{
    const InterruptsHeld held;
    if (const char* path = made.exchange(nullptr))
        unlink(path);
}

}  // namespace

bool system_open_output(const char* name, SystemOutput& out)
{
    struct stat st, std_out;
    const bool exists = stat(name, &st) == 0;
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
    output_path = path;
    if (exists) {
        // Opened, not emptied: it may be written, and it is the one written
        // where nothing can be made beside it.
        const int fd = open_retrying(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Another name of the same file would keep the old bytes: it is
        // written in place.
        const int beside = S_ISREG(st.st_mode) && st.st_nlink == 1 ? make_beside(path, 0600) : -1;
        if (beside >= 0 && keep_mode_and_owner(beside, st)) {
            close(fd);
            out = SystemOutput{beside, OutputWay::beside, true};
            return true;
        }
        if (beside >= 0) {
            close(beside);
            forget_made();
        }
        if (S_ISREG(st.st_mode))
            out = SystemOutput{fd, OutputWay::in_place, true};
        else
            out = SystemOutput{fd, OutputWay::stream};
        return true;
    }
    // Made new with the mode any new file gets here.
    int fd = make_beside(path, 0666);
    if (fd >= 0) {
        out = SystemOutput{fd, OutputWay::beside};
        return true;
    }
    const InterruptsHeld held;
    fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0)
        return false;
    made_path = path;
    made.store(made_path.c_str());
    out = SystemOutput{fd, OutputWay::created};
    return true;
}

bool system_start_output(SystemOutput& out)
{
    if (out.way != OutputWay::in_place)
        return true;
    // From here on an interrupt empties it: a part of the output is no
    // output, and the old bytes are gone.
    written_in_place.store(fd_of(out.file));
    return empty_file(fd_of(out.file));
}

bool system_finish_output(SystemOutput& out)
{
    const int fd = fd_of(out.file);
    out.file = -1;
    if (out.way == OutputWay::in_place) {
        // Some file systems report a failed write only at the close; a
        // second descriptor keeps the file reachable to empty it then.
        written_in_place.store(dup(fd));
        if (!close_checked(fd))
            return system_abandon_output(), false;
        if (const int keep = written_in_place.exchange(-1); keep >= 0)
            close(keep);
        return true;
    }
    if (!close_checked(fd))
        return system_abandon_output(), false;
    if (out.way == OutputWay::stream)
        return true;
    const InterruptsHeld held;
    const char* const from = made.load();
    if (from == nullptr)
        return false;
    // The one step that puts the whole output in the old one's place.
    if (out.way == OutputWay::beside && (fail_now(SystemCall::rename) || rename(from, output_path.c_str()) != 0)) {
        system_abandon_output();
        return false;
    }
    made.store(nullptr);
    return true;
}

bool system_restart_output(SystemOutput& out)
{
    out.written = out.sent = 0;
    return !fail_now(SystemCall::write) && lseek(fd_of(out.file), 0, SEEK_SET) == 0 && empty_file(fd_of(out.file));
}

void system_abandon_output()
{
    // Only calls that are safe in a signal handler.
    if (const char* path = made.exchange(nullptr))
        unlink(path);
    if (const int fd = written_in_place.exchange(-1); fd >= 0)
        empty_file(fd);
}

namespace {

void on_interrupt(int sig)
{
    const int saved = errno;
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
    if (out.replaces && out.written - out.sent >= writeback_step) {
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
