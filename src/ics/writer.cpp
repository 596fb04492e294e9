#include "ics/writer.h"

#include "buffer_sizes.h"
#include "core/dos_numbers.h"
#include "core/parts.h"
#include "ics/codepages.h"
#include "ics/siphash.h"
#include "io/messages.h"
#include "io/streams.h"
#include "kernels/kernels.h"
#include "version.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace chr = std::chrono;

// The years a record holds: 1900 and the 255 after it.
constexpr int first_year = 1900, last_year = 2155;

bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The character of UTF-8 text at s, and s past it; false, with s past its
// first byte only, for bytes that start no character.
bool next_utf8(const unsigned char*& s, const unsigned char* end, char32_t& c)
{
    const unsigned lead = *s++;
    if (lead < 0x80) {
        c = lead;
        return true;
    }
    int more;
    char32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, c = lead & 0x07, least = 0x10000;
    } else {
        return false;
    }
    if (end - s < more)
        return false;
    for (int i = 0; i < more; ++i) {
        if (!continuation(s[i]))
            return false;
        c = c << 6 | (s[i] & 0x3F);
    }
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

const CodePageHalf& upper_half(CodePage code_page)
{
    return code_page == CodePage::cp850    ? code_page_850
           : code_page == CodePage::cp1252 ? code_page_1252
                                           : code_page_437;
}

// Whether the bytes [s, end) are printable ASCII with nothing to escape.
bool plain_text(const char* s, const char* end)
{
    for (; s < end; s += 64) {
        const std::uint64_t special = text_special_mask(s);
        if (special != 0)
            return s + __builtin_ctzll(special) >= end;
    }
    return true;
}

