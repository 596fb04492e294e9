// The text kernels on SSE2, which every x86-64 processor has.
#include "kernels/kernels.h"

#include <emmintrin.h>

namespace {

struct Sse2 {
    static constexpr std::size_t width = 16;
    __m128i v;

    static Sse2 load(const char* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
    void store(char* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    std::uint32_t eq(char c) const
    {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    }
    std::uint32_t high() const { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
    std::uint32_t at_most(unsigned char c) const
    {
        const __m128i limit = _mm_set1_epi8(static_cast<char>(c));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
    }
    std::uint32_t special() const
    {
        // Below 0x20 as signed bytes: the control bytes and every byte of
        // 0x80 or more.
        const __m128i odd =
            _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
        const __m128i marks =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')), _mm_cmpeq_epi8(v, _mm_set1_epi8(','))));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(odd, marks)));
    }
};

#include "kernels/vector.h"

}  // namespace

extern const VectorKernels sse2_kernels{"sse2",
                                        scan_text_with<Sse2>,
                                        find_escape_or_blank_with<Sse2>,
                                        copy_escaped_with<Sse2>,
                                        put_columns_with<Sse2>,
                                        text_special_mask_with<Sse2>};
