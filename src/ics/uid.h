// Each event's UID: the fingerprint of its appointment, a 128-bit SipHash
// of its fields and note, the same for the same appointment in any export,
// and its ordinal among the appointments of the same fingerprint.
#pragma once

#include "core/record_list.h"
#include "ics/siphash.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

// An appointment's fingerprint: its 128-bit hash, as two numbers that
// sort and compare quickly.
struct Print {
    std::uint64_t low, high;
    auto operator<=>(const Print&) const = default;
};

// The hash of the appointment of `r`, whose note is `note_len` bytes long.
Hash128 appointment_hash(RECORD r, std::size_t note_len);
Print fingerprint(RECORD r, std::size_t note_len);

// Each appointment's ordinal among those of its fingerprint, counted from
// 1 in the order of `prints`.
std::vector<std::uint32_t> ordinals(const std::vector<Print>& prints);

// The hash's 16 bytes in hex, in their order: 32 characters from w on.
char* put_hex(char* w, const Print& print);
