// The system calls on POSIX systems but the output's: reading, writing,
// memory, threads and locks; the output and the interrupts that abandon it
// are in posix_output.cpp. Files are opened with 64-bit offsets on every
// processor (the build sets _FILE_OFFSET_BITS), so that a 32-bit process
// sees the true size of a file of 2 GiB or more.
#include "system/system.h"

#include "buffer_sizes.h"
#include "system/faults.h"
#include "system/posix.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#if defined(__linux__)
#include <sched.h>
#endif

using namespace posix;

namespace posix {

int open_retrying(const char* name, int flags, mode_t mode, int folder)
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

bool close_checked(int fd)
{
    if (fail_now(SystemCall::close)) {
        close(fd);
        return false;
    }
    return close(fd) == 0 || errno == EINTR;
}

}  // namespace posix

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

bool system_has_threads()
{
    return true;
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

void system_report(std::string_view, std::string_view)
{
}
