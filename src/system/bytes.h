// Words whose bytes lie in memory in a fixed order, the first the lowest,
// loaded and stored the same on a machine of either byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline std::uint16_t load_le16(const void* p)
{
    std::uint16_t x;
    std::memcpy(&x, p, 2);
    if constexpr (std::endian::native == std::endian::big)
        x = static_cast<std::uint16_t>(x << 8 | x >> 8);
    return x;
}

inline std::uint64_t load_le64(const void* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        x = __builtin_bswap64(x);
    return x;
}

inline void store_le64(void* p, std::uint64_t x)
{
    if constexpr (std::endian::native == std::endian::big)
        x = __builtin_bswap64(x);
    std::memcpy(p, &x, 8);
}
