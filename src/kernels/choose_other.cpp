// The choice of text kernels on processors with no vector set of their
// own here: plain 64-bit words.
#include "kernels/kernels.h"

extern const VectorKernels words_kernels;

std::span<const VectorKernels* const> vector_kernel_sets()
{
    static const VectorKernels* const sets[] = {&words_kernels};
    return sets;
}

const VectorKernels* vector_kernels = vector_kernel_sets().front();
