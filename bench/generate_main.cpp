// Writes a realistic generated export to standard output, for comparing
// builds on large inputs.
//
//   plovex_generate LINES [SEED]
#include "generate.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s LINES [SEED]\n", argv[0]);
        return 1;
    }
    const std::uint64_t lines = std::strtoull(argv[1], nullptr, 10);
    const std::uint64_t seed = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1996;
    generate_export(stdout, lines, seed);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
