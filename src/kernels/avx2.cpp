// The text kernels on AVX2. Only this file is compiled for AVX2; its
// kernels run only where the processor has it, as the program chooses them
// (choose_x86.cpp).
#include "kernels/kernels.h"

#include <immintrin.h>

#include <algorithm>

namespace {

struct Avx2 {
    static constexpr std::size_t width = 32;
    __m256i v;

    static Avx2 load(const char* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
    void store(char* p) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    std::uint32_t eq(char c) const
    {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))));
    }
    std::uint32_t high() const { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
    std::uint32_t at_most(unsigned char c) const
    {
        const __m256i limit = _mm256_set1_epi8(static_cast<char>(c));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, limit), v)));
    }
    std::uint32_t special() const
    {
        // Below 0x20 as signed bytes: the control bytes and every byte of
        // 0x80 or more.
        const __m256i odd =
            _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7F)));
        const __m256i marks = _mm256_or_si256(
            _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')),
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(';')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(','))));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(odd, marks)));
    }
};

#include "kernels/vector.h"

}  // namespace

extern const VectorKernels avx2_kernels{"avx2",
                                        scan_text_with<Avx2>,
                                        find_escape_or_blank_with<Avx2>,
                                        copy_escaped_with<Avx2>,
                                        put_columns_with<Avx2>,
                                        text_special_mask_with<Avx2>};