// One character of the TEXT value, from s on, that is not plain: s past it.
char* put_special(char* w, const unsigned char*& s, const unsigned char* end, CodePage code_page)
{
    char32_t c;
    if (code_page == CodePage::utf8) {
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
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        c = 0xFFFD;  // a control character iCalendar cannot carry
    return put_utf8(w, c);
}

// The TEXT value of [s, end), written from w on: at most three bytes for
// each byte read. Each block of 64 bytes is looked at once: what lies
// between its special bytes is copied whole.
char* put_text(char* w, const unsigned char* s, const unsigned char* end, CodePage code_page)
{
    while (s < end) {
        const unsigned char* const block = s;
        std::uint64_t special = text_special_mask(reinterpret_cast<const char*>(block));
        const unsigned char* const stop = std::min(end, block + 64);
        while (s < stop) {
            const unsigned char* next = special != 0 ? block + __builtin_ctzll(special) : stop;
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
            special = done >= 64 ? 0 : special & (~std::uint64_t{0} << done);
        }
    }
    return w;
}

// Where one thread writes its lines: the stream, and the room where a
// content line is built before it is folded into it.
struct Lines {
    OutStream* out;
    char content[4 * 1024];
};

// Cuts a content line into pieces of at most 75 octets, a continuation's
// leading blank counted, never inside a UTF-8 sequence; `piece` takes each
// with whether it continues the one before.
template <class Piece>
void fold(std::string_view line, Piece piece)
{
    std::size_t room = 75;
    for (bool continued = false;; continued = true, room = 74) {
        std::size_t take = std::min(line.size(), room);
        while (take < line.size() && take > 0 && continuation(static_cast<unsigned char>(line[take])))
            --take;
        piece(line.substr(0, take), continued);
        line.remove_prefix(take);
        if (line.empty())
            return;
    }
}

// Writes the content line built in `content`, up to `end`, folded.
void end_line(Lines& l, const char* end)
{
    OutStream* const out = l.out;
    fold(std::string_view(l.content, static_cast<std::size_t>(end - l.content)),
         [out](std::string_view p, bool continued) {
             char* w = output_room(out);
             if (continued)
                 *w++ = ' ';
             std::memcpy(w, p.data(), p.size());
             w += p.size();
             std::memcpy(w, line_break.data(), line_break.size());
             out->next = w + line_break.size();
         });
}

char* put_literal(char* w, std::string_view s)
{
    std::memcpy(w, s.data(), s.size());
    return w + s.size();
}

// Short lines are built straight in the output buffer, at most
// output_slack bytes after output_room; a line that comes out longer than
// 75 octets is folded from a copy.
char* start_line(Lines& l)
{
    return output_room(l.out);
}

// Ends a line that is short by its making: no folding to look for.
void end_short(Lines& l, char* end)
{
    std::memcpy(end, line_break.data(), line_break.size());
    l.out->next = end + line_break.size();
}

void finish_line(Lines& l, char* start, char* end)
{
    const std::size_t len = static_cast<std::size_t>(end - start);
    if (len > 75) {
        std::memmove(l.content, start, len);
        l.out->next = start;
        end_line(l, l.content + len);
        return;
    }
    end_short(l, end);
}

// A line, or lines, of fixed text, each short.
void put_line(Lines& l, std::string_view whole)
{
    end_short(l, put_literal(start_line(l), whole));
}

char* put_year(char* w, unsigned year)
{
    return put_pair(put_pair(w, year / 100 % 100), year % 100);
}

// YYYYMMDDTHHMMSS of a moment counted from 1970.
char* put_moment(char* w, chr::sys_seconds t)
{
    const chr::sys_days day = chr::floor<chr::days>(t);
    const chr::year_month_day ymd{day};
    const chr::hh_mm_ss time{t - day};
    w = put_year(w, static_cast<unsigned>(static_cast<int>(ymd.year())));
    w = put_pair(w, static_cast<unsigned>(ymd.month()));
    w = put_pair(w, static_cast<unsigned>(ymd.day()));
    *w++ = 'T';
    w = put_pair(w, static_cast<unsigned>(time.hours().count()));
    w = put_pair(w, static_cast<unsigned>(time.minutes().count()));
    return put_pair(w, static_cast<unsigned>(time.seconds().count()));
}

chr::sys_days date_of(RECORD r)
{
    return chr::year{first_year + r->year} / chr::month{r->month + 1u} / chr::day{r->day + 1u};
}

// The record's date and a time `minutes` after its midnight, as a floating
// local time: on the record's own day without the calendar's arithmetic.
char* put_local(char* w, RECORD r, int minutes)
{
    if (minutes < 0 || minutes >= 24 * 60)
        return put_moment(w, date_of(r) + chr::minutes{minutes});
    w = put_year(w, first_year + r->year);
    w = put_pair(w, r->month + 1u);
    w = put_pair(w, r->day + 1u);
    *w++ = 'T';
    w = put_pair(w, static_cast<unsigned>(minutes / 60));
    w = put_pair(w, static_cast<unsigned>(minutes % 60));
    return put_pair(w, 0);
}

// The note's length, and where its summary ends: at the short
// description's end, or before a UTF-8 character that end would split.
std::size_t summary_length(RECORD r, CodePage code_page)
{
    const auto* note = reinterpret_cast<const unsigned char*>(r->note());
    std::size_t len = r->desc_len;
    if (code_page == CodePage::utf8)
        while (len > 0 && continuation(note[len]))
            --len;
    return len;
}

// An appointment's fingerprint: its 128-bit hash, as two numbers that
// sort and compare quickly.
struct Print {
    std::uint64_t low, high;
    auto operator<=>(const Print&) const = default;
};

// The key of the UIDs' hash: any fixed 16 bytes, the same in every run.
constexpr std::array<std::uint8_t, 16> uid_key = {'p', 'l', 'o', 'v', 'e', 'x', '-', 'i',
                                                  'c', 's', ' ', 'U', 'I', 'D', 's', '!'};

// The hash of the appointment's fields, each in bytes of its own width,
// and of its note of `note_len` bytes.
Hash128 hash_of(RECORD r, std::size_t note_len)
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

// The same for the same appointment, whatever else the export holds.
Print fingerprint(RECORD r, std::size_t note_len)
{
    const Hash128 h = hash_of(r, note_len);
    Print print{0, 0};
    for (int b = 7; b >= 0; --b) {
        print.low = print.low << 8 | h[b];
        print.high = print.high << 8 | h[8 + b];
    }
    return print;
}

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

char* put_number(char* w, long long value)
{
    return std::to_chars(w, w + 24, value).ptr;
}

// The two hex digits of every byte.
constexpr auto hex_pairs = [] {
    std::array<std::array<char, 2>, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 0xF]};
    return t;
}();

// The hash's 16 bytes in hex, in their order.
char* put_hex(char* w, const Print& print)
{
    for (int b = 0; b < 16; ++b, w += 2) {
        const std::uint64_t word = b < 8 ? print.low : print.high;
        std::memcpy(w, hex_pairs[word >> (8 * (b % 8)) & 0xFF].data(), 2);
    }
    return w;
}

// TRIGGER: the alarm's offset from the start, in minutes.
char* put_trigger(char* w, int minutes)
{
    if (minutes < 0) {
        *w++ = '-';
        minutes = -minutes;
    }
    w = put_number(put_literal(w, "PT"), minutes);
    *w++ = 'M';
    return w;
}

