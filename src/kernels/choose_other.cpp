// The choice of text kernels on processors with no vector set of their
// own here: plain 64-bit words.
#include "kernels/kernels.h"
#include "kernels/siphash.h"

extern const VectorKernels words_kernels;

std::span<const VectorKernels* const> vector_kernel_sets()
{
    static const VectorKernels* const sets[] = {&words_kernels};
    return sets;
}

const VectorKernels* vector_kernels = vector_kernel_sets().front();

extern const HashKernels words_hash;

std::span<const HashKernels* const> hash_kernel_sets()
{
    static const HashKernels* const sets[] = {&words_hash};
    return sets;
}

const HashKernels* hash_kernels = hash_kernel_sets().front();
