// The UIDs: SipHash to its published vectors, the fingerprint of an
// appointment, and the keys that find the repeated ones.
#include "ics/uid.h"
#include "ics/siphash.h"
#include "support/support.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The published vectors of SipHash-2-4 with 128-bit output: the key
// 00 01 ... 0f, and the message 00 01 ... of each length.
TEST(SipHash, GivesThePublishedVectors)
{
    struct Case {
        std::size_t length;
        Hash128 hash;
    } const cases[] = {
        {0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
        {1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
        {7, {0xa1, 0xf1, 0xeb, 0xbe, 0xd8, 0xdb, 0xc1, 0x53, 0xc0, 0xb8, 0x4a, 0xa6, 0x1f, 0xf0, 0x82, 0x39}},
        {8, {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83, 0xe2, 0x64, 0xf3, 0x14, 0x97, 0xb4}},
        {9, {0x26, 0x44, 0x99, 0x06, 0x0a, 0xd9, 0xba, 0xab, 0xc4, 0x7f, 0x8b, 0x02, 0xbb, 0x6d, 0x71, 0xed}},
        {15, {0x54, 0x93, 0xe9, 0x99, 0x33, 0xb0, 0xa8, 0x11, 0x7e, 0x08, 0xec, 0x0f, 0x97, 0xcf, 0xc3, 0xd9}},
        {16, {0x6e, 0xe2, 0xa4, 0xca, 0x67, 0xb0, 0x54, 0xbb, 0xfd, 0x33, 0x15, 0xbf, 0x85, 0x23, 0x05, 0x77}},
        {63, {0x51, 0x50, 0xd1, 0x77, 0x2f, 0x50, 0x83, 0x4a, 0x50, 0x3e, 0x06, 0x9a, 0x97, 0x3f, 0xbd, 0x7c}},
    };
    std::array<std::uint8_t, 16> key;
    std::string message;
    for (int i = 0; i < 64; ++i) {
        if (i < 16)
            key[i] = static_cast<std::uint8_t>(i);
        message += static_cast<char>(i);
    }
    for (const Case& c : cases)
        EXPECT_EQ(siphash128(key, std::string_view(message).substr(0, c.length)), c.hash) << c.length;
}

struct HashOf {
    std::size_t operator()(const Fingerprint& p) const { return static_cast<std::size_t>(p.low ^ p.high); }
};

// The fingerprint is the hash of the fields' ten bytes and the note, for
// notes that end at every place in a word, whatever bytes follow them.
TEST_F(ConverterTest, FingerprintIsTheHashOfTheFieldsAndTheNote)
{
    std::mt19937_64 random{2024};
    std::vector<RECORD> rs;
    std::vector<std::size_t> lens;
    std::vector<Fingerprint> expected;
    for (std::size_t len = 0; len <= 40; ++len) {
        RECORD r = new_rec(len + 1);
        char* note = note_room(r);
        for (std::size_t i = 0; i < len + note_slack; ++i)
            note[i] = static_cast<char>(random());
        r->year = 0xFE;
        r->month = 11;
        r->day = 0x80;
        r->alarm = 1;
        r->stime = -2;
        r->etime = 0x1234;
        r->lead = static_cast<std::int16_t>(0x8765);
        const std::string bytes =
            std::string{'\xFE', 11, '\x80', 1, '\xFE', '\xFF', 0x34, 0x12, 0x65, '\x87'} + std::string(note, len);
        const Hash128 h = siphash128(uid_key, bytes);
        Fingerprint fingerprint{0, 0};
        for (int b = 7; b >= 0; --b) {
            fingerprint.low = fingerprint.low << 8 | h[b];
            fingerprint.high = fingerprint.high << 8 | h[8 + b];
        }
        rs.push_back(r);
        lens.push_back(len);
        expected.push_back(fingerprint);
    }
    for (std::size_t i = 0; i < rs.size(); ++i)
        EXPECT_EQ(fingerprint_of(rs[i], lens[i]), expected[i]) << lens[i];
}

// A million different appointments, alike in all but a few bytes as real
// ones are, have a million different hashes.
TEST_F(ConverterTest, AMillionDifferentAppointmentsHaveAsManyHashes)
{
    std::mt19937_64 random{1996};
    std::set<std::string> seen;  // the appointments, as bytes
    std::unordered_set<Fingerprint, HashOf> hashes;
    const std::string alphabet = "!$*/@[]^_}bBfhkltu0123456789 ";
    while (seen.size() < 1'000'000) {
        const std::size_t len = random() % 17;
        RECORD r = new_rec(len + 1);
        char* note = note_room(r);
        for (std::size_t i = 0; i < len; ++i)
            note[i] = alphabet[random() % alphabet.size()];
        note[len] = '\0';
        r->year = static_cast<std::uint8_t>(96 + random() % 3);
        r->day = static_cast<std::uint8_t>(random() % 2);
        r->stime = static_cast<std::int16_t>(540 + random() % 3);
        r->etime = static_cast<std::int16_t>(600 + random() % 3);
        r->lead = static_cast<std::int16_t>(525 + random() % 3);
        r->alarm = random() % 2;
        std::string key(note, len);
        key += {static_cast<char>(r->year),  static_cast<char>(r->day),  static_cast<char>(r->stime),
                static_cast<char>(r->etime), static_cast<char>(r->lead), static_cast<char>(r->alarm)};
        if (seen.insert(key).second) {
            hashes.insert(fingerprint_of(r, len));
        }
    }
    EXPECT_EQ(hashes.size(), seen.size());
}

// The keys that come more than once, found in ranges side by side and in
// buckets, are those a plain sort finds, whether they meet in one range or
// across two, in buckets of any size.
TEST(RepeatedKeys, AreThoseThatComeMoreThanOnce)
{
    std::mt19937 random{1996};
    struct Case {
        std::size_t count;
        std::uint32_t first_byte;  // all keys in one bucket, where not 0
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{1000, 0}, Case{300000, 0}, Case{200000, 0x5A000000}}) {
        // Drawn from a pool: some keys come twice, and many share their
        // low bits with a key of another bucket.
        std::vector<std::uint32_t> pool(c.count * 20 + 1), keys(c.count);
        for (std::uint32_t& key : pool)
            key = c.first_byte == 0 ? static_cast<std::uint32_t>(random())
                                    : c.first_byte | (static_cast<std::uint32_t>(random()) & 0xFFFFFF);
        for (std::uint32_t& key : keys)
            key = pool[random() % pool.size()];
        if (c.count > 4 && c.first_byte == 0) {
            keys[c.count - 1] = keys[0];  // in the first range and the last
            keys[1] = 0xFFFFFFFF;
            keys[2] = 0xFFFFFFFF;
            keys[3] = 0;
            keys[4] = 0;
        }
        std::vector<std::uint32_t> sorted = keys, expected;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 1; i < sorted.size(); ++i)
            if (sorted[i] == sorted[i - 1] && (expected.empty() || expected.back() != sorted[i]))
                expected.push_back(sorted[i]);
        for (const std::size_t threads : {1, 4})
            EXPECT_EQ(repeated_keys(keys, threads), expected) << c.count << " keys, " << threads << " threads";
        if (c.count >= 200000) {
            EXPECT_GT(expected.size(), 1000u);
        }
    }
    // An export of one appointment many times over: one key, and one more.
    std::vector<std::uint32_t> same(100000, 0x12345679);
    same[500] = 0x12345678;
    EXPECT_EQ(repeated_keys(same, 4), std::vector<std::uint32_t>{0x12345679});
}

}  // namespace
