// Fault injection, in the builds that have it (faults.h): the same on
// every system, since it only counts calls.
#include "system/faults.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* call_names[system_calls] = {"open", "read", "write", "close", "rename", "allocate", "thread"};

struct Injection {
    int call = -1;        // the kind of call to fail, or -1
    std::uint64_t n = 0;  // which of them, from 1
    bool count = false;   // tell the counts as the run ends
    std::atomic<std::uint64_t> made[system_calls]{};

    Injection()
    {
        const char* const spec = std::getenv("PLOVEX_FAULT");
        if (spec == nullptr)
            return;
        const std::string_view s = spec;
        count = s == "count";
        for (int k = 0; k < system_calls; ++k) {
            const std::size_t len = std::strlen(call_names[k]);
            if (s.size() > len + 1 && s.substr(0, len) == call_names[k] && s[len] == ':') {
                call = k;
                n = std::strtoull(spec + len + 1, nullptr, 10);
            }
        }
    }
    // Only where the run returns from main: a run that ends at a fault
    // is not counted.
    ~Injection()
    {
        if (!count)
            return;
        for (int k = 0; k < system_calls; ++k)
            std::fprintf(stderr, "%s %llu\n", call_names[k], static_cast<unsigned long long>(made[k].load()));
    }
};

Injection& injection()
{
    static Injection state;
    return state;
}

}  // namespace

bool injected_fault(SystemCall call)
{
    Injection& state = injection();
    const int k = static_cast<int>(call);
    const std::uint64_t i = ++state.made[k];
    return k == state.call && i == state.n;
}
