// The choice of text kernels on x86-64: AVX2 where the processor and the
// system support it, else SSE2.
#include "kernels/kernels.h"

extern const VectorKernels words_kernels, sse2_kernels, avx2_kernels;

std::span<const VectorKernels* const> vector_kernel_sets()
{
    static const VectorKernels* sets[3];
    static const std::size_t count = [] {
        std::size_t n = 0;
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2"))
            sets[n++] = &avx2_kernels;
        sets[n++] = &sse2_kernels;
        sets[n++] = &words_kernels;
        return n;
    }();
    return {sets, count};
}

const VectorKernels* vector_kernels = vector_kernel_sets().front();
