// How work is shared among threads: how many an export takes, and a count
// of tasks done on them. Every task is done whatever the system gives: the
// tasks of a thread that cannot be had are done by the caller.
#pragma once

#include "system/system.h"

#include <cstddef>
#include <functional>

// How many threads work on an export of `bytes` bytes: one below 4 MB,
// where threads cost more than they give, else one for each processor the
// run may use. PLOVEX_THREADS=N forces N; any other value of it is
// ignored. One on a system without threads.
std::size_t threads_for(std::size_t bytes);
// How many parts such an export is read and loaded in: a few for each
// thread, so that one that the system holds back, on a busy machine, holds
// back only a small part of the work; one where there is one thread.
std::size_t parts_for(std::size_t bytes);

// Runs task(i) for each i below `count`, on up to `threads` threads, the
// caller's among them, each taking the next i that none has taken, and
// returns when all are done.
void for_each_task(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task);

// A lock with two conditions, held for the scope of a Held.
class Lock {
public:
    Lock() { system_open_lock(lock_); }
    ~Lock() { system_close_lock(lock_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    class Held {
    public:
        explicit Held(Lock& lock) : lock_(lock) { system_lock(lock_.lock_); }
        ~Held()
        {
            if (held_)
                system_unlock(lock_.lock_);
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        // Waits until `ready` holds, woken by a wake of the condition.
        template <class Ready>
        void wait(int condition, Ready ready)
        {
            while (!ready())
                system_wait(lock_.lock_, condition);
        }
        void unlock()
        {
            system_unlock(lock_.lock_);
            held_ = false;
        }
        void lock()
        {
            system_lock(lock_.lock_);
            held_ = true;
        }

    private:
        Lock& lock_;
        bool held_ = true;
    };
    void wake_all(int condition) { system_wake_all(lock_, condition); }
    void wake_one(int condition) { system_wake_one(lock_, condition); }

private:
    SystemLock lock_;
};
