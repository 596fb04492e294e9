// Every set of hash kernels this processor can run, held to the published
// vectors and to the hash of one message at a time, with messages of any
// length side by side in any number of lanes.
#include "kernels/siphash.h"

#include "system/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The hash of the bytes, one word after the other.
SipState::Halves hash_of(SipState s, const std::string& bytes)
{
    std::size_t i = 0;
    const auto word = [&](std::size_t n) {
        std::uint64_t w = 0;
        for (std::size_t b = 0; b < n; ++b)
            w |= std::uint64_t{static_cast<unsigned char>(bytes[i + b])} << (8 * b);
        return w;
    };
    for (; i + 8 <= bytes.size(); i += 8)
        s.compress(word(8));
    s.compress(word(bytes.size() - i) | std::uint64_t{bytes.size() & 0xFF} << 56);
    return s.finish();
}

class HashLanes : public testing::TestWithParam<const HashKernels*> {
protected:
    // The messages in lanes, each in memory of its own that ends 8 bytes
    // past it, as far as a kernel may read; the hashes the kernel gives.
    std::vector<SipState::Halves> hash(const SipState& start, const std::vector<std::string>& messages)
    {
        SipLanes in;
        std::vector<std::vector<char>> held;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const std::string& m = messages[i];
            std::vector<char>& bytes = held.emplace_back(std::max<std::size_t>(m.size(), 16) + 8, '\xA5');
            std::memcpy(bytes.data(), m.data(), m.size());
            in.first[i] = load_le64(bytes.data());
            in.second[i] = load_le64(bytes.data() + 8);
            in.rest[i] = bytes.data() + 16;
            in.len[i] = m.size();
        }
        std::vector<SipState::Halves> out(messages.size());
        GetParam()->siphash_lanes(start, in, messages.size(), out.data());
        return out;
    }
};

// The key 00 01 ... 0f and the message 00 01 ... of each length: every
// lane ends at another place in a word, one long after the others.
TEST_P(HashLanes, GiveThePublishedVectors)
{
    struct Case {
        std::size_t length;
        std::uint64_t first, second;  // the hash's bytes 0-7 and 8-15, the first the lowest
    } const cases[] = {
        {0, 0xe6a825ba047f81a3, 0x930255c71472f66d},  {1, 0x44af996bd8c187da, 0x45fc229b11597634},
        {7, 0x53c1dbd8beebf1a1, 0x3982f01fa64ab8c0},  {8, 0x61f55862baa9623b, 0xb49714f364e2830f},
        {9, 0xabbad90a06994426, 0xed716dbb028b7fc4},  {15, 0x11a8b03399e99354, 0xd9c3cf970fec087e},
        {16, 0xbb54b067caa4e26e, 0x77052385bf1533fd}, {63, 0x4a83502f77d15051, 0x7cbd3f979a063e50},
    };
    std::array<std::uint8_t, 16> key;
    std::string all;
    for (int i = 0; i < 64; ++i) {
        if (i < 16)
            key[i] = static_cast<std::uint8_t>(i);
        all += static_cast<char>(i);
    }
    std::vector<std::string> messages;
    for (const Case& c : cases)
        messages.push_back(all.substr(0, c.length));
    const std::vector<SipState::Halves> got = hash(SipState(key), messages);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(got[i].first, cases[i].first) << cases[i].length;
        EXPECT_EQ(got[i].second, cases[i].second) << cases[i].length;
    }
}

// Any number of lanes, of messages of any length up to those of the
// longest notes, each the hash of its message alone.
TEST_P(HashLanes, AreEachTheHashOfItsMessage)
{
    std::mt19937_64 random{1871};
    const SipState start(std::array<std::uint8_t, 16>{'k', 'e', 'y'});
    for (int round = 0; round < 3000; ++round) {
        const std::size_t count = 1 + random() % hash_lanes;
        std::vector<std::string> messages(count);
        for (std::string& m : messages) {
            m.resize(random() % 4 == 0 ? random() % 1100 : random() % 40);
            for (char& c : m)
                c = static_cast<char>(random());
        }
        const std::vector<SipState::Halves> got = hash(start, messages);
        for (std::size_t i = 0; i < count; ++i) {
            const SipState::Halves want = hash_of(start, messages[i]);
            ASSERT_EQ(got[i].first, want.first) << messages[i].size() << " in lane " << i << " of " << count;
            ASSERT_EQ(got[i].second, want.second) << messages[i].size() << " in lane " << i << " of " << count;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EverySet,
                         HashLanes,
                         testing::ValuesIn(hash_kernel_sets()),
                         [](const testing::TestParamInfo<const HashKernels*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
