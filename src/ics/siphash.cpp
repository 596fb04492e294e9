/*
 * Hashes a byte string by feeding it to the keyed state in little-endian words of 8 bytes, then
 * lays out the two result halves lowest byte first.
 */
#include "ics/siphash.h"

#include "system/bytes.h"

#include <cstddef>
#include <cstring>

Hash128 siphash128(const std::array<std::uint8_t, 16>& key, std::string_view bytes)
{
    SipState s(key);
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t len = bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8)
        s.compress(load_le64(p + i));
    std::uint8_t last[8] = {};
    std::memcpy(last, p + i, len - i);
    // At most 7 bytes are left, so the top byte is free for the length: 20 bytes give two words,
    // then 4 bytes with 20 on top.
    s.compress(load_le64(last) | std::uint64_t{len & 0xFF} << 56);
    const SipState::Halves h = s.finish();
    Hash128 out;
    for (int b = 0; b < 8; ++b) {
        out[b] = static_cast<std::uint8_t>(h.first >> (8 * b));
        out[8 + b] = static_cast<std::uint8_t>(h.second >> (8 * b));
    }
    return out;
}
