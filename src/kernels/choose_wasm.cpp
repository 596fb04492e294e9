// The choice of text kernels on WebAssembly: its 128-bit vectors, the
// words kept for the tests to compare with.
#include "kernels/kernels.h"

extern const VectorKernels words_kernels, simd128_kernels;

std::span<const VectorKernels* const> vector_kernel_sets()
{
    static const VectorKernels* const sets[] = {&simd128_kernels, &words_kernels};
    return sets;
}

const VectorKernels* vector_kernels = vector_kernel_sets().front();
