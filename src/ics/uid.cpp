#include "ics/uid.h"

#include "buffer_sizes.h"
#include "core/threads.h"
#include "ics/text.h"
#include "system/bytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

// Of the appointment's fields, each in bytes of its own width (year,
// month, day, alarm, then the three times in two bytes each, the lowest
// first), and of its note: the message's words are loaded straight from
// the fields and the note, which may be read note_slack bytes past its end.
namespace {

constexpr std::size_t fields = 10;
constexpr SipState uid_start(uid_key);

std::uint64_t u16(std::int16_t v)
{
    return static_cast<std::uint16_t>(v);
}

std::uint64_t first_word(RECORD r)
{
    return r->year | std::uint64_t{r->month} << 8 | std::uint64_t{r->day} << 16 | std::uint64_t{r->alarm} << 24 |
           u16(r->stime) << 32 | u16(r->etime) << 48;
}

std::uint64_t second_word(RECORD r)
{
    return u16(r->lead) | load_le64(r->note()) << 16;
}

}  // namespace

Fingerprint fingerprint_of(RECORD r, std::size_t note_len)
{
    SipState s = uid_start;
    const std::size_t len = fields + note_len, full = len / 8, rest = len % 8;
    const char* const more = r->note() + (16 - fields);
    const auto word = [&](std::size_t k) {
        return k == 0 ? first_word(r) : k == 1 ? second_word(r) : load_le64(more + 8 * (k - 2));
    };
    for (std::size_t k = 0; k < full; ++k)
        s.compress(word(k));
    // The last 0-7 bytes: the note may be read past its end.
    const std::uint64_t last = rest == 0 ? 0 : word(full) & ((std::uint64_t{1} << (8 * rest)) - 1);
    s.compress(last | std::uint64_t{len & 0xFF} << 56);
    const SipState::Halves h = s.finish();
    return {h.first, h.second};
}

namespace {

// One step of the quick key: a word folded in, then spread over the rest.
std::uint64_t mix(std::uint64_t h, std::uint64_t word)
{
    h = (h ^ word) * 0x9E3779B97F4A7C15u;
    return h ^ h >> 29;
}

}  // namespace

static_assert(key_bits >= 1 && key_bits <= 31, "a key leaves its lowest bit for the note's plainness");

std::uint32_t appointment_key(RECORD r, std::size_t note_len)
{
    std::uint64_t h = mix(note_len, first_word(r));
    h = mix(h, u16(r->lead));
    const char* note = r->note();
    std::size_t i = 0;
    for (; i + 8 <= note_len; i += 8)
        h = mix(h, load_le64(note + i));
    // The last 0-7 bytes in one word: the note may be read past its end.
    const std::size_t rest = note_len - i;
    const std::uint64_t tail = rest == 0 ? 0 : load_le64(note + i) & ((std::uint64_t{1} << (8 * rest)) - 1);
    h = mix(mix(h, tail), 0);
    // The high bits, as the key's first byte sorts them.
    return static_cast<std::uint32_t>(h >> (64 - key_bits)) << (32 - key_bits);
}

namespace {

// The keys sorted by their first byte, and where each of the 256 buckets
// starts (bucket[256]: their end): one pass of a radix sort, in `ranges`
// ranges of the keys side by side, each range's keys in its bucket in
// range order.
struct Buckets {
    std::vector<std::uint32_t> sorted;
    std::array<std::size_t, 257> start{};
};
Buckets by_first_byte(const std::vector<std::uint32_t>& keys, std::size_t ranges, std::size_t threads)
{
    const std::size_t n = keys.size();
    using Counts = std::array<std::size_t, 256>;
    std::vector<Counts> next(ranges, Counts{});
    const auto range = [&](std::size_t p) {
        return std::pair{n / ranges * p, p + 1 == ranges ? n : n / ranges * (p + 1)};
    };
    for_each_task(ranges, threads, [&](std::size_t p) {
        const auto [begin, end] = range(p);
        for (std::size_t i = begin; i < end; ++i)
            ++next[p][keys[i] >> 24];
    });
    Buckets b;
    std::size_t placed = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        b.start[k] = placed;
        for (Counts& counts : next)
            placed += std::exchange(counts[k], placed);
    }
    b.start[256] = n;
    b.sorted.resize(n);
    for_each_task(ranges, threads, [&](std::size_t p) {
        const auto [begin, end] = range(p);
        for (std::size_t i = begin; i < end; ++i)
            b.sorted[next[p][keys[i] >> 24]++] = keys[i];
    });
    return b;
}

