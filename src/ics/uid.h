// Each event's UID: the fingerprint of its appointment, a 128-bit SipHash
// of its fields and note, the same for the same appointment in any export,
// and its ordinal among the appointments of the same fingerprint. Few
// appointments come twice: a quick key finds those that may, and only
// theirs are compared, so that the fingerprints can be made where the
// events are written and need not be kept.
#pragma once

#include "core/record_list.h"
#include "ics/siphash.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

// An appointment's fingerprint: its 128-bit hash, as two numbers that
// sort and compare quickly.
struct Fingerprint {
    std::uint64_t low, high;
    auto operator<=>(const Fingerprint&) const = default;
};

// The key of the UIDs' hash: any fixed 16 bytes, the same in every run.
inline constexpr std::array<std::uint8_t, 16> uid_key = {'p', 'l', 'o', 'v', 'e', 'x', '-', 'i',
                                                         'c', 's', ' ', 'U', 'I', 'D', 's', '!'};

// The fingerprint of the appointment of `r`, whose note is `note_len`
// bytes long: `low` holds the hash's first 8 bytes, the first the lowest,
// and `high` the other 8.
Fingerprint fingerprint_of(RECORD r, std::size_t note_len);

// A quick key of the same fields and note: equal appointments have equal
// keys. Its high key_bits bits are a hash, the rest zero.
std::uint32_t appointment_key(RECORD r, std::size_t note_len);

// What one pass over the events finds before they are written: each
// appointment's key, in list order, its lowest bit (which the key leaves
// zero) set where its note is plain, for the events' writer; and whether
// every text is UTF-8 (looked at with `detect`) and ASCII (with `ascii`).
struct Keys {
    std::vector<std::uint32_t> keys;
    bool all_utf8;
    bool all_ascii;
};
inline constexpr std::uint32_t plain_bit = 1;
// The run's records in pieces of `piece` from starts[i] on (every_nth),
// `count` of them, on up to `threads` threads.
Keys keys_of(const std::vector<RECORD>& starts,
             std::size_t piece,
             std::size_t count,
             std::size_t threads,
             bool detect,
             bool ascii);

// The keys that come more than once among `keys`, sorted, found on up to
// `threads` threads.
std::vector<std::uint32_t> repeated_keys(const std::vector<std::uint32_t>& keys, std::size_t threads);

// An appointment that may have come before: its index, and its
// fingerprint.
struct Candidate {
    std::size_t index;
    Fingerprint fingerprint;
};

// An appointment's ordinal among those of its fingerprint, where it is
// not the first.
struct Repeat {
    std::size_t index;
    std::uint32_t ordinal;
};

// Of `candidates`, in index order, the repeats, in index order: every
// appointment missing from them is the first of its fingerprint.
std::vector<Repeat> repeats(std::vector<Candidate> candidates);

// The repeats of the run's records, by index: those whose keys come more
// than once are fingerprinted, in the pieces keys_of was given, side by
// side, and compared.
std::vector<Repeat> repeats_of(const std::vector<RECORD>& starts,
                               std::size_t piece,
                               const std::vector<std::uint32_t>& keys,
                               std::size_t threads);

// The hash's 16 bytes in hex, in their order: 32 characters from w on.
char* put_hex(char* w, const Fingerprint& fingerprint);
