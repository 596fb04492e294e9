// The text kernels, written once over a vector type V of V::width bytes
// (at most 32) that offers:
//   V::load(p)      the bytes at p, unaligned
//   v.store(p)      writes them
//   v.eq(c)         a mask, bit i set where byte i equals c
//   v.at_most(c)    the same, where byte i is at most c, unsigned
// Each implementation's file includes this in an unnamed namespace of its
// own, compiled for its instruction set, so that no code is shared between
// builds for different processors.
#include <cstddef>
#include <cstdint>

template <class V>
TextScan scan_text_with(const char* text)
{
    constexpr std::size_t width = V::width;
    TextScan scan{0, false, true, 0, 0};
    bool tab_found = false, at_found = false;
    std::uint32_t backslash_before = 0;  // the byte before the chunk is one
    std::uint32_t blank_before = 0;
    for (std::size_t i = 0;; i += width) {
        const V v = V::load(text + i);
        const std::uint32_t quote = v.eq('"');
        const std::uint32_t backslash = v.eq('\\');
        const std::uint32_t space = v.eq(' ');
        const std::uint32_t tab = v.eq('\t');
        const std::uint32_t at = v.eq('@');
        const std::uint32_t stop = v.at_most('\r') & ~tab;  // line breaks, NUL, other control bytes
        const std::uint32_t escaped = (backslash << 1) | backslash_before;
        const std::uint32_t ends = (quote & ~escaped) | stop;
        // The bits before the end, or all of them.
        std::uint32_t in_text = ~std::uint32_t{0};
        if constexpr (width < 32)
            in_text = (std::uint32_t{1} << width) - 1;
        unsigned end_bit = 0;
        if (ends != 0) {
            end_bit = static_cast<unsigned>(__builtin_ctz(ends));
            in_text = (std::uint32_t{1} << end_bit) - 1;
        }
        const std::uint32_t blank = space | tab;
        const std::uint32_t after_blank = (blank << 1) | blank_before;
        if (((backslash | (space & after_blank)) & in_text) != 0)
            scan.plain = false;
        if (!tab_found && (tab & in_text) != 0) {
            tab_found = true;
            scan.tab = i + static_cast<unsigned>(__builtin_ctz(tab & in_text));
        }
        if (!at_found && (at & in_text) != 0) {
            at_found = true;
            scan.at = i + static_cast<unsigned>(__builtin_ctz(at & in_text));
        }
        if (ends != 0) {
            scan.end = i + end_bit;
            scan.closed = ((stop >> end_bit) & 1) == 0;
            if (!tab_found)
                scan.tab = scan.end;
            if (!at_found)
                scan.at = scan.end;
            return scan;
        }
        backslash_before = (backslash >> (width - 1)) & 1;
        blank_before = (blank >> (width - 1)) & 1;
    }
}

template <class V>
Escaped copy_escaped_with(char* out, const char* s, std::size_t max)
{
    constexpr std::size_t width = V::width;
    std::size_t left = max;
    for (;;) {
        const V v = V::load(s);
        v.store(out);
        std::uint32_t special = v.eq('\r') | v.eq('\n') | v.eq('"') | v.eq('\0');
        if (left < width)
            special |= std::uint32_t{1} << left;  // the limit stops it too
        if (special == 0) {
            s += width;
            out += width;
            left -= width;
            continue;
        }
        const unsigned k = static_cast<unsigned>(__builtin_ctz(special));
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
std::size_t find_fold_with(const char* s, std::size_t len, bool blank_before)
{
    constexpr std::size_t width = V::width;
    std::uint32_t carry = blank_before ? 1 : 0;
    for (std::size_t i = 0; i < len; i += width) {
        const V v = V::load(s + i);
        const std::uint32_t space = v.eq(' ');
        const std::uint32_t blank = space | v.eq('\t');
        const std::uint32_t found = v.eq('\\') | (space & ((blank << 1) | carry));
        if (found != 0) {
            const std::size_t at = i + static_cast<unsigned>(__builtin_ctz(found));
            return at < len ? at : len;
        }
        carry = (blank >> (width - 1)) & 1;
    }
    return len;
}