// The `size` keys at `from` sorted by their other three bytes, one pass a
// byte, between `from` and `room`, which holds as many; where they end up.
const std::uint32_t* by_other_bytes(std::uint32_t* from, std::uint32_t* room, std::size_t size)
{
    std::uint32_t* to = room;
    for (int shift = 0; shift < 24; shift += 8) {
        std::array<std::size_t, 257> start{};
        for (std::size_t i = 0; i < size; ++i)
            ++start[(from[i] >> shift & 0xFF) + 1];
        for (std::size_t k = 0; k < 256; ++k)
            start[k + 1] += start[k];
        for (std::size_t i = 0; i < size; ++i)
            to[start[from[i] >> shift & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    return from;
}

// Each key that comes more than once among `size` sorted keys, once.
void add_repeats(const std::uint32_t* sorted, std::size_t size, std::vector<std::uint32_t>& found)
{
    for (std::size_t i = 1; i < size; ++i)
        if (sorted[i] == sorted[i - 1] && (found.empty() || found.back() != sorted[i]))
            found.push_back(sorted[i]);
}

}  // namespace

std::vector<std::uint32_t> repeated_keys(const std::vector<std::uint32_t>& keys, std::size_t threads)
{
    const std::size_t ranges = std::clamp<std::size_t>(keys.size() / 65536, 1, std::max<std::size_t>(threads, 1));
    Buckets buckets = by_first_byte(keys, ranges, threads);
    // Each bucket sorted into room of each task's own, as large as its
    // largest bucket: one task alone holds the room of a bucket of many
    // equal appointments. Then its repeats are read off in order.
    std::vector<std::vector<std::uint32_t>> found(256);
    const std::size_t bucket_tasks = std::min<std::size_t>(ranges, 256);
    for_each_task(bucket_tasks, threads, [&](std::size_t p) {
        std::vector<std::uint32_t> room;
        for (std::size_t b = p; b < 256; b += bucket_tasks) {
            const std::size_t size = buckets.start[b + 1] - buckets.start[b];
            if (room.size() < size)
                room.resize(size);
            add_repeats(by_other_bytes(buckets.sorted.data() + buckets.start[b], room.data(), size), size, found[b]);
        }
    });
    std::vector<std::uint32_t> repeated;
    for (const std::vector<std::uint32_t>& keys_of_bucket : found)
        repeated.insert(repeated.end(), keys_of_bucket.begin(), keys_of_bucket.end());
    return repeated;
}

std::vector<Repeat> repeats(std::vector<Candidate> candidates)
{
    // By fingerprint, and in index order among equal ones.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.fingerprint != b.fingerprint ? a.fingerprint < b.fingerprint : a.index < b.index;
    });
    std::vector<Repeat> found;
    found.reserve(candidates.size());  // touched only as far as it is filled
    std::uint32_t ordinal = 1;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        ordinal = candidates[i].fingerprint == candidates[i - 1].fingerprint ? ordinal + 1 : 1;
        if (ordinal > 1)
            found.push_back({candidates[i].index, ordinal});
    }
    std::sort(found.begin(), found.end(), [](const Repeat& a, const Repeat& b) { return a.index < b.index; });
    return found;
}

