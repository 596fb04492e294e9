// The choice of kernels on x86-64: for texts AVX2 where the processor and
// the system support it, else SSE2; for the hash AVX-512, else AVX2, else
// words.
#include "kernels/kernels.h"
#include "kernels/siphash.h"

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

extern const HashKernels words_hash, avx2_hash, avx512_hash;

std::span<const HashKernels* const> hash_kernel_sets()
{
    static const HashKernels* sets[3];
    static const std::size_t count = [] {
        std::size_t n = 0;
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f"))
            sets[n++] = &avx512_hash;
        if (__builtin_cpu_supports("avx2"))
            sets[n++] = &avx2_hash;
        sets[n++] = &words_hash;
        return n;
    }();
    return {sets, count};
}

const HashKernels* hash_kernels = hash_kernel_sets().front();
