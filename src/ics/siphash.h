// SipHash-2-4 with its 128-bit output: a keyed hash made so that no
// search finds two inputs with the same value, which the calendar's UIDs
// rely on.
#pragma once

#include "kernels/siphash.h"

#include <array>
#include <cstdint>
#include <string_view>

// The 16 bytes of the hash, in the order the algorithm gives them.
using Hash128 = std::array<std::uint8_t, 16>;

Hash128 siphash128(const std::array<std::uint8_t, 16>& key, std::string_view bytes);