namespace {

bool is_ascii(const char* s, const char* end)
{
    return std::all_of(s, end, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

Keys keys_of(const std::vector<RECORD>& starts,
             std::size_t piece,
             std::size_t count,
             std::size_t threads,
             bool detect,
             bool ascii)
{
    std::vector<std::uint32_t> keys(count);
    // Each piece's answers: bit 0 UTF-8, bit 1 ASCII. Kept in the piece's
    // loop, not in the vector the other threads write beside it.
    std::vector<char> piece_texts(starts.size(), 3);
    for_each_task(starts.size(), threads, [&](std::size_t i) {
        bool utf8 = true;
        bool all_ascii = true;
        each_of_piece(starts, piece, i, [&](std::size_t index, RECORD r) {
            const auto [len, plain] = text_shape(r->note());  // a line's at most
            keys[index] = appointment_key(r, len) | (plain ? plain_bit : 0);
            if (!plain) {
                utf8 = utf8 && (!detect || is_utf8(std::string_view(r->note(), len)));
                all_ascii = all_ascii && (!ascii || is_ascii(r->note(), r->note() + len));
            }
        });
        piece_texts[i] = static_cast<char>((utf8 ? 1 : 0) | (all_ascii ? 2 : 0));
    });
    const auto all = [&](int bit) {
        return std::all_of(piece_texts.begin(), piece_texts.end(), [bit](char t) { return (t & bit) != 0; });
    };
    return {std::move(keys), all(1), all(2)};
}

std::vector<Repeat> repeats_of(const std::vector<RECORD>& starts,
                               std::size_t piece,
                               const std::vector<std::uint32_t>& keys,
                               std::size_t threads)
{
    const std::vector<std::uint32_t> repeated = repeated_keys(keys, threads);
    if (repeated.empty())
        return {};
    // A bit for each key's high bits says when the search is needed.
    constexpr int filter_bits = 22;
    std::vector<std::uint64_t> filter(std::size_t{1} << (filter_bits - 6));
    const auto slot = [](std::uint32_t key) { return key >> (32 - filter_bits); };
    for (std::uint32_t key : repeated)
        filter[slot(key) >> 6] |= std::uint64_t{1} << (slot(key) & 63);
    const auto candidate = [&](std::size_t index) {
        const std::uint32_t key = keys[index];
        return (filter[slot(key) >> 6] >> (slot(key) & 63) & 1) != 0 &&
               std::binary_search(repeated.begin(), repeated.end(), key);
    };
    // Each piece's candidates counted from the keys alone, so that they
    // are fingerprinted straight into their places, in index order: an
    // export of many equal appointments holds them once.
    std::vector<std::size_t> at(starts.size() + 1);
    for_each_task(starts.size(), threads, [&](std::size_t i) {
        std::size_t found = 0;
        for (std::size_t index = i * piece; index < std::min((i + 1) * piece, keys.size()); ++index)
            found += candidate(index) ? 1 : 0;
        at[i + 1] = found;
    });
    for (std::size_t i = 0; i < starts.size(); ++i)
        at[i + 1] += at[i];
    std::vector<Candidate> candidates(at.back());
    for_each_task(starts.size(), threads, [&](std::size_t i) {
        // The list is walked no further than the piece's last candidate.
        std::size_t next = at[i];
        RECORD r = starts[i];
        for (std::size_t index = i * piece; next < at[i + 1]; ++index, r = r->next)
            if (candidate(index))
                candidates[next++] = {index, fingerprint_of(r, std::strlen(r->note()))};
    });
    return repeats(std::move(candidates));
}

namespace {

// The two hex digits of every byte.
constexpr auto hex_pairs = [] {
    std::array<std::array<char, 2>, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 0xF]};
    return t;
}();

}  // namespace

char* put_hex(char* w, const Fingerprint& fingerprint)
{
    for (int b = 0; b < 16; ++b, w += 2) {
        const std::uint64_t word = b < 8 ? fingerprint.low : fingerprint.high;
        std::memcpy(w, hex_pairs[word >> (8 * (b % 8)) & 0xFF].data(), 2);
    }
    return w;
}
