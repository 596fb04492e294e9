// Faults made on purpose. In a build with fault injection, the one call
// that the environment names fails as the system would make it fail:
// PLOVEX_FAULT=write:3, the third write. PLOVEX_FAULT=count has the run
// tell, on standard error as it ends, how many calls of each kind it made,
// so that a test can walk every one. The checks stand in the POSIX
// system's calls (posix.cpp, posix_output.cpp), where the sanitizers'
// builds run. In every other build no call fails here, and the checks
// compile to nothing.
#pragma once

#include "fault_injection.h"

#include <cstdint>

enum class SystemCall : std::uint8_t { open, read, write, close, rename, allocate, thread };
inline constexpr int system_calls = 7;

// Counts the call, and says whether it is the one to fail.
bool injected_fault(SystemCall call);

inline bool fail_now(SystemCall call)
{
    if constexpr (fault_injection)
        return injected_fault(call);
    else
        return false;
}
