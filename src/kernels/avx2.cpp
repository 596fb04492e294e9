// The text kernels and the hash on AVX2. Only this file is compiled for
// AVX2, and all its code stays in it, so that nothing it holds runs on a processor that
// lacks AVX2 unless the program chose it.
#include "kernels/kernels.h"
#include "kernels/siphash.h"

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

// The hash: a message in each 64-bit lane, eight in two vectors of four,
// which the processor works on side by side.
static_assert(hash_lanes == 8 && sizeof(const char*) == 8, "a lane holds a message's word and its address");

struct Lanes {
    __m256i v0, v1, v2, v3;
};

__m256i all(std::uint64_t x)
{
    return _mm256_set1_epi64x(static_cast<long long>(x));
}

template <int bits>
__m256i rotl(__m256i x)
{
    if constexpr (bits == 32)
        return _mm256_shuffle_epi32(x, 0xB1);
    else if constexpr (bits == 16)
        return _mm256_shuffle_epi8(x, _mm256_setr_epi8(6, 7, 0, 1, 2, 3, 4, 5, 14, 15, 8, 9, 10, 11, 12, 13, 6, 7, 0, 1,
                                                       2, 3, 4, 5, 14, 15, 8, 9, 10, 11, 12, 13));
    else
        return _mm256_or_si256(_mm256_slli_epi64(x, bits), _mm256_srli_epi64(x, 64 - bits));
}

void round(Lanes& s)
{
    s.v0 = _mm256_add_epi64(s.v0, s.v1);
    s.v1 = _mm256_xor_si256(rotl<13>(s.v1), s.v0);
    s.v0 = rotl<32>(s.v0);
    s.v2 = _mm256_add_epi64(s.v2, s.v3);
    s.v3 = _mm256_xor_si256(rotl<16>(s.v3), s.v2);
    s.v0 = _mm256_add_epi64(s.v0, s.v3);
    s.v3 = _mm256_xor_si256(rotl<21>(s.v3), s.v0);
    s.v2 = _mm256_add_epi64(s.v2, s.v1);
    s.v1 = _mm256_xor_si256(rotl<17>(s.v1), s.v2);
    s.v2 = rotl<32>(s.v2);
}

__m256i xor_all(const Lanes& s)
{
    return _mm256_xor_si256(_mm256_xor_si256(s.v0, s.v1), _mm256_xor_si256(s.v2, s.v3));
}

Lanes choose(const Lanes& old, const Lanes& now, __m256i mask)
{
    return {_mm256_blendv_epi8(old.v0, now.v0, mask), _mm256_blendv_epi8(old.v1, now.v1, mask),
            _mm256_blendv_epi8(old.v2, now.v2, mask), _mm256_blendv_epi8(old.v3, now.v3, mask)};
}

// Every lane takes each of its message's words in turn; a lane whose
// message has ended, or that holds none, keeps its state while the longer
// ones go on.
void siphash_lanes_with_avx2(const SipState& start, const SipLanes& in, std::size_t count, SipState::Halves* out)
{
    if (count == 0)
        return;
    // Of each message's words, the number of those of 8 bytes; -1 in a
    // lane that holds none.
    alignas(32) long long full_of[hash_lanes];
    for (std::size_t i = 0; i < hash_lanes; ++i)
        full_of[i] = i < count ? static_cast<long long>(in.len[i] / 8) : -1;
    const std::uint64_t most = *std::max_element(in.len, in.len + count) / 8;
    Lanes s[2];
    __m256i full[2], low[2], top[2], rest[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i len = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.len + 4 * h));
        full[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(full_of + 4 * h));
        // The last word's bytes of the message, and the length in its top byte.
        low[h] =
            _mm256_sub_epi64(_mm256_sllv_epi64(all(1), _mm256_slli_epi64(_mm256_and_si256(len, all(7)), 3)), all(1));
        top[h] = _mm256_slli_epi64(len, 56);
        rest[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.rest + 4 * h));
        s[h] = {all(start.v0), all(start.v1), all(start.v2), all(start.v3)};
    }
    for (std::uint64_t k = 0; k <= most; ++k) {
        for (int h = 0; h < 2; ++h) {
            const __m256i at = all(k);
            const __m256i active = _mm256_cmpgt_epi64(_mm256_add_epi64(full[h], all(1)), at);
            const auto* const words = reinterpret_cast<const long long*>(k == 0 ? in.first : in.second);
            __m256i w = k < 2 ? _mm256_maskload_epi64(words + 4 * h, active)
                              : _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), nullptr,
                                                            _mm256_add_epi64(rest[h], all(8 * (k - 2))), active, 1);
            const __m256i last = _mm256_cmpeq_epi64(full[h], at);
            w = _mm256_blendv_epi8(w, _mm256_or_si256(_mm256_and_si256(w, low[h]), top[h]), last);
            Lanes n = s[h];
            n.v3 = _mm256_xor_si256(n.v3, w);
            round(n);
            round(n);
            n.v0 = _mm256_xor_si256(n.v0, w);
            s[h] = choose(s[h], n, active);
        }
    }
    alignas(32) std::uint64_t first[hash_lanes], second[hash_lanes];
    for (int h = 0; h < 2; ++h) {
        s[h].v2 = _mm256_xor_si256(s[h].v2, all(0xEE));
        for (int i = 0; i < 4; ++i)
            round(s[h]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(first + 4 * h), xor_all(s[h]));
        s[h].v1 = _mm256_xor_si256(s[h].v1, all(0xDD));
        for (int i = 0; i < 4; ++i)
            round(s[h]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(second + 4 * h), xor_all(s[h]));
    }
    for (std::size_t i = 0; i < count; ++i)
        out[i] = {first[i], second[i]};
}

}  // namespace

extern const VectorKernels avx2_kernels{"avx2",
                                        scan_text_with<Avx2>,
                                        find_escape_or_blank_with<Avx2>,
                                        copy_escaped_with<Avx2>,
                                        put_columns_with<Avx2>,
                                        text_special_mask_with<Avx2>};

extern const HashKernels avx2_hash{"avx2", siphash_lanes_with_avx2};
