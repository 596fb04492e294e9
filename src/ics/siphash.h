// SipHash-2-4 with its 128-bit output: a keyed hash made so that no
// search finds two inputs with the same value, which the calendar's UIDs
// rely on.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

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

// The 16 bytes of the hash, in the order the algorithm gives them.
using Hash128 = std::array<std::uint8_t, 16>;

Hash128 siphash128(const std::array<std::uint8_t, 16>& key, std::string_view bytes);
