// The hash on AVX-512: a message in each of a vector's eight 64-bit lanes.
// Only this file is compiled for AVX-512, and all its code stays in it, so
// that nothing it holds runs on a processor that lacks it unless the
// program chose it.
#include "kernels/siphash.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace {

static_assert(hash_lanes == 8 && sizeof(const char*) == 8, "a lane holds a message's word and its address");

struct Lanes {
    __m512i v0, v1, v2, v3;
};

inline __m512i all(std::uint64_t x)
{
    return _mm512_set1_epi64(static_cast<long long>(x));
}

inline void round(Lanes& s)
{
    s.v0 = _mm512_add_epi64(s.v0, s.v1);
    s.v1 = _mm512_xor_si512(_mm512_rol_epi64(s.v1, 13), s.v0);
    s.v0 = _mm512_rol_epi64(s.v0, 32);
    s.v2 = _mm512_add_epi64(s.v2, s.v3);
    s.v3 = _mm512_xor_si512(_mm512_rol_epi64(s.v3, 16), s.v2);
    s.v0 = _mm512_add_epi64(s.v0, s.v3);
    s.v3 = _mm512_xor_si512(_mm512_rol_epi64(s.v3, 21), s.v0);
    s.v2 = _mm512_add_epi64(s.v2, s.v1);
    s.v1 = _mm512_xor_si512(_mm512_rol_epi64(s.v1, 17), s.v2);
    s.v2 = _mm512_rol_epi64(s.v2, 32);
}

__m512i xor_all(const Lanes& s)
{
    return _mm512_xor_si512(_mm512_xor_si512(s.v0, s.v1), _mm512_xor_si512(s.v2, s.v3));
}

// Every lane takes each of its message's words in turn; a lane whose
// message has ended keeps its state while the longer ones go on.
void siphash_lanes_with_avx512(const SipState& start, const SipLanes& in, std::size_t count, SipState::Halves* out)
{
    if (count == 0)
        return;
    const auto used = static_cast<__mmask8>((1u << count) - 1);
    const __m512i len = _mm512_maskz_loadu_epi64(used, in.len);
    const __m512i full = _mm512_srli_epi64(len, 3);  // of the message's words, those of 8 bytes
    // The last word's bytes of the message, and the length in its top byte.
    const __m512i low =
        _mm512_sub_epi64(_mm512_sllv_epi64(all(1), _mm512_slli_epi64(_mm512_and_si512(len, all(7)), 3)), all(1));
    const __m512i top = _mm512_slli_epi64(len, 56);
    const __m512i rest = _mm512_maskz_loadu_epi64(used, in.rest);
    const std::uint64_t most = *std::max_element(in.len, in.len + count) / 8;
    Lanes s{all(start.v0), all(start.v1), all(start.v2), all(start.v3)};
    for (std::uint64_t k = 0; k <= most; ++k) {
        const __m512i at = all(k);
        const __mmask8 active = _mm512_mask_cmpge_epu64_mask(used, full, at);
        __m512i w;
        if (k == 0)
            w = _mm512_maskz_loadu_epi64(active, in.first);
        else if (k == 1)
            w = _mm512_maskz_loadu_epi64(active, in.second);
        else
            w = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), active, _mm512_add_epi64(rest, all(8 * (k - 2))),
                                            nullptr, 1);
        const __mmask8 last = _mm512_mask_cmpeq_epu64_mask(active, full, at);
        w = _mm512_mask_or_epi64(w, last, _mm512_and_si512(w, low), top);
        Lanes n = s;
        n.v3 = _mm512_xor_si512(n.v3, w);
        round(n);
        round(n);
        n.v0 = _mm512_xor_si512(n.v0, w);
        s.v0 = _mm512_mask_mov_epi64(s.v0, active, n.v0);
        s.v1 = _mm512_mask_mov_epi64(s.v1, active, n.v1);
        s.v2 = _mm512_mask_mov_epi64(s.v2, active, n.v2);
        s.v3 = _mm512_mask_mov_epi64(s.v3, active, n.v3);
    }
    s.v2 = _mm512_xor_si512(s.v2, all(0xEE));
    for (int i = 0; i < 4; ++i)
        round(s);
    std::uint64_t first[hash_lanes], second[hash_lanes];
    _mm512_storeu_si512(first, xor_all(s));
    s.v1 = _mm512_xor_si512(s.v1, all(0xDD));
    for (int i = 0; i < 4; ++i)
        round(s);
    _mm512_storeu_si512(second, xor_all(s));
    for (std::size_t i = 0; i < count; ++i)
        out[i] = {first[i], second[i]};
}

}  // namespace

extern const HashKernels avx512_hash{"avx512", siphash_lanes_with_avx512};
