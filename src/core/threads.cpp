#include "core/threads.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// Below this an export is one part: the threads would cost more than they
// give.
constexpr std::size_t one_part_below = 4 << 20;
// No run takes more threads than this, whatever it is told.
constexpr std::size_t most_threads = 256;

}  // namespace

std::size_t threads_for(std::size_t bytes)
{
    // PLOVEX_THREADS=N, a count of threads, forces that many parts; any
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

void for_parts(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work)
{
    // Each thread every step-th part, from its own first; the caller takes
    // the first share, and those of threads that cannot be had.
    const std::size_t step = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
    struct Share {
        const std::function<void(std::size_t)>* work;
        std::size_t first, step, count;
        SystemThread thread{};
        bool started = false;
        void run() const
        {
            for (std::size_t i = first; i < count; i += step)
                (*work)(i);
        }
    };
    std::vector<Share> shares;
    shares.reserve(step);  // never moved: each started thread holds its own
    for (std::size_t t = 0; t < step; ++t)
        shares.push_back(Share{&work, t, step, count});
    for (std::size_t t = 1; t < step; ++t)
        shares[t].started = system_start_thread(
            shares[t].thread, [](void* s) { static_cast<Share*>(s)->run(); }, &shares[t]);
    for (const Share& s : shares)
        if (!s.started)
            s.run();
    for (Share& s : shares)
        if (s.started)
            system_join_thread(s.thread);
}
