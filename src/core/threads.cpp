#include "core/threads.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// Below this an export is one part: the threads would cost more than they
// give.
constexpr std::size_t one_part_below = 4 << 20;
// No run takes more threads than this, whatever it is told.
constexpr std::size_t most_threads = 256;
constexpr std::size_t parts_per_thread = 4;

}  // namespace

std::size_t threads_for(std::size_t bytes)
{
    if (!system_has_threads())
        return 1;
    // PLOVEX_THREADS=N, a count of threads, forces that many threads; any
    // other value is not ours and is ignored.
    if (const char* forced = std::getenv("PLOVEX_THREADS")) {
        const std::string_view text(forced);
        std::size_t n = 0;
        if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string_view::npos) {
            for (char c : text)
                n = n * 10 + static_cast<std::size_t>(c - '0');
            if (n >= 1)
                return std::min(n, most_threads);
        }
    }
    if (bytes < one_part_below)
        return 1;
    return std::clamp<std::size_t>(system_processors(), 1, most_threads);
}

std::size_t parts_for(std::size_t bytes)
{
    const std::size_t threads = threads_for(bytes);
    return threads == 1 ? 1 : threads * parts_per_thread;
}

void for_each_task(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task)
{
    // Each thread takes the next task that none has taken, so that one the
    // system holds back, on a busy machine, leaves its tasks to the
    // others; the caller is one of them, and does the work of threads that
    // cannot be had.
    const std::size_t workers_count = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
    std::atomic<std::size_t> next{0};
    struct Worker {
        const std::function<void(std::size_t)>* task;
        std::atomic<std::size_t>* next;
        std::size_t count;
        SystemThread thread{};
        bool started = false;
        void run() const
        {
            for (std::size_t i; (i = next->fetch_add(1, std::memory_order_relaxed)) < count;)
                (*task)(i);
        }
    };
    std::vector<Worker> workers;
    workers.reserve(workers_count);  // never moved: each started thread holds its own
    for (std::size_t t = 0; t < workers_count; ++t)
        workers.push_back(Worker{&task, &next, count});
    for (std::size_t t = 1; t < workers_count; ++t)
        workers[t].started = system_start_thread(
            workers[t].thread, [](void* w) { static_cast<Worker*>(w)->run(); }, &workers[t]);
    for (const Worker& w : workers)
        if (!w.started)
            w.run();
    for (Worker& w : workers)
        if (w.started)
            system_join_thread(w.thread);
}
