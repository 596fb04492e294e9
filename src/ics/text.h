// The export's texts as iCalendar TEXT values (RFC 5545): their code
// pages, UTF-8, the escapes, and content lines folded at 75 octets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

// How the export's texts are encoded. `detect`: UTF-8 when every text is
// valid UTF-8, else code page 437.
enum class CodePage { detect, cp437, cp850, cp1252, utf8 };

// The character a byte stands for in an 8-bit code page.
char32_t code_point(CodePage code_page, unsigned char byte);

// Whether a byte goes on a UTF-8 character begun before it.
inline bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Whether a character goes on a location word in the calendar: an ASCII
// letter or digit, or beyond ASCII a letter or digit of any script.
bool word_character(char32_t c);

// The length in bytes of the location word that begins at s, before end:
// the characters of the code page (not `detect`) that word_character
// takes, 19 at most, as the CSV's location holds 19 ASCII ones.
std::size_t place_length(const unsigned char* s, const unsigned char* end, CodePage code_page);

// Whether the bytes are UTF-8: no overlong forms, no surrogates, nothing
// past U+10FFFF. This and the two below may read 64 bytes past the bytes'
// end, as every note can be.
bool is_utf8(std::string_view bytes);

// A NUL-terminated text's length, and whether it is plain: printable
// ASCII with nothing to escape, its own TEXT value in any code page.
struct TextShape {
    std::size_t len;
    bool plain;
};
TextShape text_shape(const char* s);

// The TEXT value of [s, end) as UTF-8, written from w on, at most three
// bytes for each byte read: backslash, semicolon and comma escaped; CR, LF
// and CR LF as the one line break \n; any other control character but the
// tab, and any byte that is no character, as U+FFFD. The end of what was
// written.
char* put_text_value(char* w, const unsigned char* s, const unsigned char* end, CodePage code_page);

// Folds a content line into lines of at most 75 octets, a continuation's
// leading blank counted, never inside a UTF-8 sequence; `take` gets each
// one's text with whether it continues the one before.
template <class Take>
void fold(std::string_view line, Take take_line)
{
    std::size_t room = 75;
    for (bool continued = false;; continued = true, room = 74) {
        std::size_t take = std::min(line.size(), room);
        while (take < line.size() && take > 0 && continuation(static_cast<unsigned char>(line[take])))
            --take;
        take_line(line.substr(0, take), continued);
        line.remove_prefix(take);
        if (line.empty())
            return;
    }
}
