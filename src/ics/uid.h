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
struct Print {
    std::uint64_t low, high;
    auto operator<=>(const Print&) const = default;
};

// The key of the UIDs' hash: any fixed 16 bytes, the same in every run.
inline constexpr std::array<std::uint8_t, 16> uid_key = {'p', 'l', 'o', 'v', 'e', 'x', '-', 'i',
                                                         'c', 's', ' ', 'U', 'I', 'D', 's', '!'};

// The fingerprints of the appointments of `count` records at once, at most
// hash_lanes, the note of rs[i] note_lens[i] bytes long: each into
// prints[i], whose `low` holds the hash's first 8 bytes, the first the
// lowest, and `high` the other 8.
void fingerprints(const RECORD* rs, const std::size_t* note_lens, std::size_t count, Print* prints);

// Records fingerprinted a few at a time, as they come: each is handed to
// take(r, note_len, print) in the order it was added, once hash_lanes are
// held or at flush.
template <class Take>
class Fingerprinter {
public:
    explicit Fingerprinter(Take take) : take_(take) {}
    void add(RECORD r, std::size_t note_len)
    {
        rs_[held_] = r;
        lens_[held_] = note_len;
        if (++held_ == hash_lanes)
            flush();
    }
    void flush()
    {
        fingerprints(rs_.data(), lens_.data(), held_, prints_.data());
        for (std::size_t k = 0; k < held_; ++k)
            take_(rs_[k], lens_[k], prints_[k]);
        held_ = 0;
    }

private:
    Take take_;
    std::array<RECORD, hash_lanes> rs_;
    std::array<std::size_t, hash_lanes> lens_;
    std::array<Print, hash_lanes> prints_;
    std::size_t held_ = 0;
};

// A quick key of the same fields and note: equal appointments have equal
// keys. Its high key_bits bits are a hash, its lowest bit is `plain`
// (whether the note is plain, which the events' writer takes back from
// it), the rest zero.
std::uint32_t appointment_key(RECORD r, std::size_t note_len, bool plain);

// The keys that come more than once among `keys`, sorted, found on up to
// `threads` threads.
std::vector<std::uint32_t> repeated_keys(const std::vector<std::uint32_t>& keys, std::size_t threads);

// An appointment that may have come before: its index, and its
// fingerprint.
struct Candidate {
    std::size_t index;
    Print print;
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

// The hash's 16 bytes in hex, in their order: 32 characters from w on.
char* put_hex(char* w, const Print& print);
