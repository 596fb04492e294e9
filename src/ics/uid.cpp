#include "ics/uid.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

// The key of the UIDs' hash: any fixed 16 bytes, the same in every run.
constexpr std::array<std::uint8_t, 16> uid_key = {'p', 'l', 'o', 'v', 'e', 'x', '-', 'i',
                                                  'c', 's', ' ', 'U', 'I', 'D', 's', '!'};

}  // namespace

// Of the appointment's fields, each in bytes of its own width, and of its
// note.
Hash128 appointment_hash(RECORD r, std::size_t note_len)
{
    constexpr std::size_t fields = 10;
    unsigned char bytes[fields + 1024];
    const auto put16 = [](unsigned char* b, std::int16_t v) {
        const auto u = static_cast<std::uint16_t>(v);
        b[0] = static_cast<unsigned char>(u);
        b[1] = static_cast<unsigned char>(u >> 8);
    };
    bytes[0] = r->year;
    bytes[1] = r->month;
    bytes[2] = r->day;
    bytes[3] = r->alarm;
    put16(bytes + 4, r->stime);
    put16(bytes + 6, r->etime);
    put16(bytes + 8, r->lead);
    std::memcpy(bytes + fields, r->note(), note_len);  // a line's at most
    return siphash128(uid_key, std::string_view(reinterpret_cast<const char*>(bytes), fields + note_len));
}

Print fingerprint(RECORD r, std::size_t note_len)
{
    const Hash128 h = appointment_hash(r, note_len);
    Print print{0, 0};
    for (int b = 7; b >= 0; --b) {
        print.low = print.low << 8 | h[b];
        print.high = print.high << 8 | h[8 + b];
    }
    return print;
}

namespace {

// Sorts by the low 32 bits, in four passes of one byte each, which read and
// write memory in order: far quicker on a million fingerprints than a
// comparison sort. Equal fingerprints end up in one run of equal low bits.
void sort_low_half(std::vector<Print>& v)
{
    std::vector<Print> other(v.size());
    for (int shift = 0; shift < 32; shift += 8) {
        std::size_t start[257] = {};
        for (const Print& x : v)
            ++start[(x.low >> shift & 0xFF) + 1];
        for (int b = 0; b < 256; ++b)
            start[b + 1] += start[b];
        for (const Print& x : v)
            other[start[x.low >> shift & 0xFF]++] = x;
        v.swap(other);
    }
}

// The ordinal of each appointment among those of its fingerprint. Few
// fingerprints come twice: only those are counted.
class Ordinals {
public:
    explicit Ordinals(std::vector<Print> prints)
    {
        sort_low_half(prints);
        // Runs of equal low halves are short, but for many equal
        // appointments; each is sorted whole.
        for (std::size_t run = 0, end; run < prints.size(); run = end) {
            end = run + 1;
            while (end < prints.size() && static_cast<std::uint32_t>(prints[end].low ^ prints[run].low) == 0)
                ++end;
            if (end - run < 2)
                continue;
            std::sort(prints.begin() + static_cast<std::ptrdiff_t>(run),
                      prints.begin() + static_cast<std::ptrdiff_t>(end));
            for (std::size_t i = run + 1; i < end; ++i)
                if (prints[i] == prints[i - 1] && (i == run + 1 || prints[i] != prints[i - 2]))
                    repeated_.push_back(prints[i]);
        }
        std::sort(repeated_.begin(), repeated_.end());
        seen_.assign(repeated_.size(), 0);
    }
    // The ordinal of the next appointment of this fingerprint.
    std::uint32_t next(const Print& print)
    {
        if (repeated_.empty())
            return 1;
        const auto at = std::lower_bound(repeated_.begin(), repeated_.end(), print);
        if (at == repeated_.end() || *at != print)
            return 1;
        return ++seen_[static_cast<std::size_t>(at - repeated_.begin())];
    }

private:
    std::vector<Print> repeated_;  // sorted
    std::vector<std::uint32_t> seen_;
};

}  // namespace

std::vector<std::uint32_t> ordinals(const std::vector<Print>& prints)
{
    Ordinals counted(prints);
    std::vector<std::uint32_t> ordinal(prints.size());
    for (std::size_t i = 0; i < prints.size(); ++i)
        ordinal[i] = counted.next(prints[i]);
    return ordinal;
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

char* put_hex(char* w, const Print& print)
{
    for (int b = 0; b < 16; ++b, w += 2) {
        const std::uint64_t word = b < 8 ? print.low : print.high;
        std::memcpy(w, hex_pairs[word >> (8 * (b % 8)) & 0xFF].data(), 2);
    }
    return w;
}