// Whether the first `len` bytes of a text are blanks and tabs alone, or
// none at all.
bool blank(const unsigned char* text, std::size_t len)
{
    return std::all_of(text, text + len, [](unsigned char c) { return c == ' ' || c == '\t'; });
}

// A note's length, and whether it is plain: printable ASCII with nothing
// to escape, which is its own text in any code page.
struct NoteShape {
    std::uint16_t len : 15;
    std::uint16_t plain : 1;
};
static_assert(sizeof(NoteShape) == 2);

void write_event(Lines& l,
                 RECORD r,
                 NoteShape shape,
                 const Print& print,
                 std::uint32_t ordinal,
                 std::string_view stamp,
                 CodePage code_page)
{
    const std::size_t note_len = shape.len;
    const bool plain = shape.plain;
    const auto* note = reinterpret_cast<const unsigned char*>(r->note());

    // Lines that always come together are written as one piece.
    char* const uid = put_literal(start_line(l), "BEGIN:VEVENT\r\n");
    char* w = put_hex(put_literal(uid, "UID:"), print);
    *w++ = '-';
    w = put_literal(put_literal(put_number(w, ordinal), "@plovex\r\nDTSTAMP:"), stamp);
    end_short(l, w);

    // Floating local times: a time of 24:00 or more is on a following day;
    // an end before the start, on the first day after it.
    end_short(l, put_local(put_literal(start_line(l), "DTSTART:"), r, r->stime));
    // An end at the start is a zero-length event, said so in a way every
    // calendar reads: without DTEND some would make it an hour long.
    int end = r->etime;
    if (end < r->stime)
        end += (r->stime - end + 24 * 60 - 1) / (24 * 60) * (24 * 60);
    if (end != r->stime)
        end_short(l, put_local(put_literal(start_line(l), "DTEND:"), r, end));
    else
        put_line(l, "DURATION:PT0S");

    auto text = [&](char* at, std::size_t len) {
        if (!plain)
            return put_text(at, note, note + len, code_page);
        std::memcpy(at, note, len);
        return at + len;
    };
    // A text of up to 150 bytes, three bytes each at most, is built in the
    // output; a longer one in `content`.
    constexpr std::size_t short_text = (output_slack - 64) / 3;
    auto text_line = [&](std::string_view name, std::size_t len) {
        if (len <= short_text) {
            char* const start = start_line(l);
            finish_line(l, start, text(put_literal(start, name), len));
        } else {
            end_line(l, text(put_literal(l.content, name), len));
        }
    };

    // A text of blanks alone is no value to a calendar, which trims it
    // away, property and all.
    const std::size_t summary_len = summary_length(r, code_page);
    const bool has_summary = !blank(note, summary_len);
    const bool has_note = !blank(note, note_len);
    if (has_summary)
        text_line("SUMMARY:", summary_len);
    if (summary_len < note_len && has_note)
        text_line("DESCRIPTION:", note_len);
    if (r->location_len > 0)  // 19 letters at most
        end_short(l, put_literal(put_literal(start_line(l), "LOCATION:"), r->location()));
    if (r->alarm) {
        put_line(l, "BEGIN:VALARM\r\nACTION:DISPLAY");
        // A display alarm must say something: the summary, else the whole
        // description, else a word of its own.
        if (has_summary || has_note)
            text_line("DESCRIPTION:", has_summary ? summary_len : note_len);
        else
            put_line(l, "DESCRIPTION:Reminder");
        end_short(l, put_trigger(put_literal(start_line(l), "TRIGGER:"), r->lead - r->stime));
        put_line(l, "END:VALARM\r\nEND:VEVENT");
    } else {
        put_line(l, "END:VEVENT");
    }
}

[[noreturn]] void bad_event(std::uint64_t line, std::string_view what)
{
    write_error({"Line ", std::to_string(line), ": ", what, "\n"});
    end_run(1);
}

}  // namespace

void check_event(RECORD r, std::uint64_t line, const DateRead& date)
{
    if (date.found == 0)
        bad_event(line, "the date is missing");
    if (date.found < 3)
        bad_event(line, "the date lacks its month or day");
    const bool positive = date.month >= 1 && date.day >= 1;
    if (!positive || !(chr::year{date.year} / chr::month{static_cast<unsigned>(date.month)} /
                       chr::day{static_cast<unsigned>(date.day)})
                          .ok()) {
        char text[32];
        char* w = format_d(text, date.year);
        *w++ = '-';
        w = format_2d(w, date.month);
        *w++ = '-';
        w = format_2d(w, date.day);
        bad_event(line, "the date " + std::string(text, w) + " is not a calendar date");
    }
    if (date.year < first_year || date.year > last_year)
        bad_event(line, "the year " + std::to_string(date.year) + " is outside 1900 to 2155");
    if (r->stime < 0)
        bad_event(line, "the start time is negative");
    if (r->etime < 0)
        bad_event(line, "the end time is negative");
    if (r->alarm && r->lead < 0)
        bad_event(line, "the alarm time is negative");
}

