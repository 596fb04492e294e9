#include "ics/siphash.h"

#include "system/bytes.h"

#include <cstddef>
#include <cstring>

namespace {

// The last n < 8 bytes the same way.
std::uint64_t tail_le64(const std::uint8_t* p, std::size_t n)
{
    std::uint8_t last[8] = {};
    std::memcpy(last, p, n);
    return load_le64(last);
}

struct State {
    std::uint64_t v0, v1, v2, v3;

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
    std::uint64_t finish(std::uint8_t mark)
    {
        v2 ^= mark;
        for (int i = 0; i < 4; ++i)
            round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

}  // namespace

Hash128 siphash128(const std::array<std::uint8_t, 16>& key, std::string_view bytes)
{
    const std::uint64_t k0 = load_le64(key.data()), k1 = load_le64(key.data() + 8);
    State s{k0 ^ 0x736F6D6570736575u, k1 ^ 0x646F72616E646F6Du ^ 0xEE, k0 ^ 0x6C7967656E657261u,
            k1 ^ 0x7465646279746573u};
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t len = bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8)
        s.compress(load_le64(p + i));
    s.compress(tail_le64(p + i, len - i) | std::uint64_t{len & 0xFF} << 56);
    const std::uint64_t first = s.finish(0xEE);
    s.v1 ^= 0xDD;
    const std::uint64_t second = s.finish(0);
    Hash128 out;
    for (int b = 0; b < 8; ++b) {
        out[b] = static_cast<std::uint8_t>(first >> (8 * b));
        out[8 + b] = static_cast<std::uint8_t>(second >> (8 * b));
    }
    return out;
}
