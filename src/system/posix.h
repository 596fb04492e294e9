// What the two POSIX files share: the system calls as the run makes them
// (retried after a signal, failed on purpose in the fault builds), and the
// interrupts held off while a thread starts or the output takes its place.
#pragma once

#include "system/system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstddef>

namespace posix {

inline int fd_of(FileHandle file)
{
    return static_cast<int>(file);
}

inline bool same_inode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_retrying(const char* name, int flags, mode_t mode = 0, int folder = AT_FDCWD);
bool write_all(int fd, const char* buf, std::size_t size);
// A close that reports an error; one cut short by a signal has closed.
bool close_checked(int fd);

// The signals the run catches as interrupts (posix_output.cpp).
sigset_t interrupt_set();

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

}  // namespace posix
