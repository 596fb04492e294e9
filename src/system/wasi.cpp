// The system calls on WASI (preview 1), as node and the web page's own
// layer serve them: files in the folders the host grants, no signals, no
// FIFOs, no second descriptor of a file.
#include "system/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int fd_of(FileHandle file)
{
    return static_cast<int>(file);
}

}  // namespace

void prepare_process(int&, char**&)
{
    // The host holds the standard streams and has no signals to ignore.
}

OpenRead system_open_read(const char* name, FileHandle& file, bool& waits, std::size_t& size)
{
    const int fd = open(name, O_RDONLY);
    if (fd < 0)
        return OpenRead::failed;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return OpenRead::failed;
    }
    // No object can be larger than half the address space.
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > PTRDIFF_MAX) {
        close(fd);
        return OpenRead::too_large;
    }
    waits = false;
    size = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
    file = fd;
    return OpenRead::done;
}

bool system_reopen_read(const char*, FileHandle&)
{
    return true;  // nothing opened here waits
}

namespace {

// The run's outputs (system_open_output), the first and those after it:
// what a fault must undo, a file the run made or one written in place
// (`existing`, once writing starts).
SystemOutput* first = nullptr;

}  // namespace

// Written in place: the hosts hold the files (the page streams the named
// one as it grows) and not every host can rename one.
bool system_open_output(const char* name, SystemOutput& out, SystemOutput* after)
{
    out.next = nullptr;
    if (after != nullptr)
        after->next = &out;
    else
        first = &out;
    out.name = name;
    struct stat st;
    if (stat(name, &st) == 0) {
        const int fd = open(name, O_WRONLY);
        if (fd < 0)
            return false;
        const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        out.file = fd;
        out.way = regular ? OutputWay::in_place : OutputWay::stream;
        return true;
    }
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0)
        return false;
    out.made = out.name.c_str();
    out.file = fd;
    out.way = OutputWay::created;
    return true;
}

std::size_t system_outputs_allowed()
{
    return SIZE_MAX;  // the host's to limit
}

bool system_names_a_file(const char* name)
{
    struct stat st;
    return stat(name, &st) != 0 || S_ISREG(st.st_mode);
}

bool system_start_output(SystemOutput& out)
{
    if (out.way != OutputWay::in_place)
        return true;
    out.existing = out.file;
    return ftruncate(fd_of(out.file), 0) == 0;
}

bool system_finish_output(SystemOutput& out)
{
    // The hosts write through at each write and report a fault there. With
    // no second descriptor to be had, a file whose close fails is emptied
    // or removed by its name alone.
    bool opened = false;
    for (SystemOutput* o = first; o != nullptr; o = o->next)
        opened = opened || o == &out;
    bool closed = true;
    for (SystemOutput* o = opened ? first : &out; o != nullptr; o = opened ? o->next.load() : nullptr) {
        if (close(fd_of(o->file)) != 0) {
            closed = false;
            if (o->way == OutputWay::in_place)
                truncate(o->name.c_str(), 0);
        }
        o->file = -1;
    }
    if (!closed) {
        system_abandon_output();
        return false;
    }
    for (SystemOutput* o = first; opened && o != nullptr; o = o->next) {
        o->existing = -1;
        o->made = nullptr;
    }
    return true;
}

bool system_restart_output(SystemOutput& out)
{
    out.written = 0;
    return lseek(fd_of(out.file), 0, SEEK_SET) == 0 && ftruncate(fd_of(out.file), 0) == 0;
}

void system_abandon_output()
{
    for (SystemOutput* out = first; out != nullptr; out = out->next) {
        if (const char* made = out->made.exchange(nullptr))
            unlink(made);
        if (out->existing >= 0)
            ftruncate(fd_of(out->existing), 0);
        out->existing = -1;
    }
}

std::ptrdiff_t system_read(FileHandle file, char* buf, std::size_t size)
{
    return read(fd_of(file), buf, size);
}

std::ptrdiff_t system_read_at(FileHandle file, char* buf, std::size_t size, std::uint64_t offset)
{
    return pread(fd_of(file), buf, size, static_cast<off_t>(offset));
}

bool system_reads_at_offsets()
{
    return false;
}

bool system_seek(FileHandle file, std::uint64_t offset)
{
    return lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool system_write(FileHandle file, const char* buf, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd_of(file), buf + done, size - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The host writes the file out in its own time.
bool system_write_to(SystemOutput& out, const char* buf, std::size_t size)
{
    if (!system_write(out.file, buf, size))
        return false;
    out.written += size;
    return true;
}

bool system_close(FileHandle file)
{
    return close(fd_of(file)) == 0;
}

bool system_same_file(FileHandle file, const char* name)
{
    struct stat in, out;
    if (fstat(fd_of(file), &in) != 0 || stat(name, &out) != 0)
        return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino && !S_ISCHR(in.st_mode);
}

void system_write_error(const char* text, std::size_t size)
{
    system_write(2, text, size);  // failing, there is nowhere left to say so
}

const std::string_view system_line_break = "\n";

bool system_write_output(const char* text, std::size_t size)
{
    return system_write(1, text, size);
}

bool system_has_threads()
{
    return false;
}

std::size_t system_processors()
{
    return 1;  // no threads
}

void* allocate_pages(std::size_t size)
{
    // Linear memory only grows: blocks aligned to pages would waste it.
    return std::malloc(size);
}

void release_pages(void* block)
{
    std::free(block);
}

void forget_pages(char*, char*)
{
    // Linear memory is never given back.
}

// No threads: every task is done by the one there is, so that the
// lock is never waited for.
bool system_start_thread(SystemThread&, void (*)(void*), void*)
{
    return false;
}

void system_join_thread(SystemThread&)
{
}

void system_open_lock(SystemLock&)
{
}

void system_close_lock(SystemLock&)
{
}

void system_lock(SystemLock&)
{
}

void system_unlock(SystemLock&)
{
}

void system_wait(SystemLock&, int)
{
}

void system_wake_all(SystemLock&, int)
{
}

void system_wake_one(SystemLock&, int)
{
}

void system_lock_run()
{
}

void system_unlock_run()
{
}

bool system_report_wanted()
{
    const char* name = std::getenv("PLOVEX_REPORT");
    return name != nullptr && *name != '\0';
}

void system_report(std::string_view first, std::string_view second)
{
    const int fd = open(std::getenv("PLOVEX_REPORT"), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return;
    // Only facts: a short write leaves fewer.
    if (system_write(fd, first.data(), first.size()))
        system_write(fd, second.data(), second.size());
    close(fd);
}
