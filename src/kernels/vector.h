// The text kernels, written once over a vector type V of V::width bytes
// (8, 16 or 32) that offers:
//   V::load(p)      the bytes at p, unaligned
//   v.store(p)      writes them
//   v.eq(c)         a mask, bit i set where byte i equals c
//   v.at_most(c)    the same, where byte i is at most c, unsigned
//   v.high()        the same, where byte i is 0x80 or more
//   v.special()     the same, where byte i is not printable ASCII, or is a
//                   backslash, a semicolon or a comma: in one mask, since
//                   vectors combine the tests before they are gathered
// The kernels work on blocks of 64 bytes, so that most texts take one
// round, with one 64-bit mask for each kind of byte.
// Each implementation's file includes this in an unnamed namespace of its
// own, compiled for its instruction set, so that no code is shared between
// builds for different processors.
#include <cstddef>
#include <cstdint>

constexpr std::size_t block = 64;

// The masks of one block, byte i of the block in bit i.
struct Block {
    std::uint64_t quote, backslash, space, tab, at, stop;
};

template <class V, class Mask>
std::uint64_t block_mask(const char* p, Mask mask)
{
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < block; i += V::width)
        m |= std::uint64_t{mask(V::load(p + i))} << i;
    return m;
}

template <class V>
Block text_block(const char* p)
{
    Block b{};
    for (std::size_t i = 0; i < block; i += V::width) {
        const V v = V::load(p + i);
        const std::uint64_t tab = v.eq('\t');
        b.quote |= std::uint64_t{v.eq('"')} << i;
        b.backslash |= std::uint64_t{v.eq('\\')} << i;
        b.space |= std::uint64_t{v.eq(' ')} << i;
        b.tab |= tab << i;
        b.at |= std::uint64_t{v.eq('@')} << i;
        // Line breaks, NUL and the other control bytes but the tab.
        b.stop |= (std::uint64_t{v.at_most('\r')} & ~tab) << i;
    }
    return b;
}

// The bits below bit n (n at most 64).
inline std::uint64_t below(unsigned n)
{
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

template <class V>
TextScan scan_text_with(const char* text)
{
    TextScan scan{0, false, true, 0, 0};
    bool tab_found = false, at_found = false;
    std::uint64_t backslash_before = 0;  // the byte before the block is one
    std::uint64_t blank_before = 0;
    for (std::size_t i = 0;; i += block) {
        const Block b = text_block<V>(text + i);
        const std::uint64_t escaped = (b.backslash << 1) | backslash_before;
        const std::uint64_t ends = (b.quote & ~escaped) | b.stop;
        const unsigned end_bit = ends != 0 ? static_cast<unsigned>(__builtin_ctzll(ends)) : 64;
        const std::uint64_t in_text = below(end_bit);
        const std::uint64_t blank = b.space | b.tab;
        const std::uint64_t after_blank = (blank << 1) | blank_before;
        if (((b.backslash | (b.space & after_blank)) & in_text) != 0)
            scan.plain = false;
        if (!tab_found && (b.tab & in_text) != 0) {
            tab_found = true;
            scan.tab = i + static_cast<unsigned>(__builtin_ctzll(b.tab & in_text));
        }
        if (!at_found && (b.at & in_text) != 0) {
            at_found = true;
            scan.at = i + static_cast<unsigned>(__builtin_ctzll(b.at & in_text));
        }
        if (ends != 0) {
            scan.end = i + end_bit;
            scan.closed = ((b.stop >> end_bit) & 1) == 0;
            if (!tab_found)
                scan.tab = scan.end;
            if (!at_found)
                scan.at = scan.end;
            return scan;
        }
        backslash_before = b.backslash >> 63;
        blank_before = blank >> 63;
    }
}

template <class V>
std::size_t find_escape_or_blank_with(const char* s, std::size_t len, bool blank_before)
{
    std::uint64_t carry = blank_before ? 1 : 0;
    for (std::size_t i = 0; i < len; i += block) {
        const std::uint64_t space = block_mask<V>(s + i, [](V v) { return v.eq(' '); });
        const std::uint64_t blank = space | block_mask<V>(s + i, [](V v) { return v.eq('\t'); });
        const std::uint64_t backslash = block_mask<V>(s + i, [](V v) { return v.eq('\\'); });
        const std::uint64_t found = backslash | (space & ((blank << 1) | carry));
        if (found != 0) {
            const std::size_t at = i + static_cast<unsigned>(__builtin_ctzll(found));
            return at < len ? at : len;
        }
        carry = blank >> 63;
    }
    return len;
}

template <class V>
Escaped copy_escaped_with(char* out, const char* s, std::size_t max)
{
    std::size_t left = max;
    for (;;) {
        for (std::size_t i = 0; i < block; i += V::width)
            V::load(s + i).store(out + i);
        std::uint64_t special = block_mask<V>(s, [](V v) { return v.eq('\r') | v.eq('\n') | v.eq('"') | v.eq('\0'); });
        if (left < block)
            special |= std::uint64_t{1} << left;  // the limit stops it too
        if (special == 0) {
            s += block;
            out += block;
            left -= block;
            continue;
        }
        const unsigned k = static_cast<unsigned>(__builtin_ctzll(special));
        s += k;
        out += k;
        left -= k;
        if (*s == '\0')
            return {out, s, true};
        if (left == 0)
            return {out, s, false};
        out[0] = '\\';
        out[1] = *s == '\r' ? 'r' : *s == '\n' ? 'n' : '"';
        out += 2;
        ++s;
        --left;
    }
}

template <class V>
char* put_columns_with(char* out, const char* note, std::size_t desc_len)
{
    const std::uint64_t special =
        block_mask<V>(note, [](V v) { return v.eq('\r') | v.eq('\n') | v.eq('"') | v.eq('\0'); });
    if (special == 0)
        return nullptr;
    const unsigned first = static_cast<unsigned>(__builtin_ctzll(special));
    if (note[first] != '\0')
        return nullptr;  // a byte to escape
    // The short description, the quotes between, the whole note.
    // The copies overlap: all of the first is stored before the second.
    char* const second = out + desc_len + 3;
    V v[block / V::width];
    for (std::size_t i = 0; i < block / V::width; ++i) {
        v[i] = V::load(note + i * V::width);
        v[i].store(out + i * V::width);
    }
    for (std::size_t i = 0; i < block / V::width; ++i)
        v[i].store(second + i * V::width);
    out[desc_len] = '"';
    out[desc_len + 1] = ',';
    out[desc_len + 2] = '"';
    return second + first;
}

template <class V>
std::uint64_t text_special_mask_with(const char* s)
{
    return block_mask<V>(s, [](V v) { return v.special(); });
}
