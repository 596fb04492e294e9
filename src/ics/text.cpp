/*
 * Turns text in the export's code page into an iCalendar TEXT value in UTF-8, and measures texts:
 * whether they are valid UTF-8, how long and how plain they are, how far a leading word goes.
 * put_text_value copies runs of plain bytes as they stand and leaves what the kernel's mask marks
 * to put_special, which decodes, escapes or replaces one character. The scans load whole blocks of
 * 64 bytes or words of 8, so a text needs readable bytes past its end.
 */
#include "ics/text.h"

#include "ics/codepages.h"
#include "ics/letters.h"
#include "kernels/kernels.h"
#include "system/bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The character of UTF-8 text at s, and s past it; false, with s past its
// first byte only, for bytes that start no character.
bool next_utf8(const unsigned char*& s, const unsigned char* end, char32_t& c)
{
    // The caller makes sure that s is before end.
    const unsigned lead = *s++;
    if (lead < 0x80) {
        c = lead;
        return true;
    }
    int more;
    char32_t least;
    // C0 and C1 could only start a longer form of an ASCII character, and F5 and above only values
    // past 10FFFF. E2 82 AC starts with c = 2, then becomes 0x82, then 0x20AC.
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, c = lead & 0x07, least = 0x10000;
    } else {
        return false;
    }
    // A character cut off by the end is refused before a byte beyond it is read.
    if (end - s < more)
        return false;
    for (int i = 0; i < more; ++i) {
        if (!continuation(s[i]))
            return false;
        c = c << 6 | (s[i] & 0x3F);
    }
    // Refuses a character written longer than it need be, as E0 80 80, which gives 0 where three
    // bytes start at 0x800, and the surrogates.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    s += more;
    return true;
}

char* put_utf8(char* w, char32_t c)
{
    if (c < 0x80) {
        *w++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *w++ = static_cast<char>(0xC0 | c >> 6);
        *w++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *w++ = static_cast<char>(0xE0 | c >> 12);
        *w++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *w++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | c >> 18);
        *w++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        *w++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *w++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return w;
}

// Any value other than cp850 and cp1252 gets the table of 437.
const CodePageHalf& upper_half(CodePage code_page)
{
    return code_page == CodePage::cp850    ? code_page_850
           : code_page == CodePage::cp1252 ? code_page_1252
                                           : code_page_437;
}

// One character of the TEXT value, from s on, that is not plain: s past it.
char* put_special(char* w, const unsigned char*& s, const unsigned char* end, CodePage code_page)
{
    char32_t c;
    if (code_page == CodePage::utf8) {
        // Only one byte was passed, so the next call tries again from the byte after it.
        if (!next_utf8(s, end, c))
            c = 0xFFFD;
    } else {
        c = *s < 0x80 ? *s : upper_half(code_page)[*s - 0x80];
        ++s;
    }
    switch (c) {
        case '\r':
            if (s < end && *s == '\n')
                ++s;  // CR LF is one line break
            [[fallthrough]];
        case '\n':
            *w++ = '\\';
            *w++ = 'n';
            return w;
        case '\\':
        case ';':
        case ',':
            *w++ = '\\';
            *w++ = static_cast<char>(c);
            return w;
        case '\t':
            *w++ = '\t';
            return w;
    }
    // Tested after the switch, which has already dealt with tab, CR and LF.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        c = 0xFFFD;  // a control character iCalendar cannot carry
    return put_utf8(w, c);
}

}  // namespace

char32_t code_point(CodePage code_page, unsigned char byte)
{
    return byte < 0x80 ? byte : upper_half(code_page)[byte - 0x80];
}

bool word_character(char32_t c)
{
    // Setting bit 0x20 folds capitals onto small letters: 'A', 0x41, becomes 0x61. The neighbours
    // '@' and '[' become 0x60 and 0x7B, just outside the letters.
    if (c < 0x80)
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    // Finds the first range that starts above c; with the ranges sorted and apart, only the one
    // before it can hold c.
    const auto after = std::upper_bound(word_ranges.begin(), word_ranges.end(), c,
                                        [](char32_t x, const CodePointRange& range) { return x < range[0]; });
    return after != word_ranges.begin() && c <= (*(after - 1))[1];
}

// The limit of 19 counts characters, the result counts bytes: ten letters of two bytes each give
// 20.
std::size_t place_length(const unsigned char* s, const unsigned char* end, CodePage code_page)
{
    const unsigned char* word_end = s;
    for (int characters = 0; characters < 19 && word_end < end; ++characters) {
        const unsigned char* next = word_end;
        char32_t c;
        if (code_page == CodePage::utf8) {
            if (!next_utf8(next, end, c))
                break;
        } else {
            c = code_point(code_page, *next++);
        }
        if (!word_character(c))
            break;
        word_end = next;
    }
    return static_cast<std::size_t>(word_end - s);
}

bool is_utf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = s + bytes.size();
    char32_t c;
    while (s < end) {
        // ASCII, UTF-8 as it stands, a word at a time: only a byte of 0x80
        // or more starts anything to look at.
        const std::uint64_t high = load_le64(s) & 0x8080808080808080u;
        if (high == 0) {
            s += 8;
            continue;
        }
        // The lowest set bit, divided by 8, is the index of the first high byte: bit 23 gives 2.
        // That byte may lie past the end, hence the test of s before decoding.
        s += __builtin_ctzll(high) / 8;
        if (s < end && !next_utf8(s, end, c))
            return false;
    }
    return true;
}

// The text must end in a NUL, which is what stops the loop. With 100 bytes and the first special
// one at 70, the second block finds it at bit 6, and strlen adds the other 30.
TextShape text_shape(const char* s)
{
    for (const char* block = s;; block += 64) {
        if (const std::uint64_t special = text_special_mask(block)) {
            // The NUL is no printable byte: in a plain text it comes first.
            const char* const first = block + __builtin_ctzll(special);
            const auto before = static_cast<std::size_t>(first - s);
            if (*first == '\0')
                return {before, true};
            return {before + std::strlen(first), false};
        }
    }
}

// The room at w must allow for growth: a single byte replaced by U+FFFD becomes three.
char* put_text_value(char* w, const unsigned char* s, const unsigned char* end, CodePage code_page)
{
    while (s < end) {
        const unsigned char* const block = s;
        std::uint64_t special = text_special_mask(reinterpret_cast<const char*>(block));
        const unsigned char* const stop = std::min(end, block + 64);
        while (s < stop) {
            const unsigned char* next = special != 0 ? block + __builtin_ctzll(special) : stop;
            // The mask covers 64 bytes even where the text ends sooner, so a mark past the end is
            // cut back to stop.
            if (next > stop)
                next = stop;
            std::memcpy(w, s, static_cast<std::size_t>(next - s));
            w += next - s;
            s = next;
            if (s == stop)
                break;
            w = put_special(w, s, end, code_page);
            // What the character took of the block's bytes is done.
            const auto done = static_cast<unsigned>(s - block);
            // A character of three bytes at offset 10 makes done 13, which clears bits 0 to 12.
            // One that runs over the block's edge makes done 64 or more, a shift the language
            // leaves undefined; the next block then starts after that character.
            special = done >= 64 ? 0 : special & (~std::uint64_t{0} << done);
        }
    }
    return w;
}