void write_calendar(CodePage code_page, std::int64_t stamp)
{
    // The list is newest first; events go in input order: one walk turns
    // it round. Then each note's shape and fingerprint, in pieces side by
    // side where the export is large. An appointment's UID is its
    // fingerprint and its ordinal among the appointments of the same
    // fingerprint, in input order.
    RECORD first = nullptr;
    std::size_t count = 0;
    for (RECORD r = records; r != nullptr; ++count) {
        const RECORD next = r->next;
        r->next = first;
        first = r;
        r = next;
    }
    records = first;
    constexpr std::size_t piece = output_piece_records;
    const std::vector<RECORD> starts = every_nth(records, piece);
    std::vector<Print> prints(count);
    std::vector<NoteShape> shapes(count);
    std::vector<char> piece_utf8(starts.size(), 1);
    const bool detect = code_page == CodePage::detect;
    for_parts(starts.size(), threads_for(count * 64), [&](std::size_t i) {
        RECORD r = starts[i];
        for (std::size_t index = i * piece; index < (i + 1) * piece && r != nullptr; ++index, r = r->next) {
            const std::size_t len = std::strlen(r->note());  // a line's at most
            const bool plain = plain_text(r->note(), r->note() + len);
            shapes[index] = {static_cast<std::uint16_t>(len), plain};
            prints[index] = fingerprint(r, len);
            if (detect && !plain && piece_utf8[i])
                piece_utf8[i] = is_utf8(std::string_view(r->note(), len));
        }
    });
    if (detect) {
        const bool all_utf8 = std::all_of(piece_utf8.begin(), piece_utf8.end(), [](char u) { return u != 0; });
        code_page = all_utf8 ? CodePage::utf8 : CodePage::cp437;
    }
    // Each appointment's ordinal, in input order, so that the events can be
    // written in pieces side by side.
    Ordinals ordinals(prints);
    std::vector<std::uint32_t> ordinal(prints.size());
    for (std::size_t i = 0; i < prints.size(); ++i)
        ordinal[i] = ordinals.next(prints[i]);

    char stamp_text[24];
    char* const stamp_end = put_moment(stamp_text, chr::sys_seconds{chr::seconds{stamp}});
    *stamp_end = 'Z';
    const std::string_view stamp_view(stamp_text, static_cast<std::size_t>(stamp_end + 1 - stamp_text));

    Lines head{fout, {}};
    put_line(head, "BEGIN:VCALENDAR");
    put_line(head, "VERSION:2.0");
    end_line(head, put_literal(put_literal(put_literal(head.content, "PRODID:-//plovex//plovex-ics "), plovex_version),
                               "//EN"));
    put_line(head, "CALSCALE:GREGORIAN");
    // Pieces of events side by side where the export is large: a record's
    // line of export is some 64 bytes.
    write_in_parts(*fout, starts.size(), threads_for(prints.size() * 64), [&](std::size_t i, OutStream& out) {
        Lines lines{&out, {}};
        RECORD r = starts[i];
        for (std::size_t index = i * piece; index < (i + 1) * piece && r != nullptr; ++index, r = r->next)
            write_event(lines, r, shapes[index], prints[index], ordinal[index], stamp_view, code_page);
    });
    put_line(head, "END:VCALENDAR");
    close_output(fout);
    fout = nullptr;
}

Hash128 appointment_hash(RECORD r)
{
    return hash_of(r, std::strlen(r->note()));
}

char32_t code_point(CodePage code_page, unsigned char byte)
{
    return byte < 0x80 ? byte : upper_half(code_page)[byte - 0x80];
}

bool is_utf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = s + bytes.size();
    char32_t c;
    while (s < end) {
        const std::uint64_t special = text_special_mask(reinterpret_cast<const char*>(s));
        if (special == 0) {
            s += 64;
            continue;
        }
        s += __builtin_ctzll(special);
        if (s < end && !next_utf8(s, end, c))
            return false;
    }
    return true;
}

std::string text_value(std::string_view bytes, CodePage code_page)
{
    std::string out(bytes.size() * 3, '\0');
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const char* const end = put_text(out.data(), s, s + bytes.size(), code_page);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

std::string folded(std::string_view line)
{
    std::string out;
    fold(line, [&out](std::string_view p, bool continued) {
        if (continued)
            out += ' ';
        out.append(p);
        out += line_break;
    });
    return out;
}
