// Realistic schedule exports for the benchmark, the same for the same seed.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes `lines` appointments, with CR LF line ends, to `out`.
void generate_export(std::FILE* out, std::uint64_t lines, std::uint64_t seed);
