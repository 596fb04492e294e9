// SipHash-2-4 with its 128-bit output: its state and rounds, and the
// kernels that hash several messages at once, built for each instruction
// set with 64-bit vector lanes (avx2.cpp, avx512.cpp) and in plain words
// for any processor (words.cpp); the set to use is chosen when the program
// starts (choose_*.cpp).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

// The hash's state, for a caller that makes the message's words itself:
// each full word of 8 bytes (little-endian) goes to compress, then the last
// 0-7 bytes with the message's length in the top byte; finish gives the
// two halves of the hash.
struct SipState {
    std::uint64_t v0, v1, v2, v3;

    constexpr explicit SipState(const std::array<std::uint8_t, 16>& key)
    {
        std::uint64_t k0 = 0, k1 = 0;
        for (int b = 7; b >= 0; --b) {
            k0 = k0 << 8 | key[b];
            k1 = k1 << 8 | key[8 + b];
        }
        v0 = k0 ^ 0x736F6D6570736575u;
        v1 = k1 ^ 0x646F72616E646F6Du ^ 0xEE;
        v2 = k0 ^ 0x6C7967656E657261u;
        v3 = k1 ^ 0x7465646279746573u;
    }
    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13) ^ v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = std::rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = std::rotl(v1, 17) ^ v2;
        v2 = std::rotl(v2, 32);
    }
    void compress(std::uint64_t m)
    {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    struct Halves {
        std::uint64_t first, second;
    };
    Halves finish()
    {
        v2 ^= 0xEE;
        for (int i = 0; i < 4; ++i)
            round();
        const std::uint64_t first = v0 ^ v1 ^ v2 ^ v3;
        v1 ^= 0xDD;
        for (int i = 0; i < 4; ++i)
            round();
        return {first, v0 ^ v1 ^ v2 ^ v3};
    }
};

// Up to hash_lanes messages to hash at once. Message i is len[i] bytes:
// its first two words (little-endian, whatever lies past its end in them)
// are first[i] and second[i], and its bytes from the 17th on lie at
// rest[i], which may be read up to 8 bytes past the message's end.
inline constexpr std::size_t hash_lanes = 8;
struct SipLanes {
    std::uint64_t first[hash_lanes];
    std::uint64_t second[hash_lanes];
    const char* rest[hash_lanes];
    std::uint64_t len[hash_lanes];
};

struct HashKernels {
    const char* name;
    // The hashes of the first `count` messages (at most hash_lanes), each
    // from the state `start` that the key gave.
    void (*siphash_lanes)(const SipState& start, const SipLanes& in, std::size_t count, SipState::Halves* out);
};
// Every set this processor can run, the widest first; the program uses the
// first, and the tests every one.
std::span<const HashKernels* const> hash_kernel_sets();
extern const HashKernels* hash_kernels;
inline void siphash_lanes(const SipState& start, const SipLanes& in, std::size_t count, SipState::Halves* out)
{
    hash_kernels->siphash_lanes(start, in, count, out);
}
