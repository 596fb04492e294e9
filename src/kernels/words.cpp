// The text kernels on plain 64-bit words, for any processor.
#include "kernels/kernels.h"

#include "system/bytes.h"

namespace {

struct Words {
    static constexpr std::size_t width = 8;
    static constexpr std::uint64_t ones = 0x0101010101010101u;
    static constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    std::uint64_t v;  // byte i of the text in bits 8i to 8i + 7

    static Words load(const char* p) { return {load_le64(p)}; }
    void store(char* p) const { store_le64(p, v); }
    // The top bit of each byte, gathered into bits 0 to 7.
    static std::uint32_t gather(std::uint64_t tops)
    {
        // The shift leaves the flag of byte i at bit 8i, and the multiplier's bit 56 - 7i moves it
        // to bit 56 + i. No two partial products meet in one bit, so no carry disturbs the result:
        // flags in bytes 0 and 2 give 5.
        return static_cast<std::uint32_t>(((tops >> 7) * 0x0102040810204080u) >> 56);
    }
    std::uint32_t eq(char c) const
    {
        const std::uint64_t t = v ^ (ones * static_cast<unsigned char>(c));
        // A byte equal to c is 0 in t. Adding 0x7F to the low seven bits sets the top bit unless
        // they are all 0, and the sum is at most 0xFE, so no carry reaches the next byte.
        return gather(~(((t & low7) + low7) | t | low7));
    }
    std::uint32_t high() const { return gather(v & ~low7); }
    std::uint32_t at_most(unsigned char c) const  // c < 127
    {
        // For c = 0x1F each byte gains 0x60: 0x1F becomes 0x7F and 0x20 becomes 0x80, so a clear
        // top bit means at most c. Bytes of 0x80 and up are ruled out by v below.
        const std::uint64_t below = (v & low7) + ones * (127u - c);
        return gather(~(below | v) & ~low7);
    }
    std::uint32_t special() const { return high() | at_most(0x1F) | eq(0x7F) | eq('\\') | eq(';') | eq(','); }
};

#include "kernels/vector.h"

}  // namespace

extern const VectorKernels words_kernels{"words",
                                         scan_text_with<Words>,
                                         find_escape_or_blank_with<Words>,
                                         copy_escaped_with<Words>,
                                         put_columns_with<Words>,
                                         text_special_mask_with<Words>};
