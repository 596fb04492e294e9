/*
 * Turns the list of appointment records into iCalendar text on fout. write_calendar puts the list
 * in input order, settles one code page for all notes and numbers appointments with equal
 * fingerprints, then has write_event write each record. A content line is built in the shared
 * buffer `content` by put functions that take a write position and return the one after their
 * text; end_line then folds it into fout, so one line must be ended before the next is begun.
 * check_event refuses a record by ending the run, and the last functions offer the same decoding,
 * escaping and folding on strings.
 */
#include "ics_writer.h"

#include "ics_codepages.h"
#include "platform.h"
#include "version.h"

#include <algorithm>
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
    // C0 and C1 could begin only overlong forms of ASCII, and F5 and up only values past 0x10FFFF,
    // so none of them is taken as a lead byte.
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
    // For E2 82 AC, c starts as 0x02, becomes 0x82, then 0x20AC, the euro sign.
    for (int i = 0; i < more; ++i) {
        if (!continuation(s[i]))
            return false;
        c = c << 6 | (s[i] & 0x3F);
    }
    // Overlong forms and surrogates are no characters: E0 80 80 gives 0, which is under the 0x800
    // that three bytes are for.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    // Only a whole, valid character moves s further, so a caller that goes on after a false tries
    // again at the very next byte.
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

// Any other code page, utf8 and detect included, gets the 437 table; put_text does not look into
// it for UTF-8.
const CodePageHalf& upper_half(CodePage code_page)
{
    return code_page == CodePage::cp850 ? code_page_850 : code_page == CodePage::cp1252 ? code_page_1252 : code_page_437;
}

// The TEXT value of [s, end), written from w on: at most three bytes for
// each byte read.
char* put_text(char* w, const unsigned char* s, const unsigned char* end, CodePage code_page)
{
    const CodePageHalf& upper = upper_half(code_page);
    while (s < end) {
        char32_t c;
        if (code_page == CodePage::utf8) {
            // Each byte that starts no character becomes one U+FFFD, three bytes of output, which
            // keeps to the bound above.
            if (!next_utf8(s, end, c))
                c = 0xFFFD;
        } else {
            c = *s < 0x80 ? *s : upper[*s - 0x80];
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
            continue;
        case '\\':
        case ';':
        case ',':
            *w++ = '\\';
            *w++ = static_cast<char>(c);
            continue;
        case '\t':
            *w++ = '\t';
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            c = 0xFFFD;  // a control character iCalendar cannot carry
        w = put_utf8(w, c);
    }
    return w;
}

// Content lines are built here, then folded into the output.
char content[4 * 1024];

// Cuts a content line into pieces of at most 75 octets, a continuation's
// leading blank counted, never inside a UTF-8 sequence; `piece` takes each
// with whether it continues the one before.
template <class Piece>
void fold(std::string_view line, Piece piece)
{
    // A 160-octet ASCII line is cut into 75, 74 and 11, as later pieces give one octet to the
    // blank. An empty line still gives one empty piece.
    std::size_t room = 75;
    for (bool continued = false;; continued = true, room = 74) {
        std::size_t take = std::min(line.size(), room);
        // line[take] would begin the next piece; while it is a continuation byte the cut moves
        // back, to before the character's lead byte.
        while (take < line.size() && take > 0 && continuation(static_cast<unsigned char>(line[take])))
            --take;
        piece(line.substr(0, take), continued);
        line.remove_prefix(take);
        if (line.empty())
            return;
    }
}

// Writes the content line built in `content`, up to `end`, folded.
void end_line(const char* end)
{
    fold(std::string_view(content, static_cast<std::size_t>(end - content)), [](std::string_view p, bool continued) {
        // Asked for anew for each piece, as the buffer may have to be drained between them. A
        // piece needs at most 77 bytes, blank and line break counted, well within the output_slack
        // that one call grants.
        char* w = output_room(fout);
        if (continued)
            *w++ = ' ';
        std::memcpy(w, p.data(), p.size());
        w += p.size();
        std::memcpy(w, line_break.data(), line_break.size());
        fout->next = w + line_break.size();
    });
}

char* put_literal(char* w, std::string_view s)
{
    std::memcpy(w, s.data(), s.size());
    return w + s.size();
}

void put_line(std::string_view whole)
{
    end_line(put_literal(content, whole));
}

// Fills from the last digit back, so 7 at width 2 gives 07; digits beyond the width are lost.
char* put_digits(char* w, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; --i, value /= 10)
        w[i] = static_cast<char>('0' + value % 10);
    return w + width;
}

// YYYYMMDDTHHMMSS of a moment counted from 1970.
char* put_moment(char* w, chr::sys_seconds t)
{
    // Rounding down, not toward zero, keeps the time of day from going negative before 1970: -1
    // second is 19691231T235959.
    const chr::sys_days day = chr::floor<chr::days>(t);
    const chr::year_month_day ymd{day};
    const chr::hh_mm_ss time{t - day};
    w = put_digits(w, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
    w = put_digits(w, static_cast<unsigned>(ymd.month()), 2);
    w = put_digits(w, static_cast<unsigned>(ymd.day()), 2);
    *w++ = 'T';
    w = put_digits(w, static_cast<unsigned>(time.hours().count()), 2);
    w = put_digits(w, static_cast<unsigned>(time.minutes().count()), 2);
    return put_digits(w, static_cast<unsigned>(time.seconds().count()), 2);
}

// Month and day are held from 0, the year from 1900: 124, 1, 28 is 29 February 2024.
chr::sys_days date_of(RECORD r)
{
    return chr::year{first_year + r->year} / chr::month{r->month + 1u} / chr::day{r->day + 1u};
}

// The note's length, and where its summary ends: at the short
// description's end, or before a UTF-8 character that end would split.
std::size_t summary_length(RECORD r, CodePage code_page)
{
    const auto* note = reinterpret_cast<const unsigned char*>(r->note());
    // In UTF-8, "caf" followed by C3 A9, with a desc_len of 4, would be cut between those two
    // bytes; note[4] is A9, so len drops to 3. At the note's end note[len] is the NUL, which stops
    // the loop at once.
    std::size_t len = r->desc_len;
    if (code_page == CodePage::utf8)
        while (len > 0 && continuation(note[len]))
            --len;
    return len;
}

// The same for the same appointment, whatever else the export holds.
std::uint64_t fingerprint(RECORD r)
{
    // The UIDs are made from this value, so a change to the fields mixed in, their order or the
    // constants gives appointments new UIDs.
    std::uint64_t h = 0xCBF29CE484222325u;  // FNV-1a
    auto mix = [&h](unsigned char b) { h = (h ^ b) * 0x100000001B3u; };
    for (unsigned char b : {r->year, r->month, r->day})
        mix(b);
    for (std::int16_t t : {r->stime, r->etime, r->lead}) {
        mix(static_cast<unsigned char>(t & 0xFF));
        mix(static_cast<unsigned char>((t >> 8) & 0xFF));
    }
    mix(static_cast<unsigned char>(r->alarm));
    for (const char* s = r->note();; ++s) {
        mix(static_cast<unsigned char>(*s));
        if (*s == '\0')
            return h;
    }
}

char* put_number(char* w, long long value)
{
    return std::to_chars(w, w + 24, value).ptr;
}

char* put_hex(char* w, std::uint64_t v)
{
    for (int i = 15; i >= 0; --i, v >>= 4)
        w[i] = "0123456789abcdef"[v & 0xF];
    return w + 16;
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

void write_event(RECORD r, std::uint64_t fingerprint, std::uint32_t ordinal, std::string_view stamp,
                 CodePage code_page)
{
    put_line("BEGIN:VEVENT");
    char* w = put_literal(content, "UID:");
    w = put_hex(w, fingerprint);
    *w++ = '-';
    end_line(put_literal(put_number(w, ordinal), "@plovex"));
    end_line(put_literal(put_literal(content, "DTSTAMP:"), stamp));

    // Floating local times: a time of 24:00 or more is on a following day;
    // an end before the start, on the first day after it.
    const chr::sys_days date = date_of(r);
    const chr::sys_seconds start = date + chr::minutes{r->stime};
    end_line(put_moment(put_literal(content, "DTSTART:"), start));
    if (r->etime != r->stime) {
        int end = r->etime;
        // Whole days are added, rounded up: an end of 60 (01:00) is 1320 short of a start of 1380
        // (23:00), so one day makes it 1500.
        if (end < r->stime)
            end += (r->stime - end + 24 * 60 - 1) / (24 * 60) * (24 * 60);
        // The added days can land the end on the start, as with a start of 1500 and an end of 60;
        // such an event gets no DTEND, like one whose times were equal.
        if (end != r->stime)
            end_line(put_moment(put_literal(content, "DTEND:"), date + chr::minutes{end}));
    }

    const auto* note = reinterpret_cast<const unsigned char*>(r->note());
    const std::size_t note_len = std::strlen(r->note());
    const std::size_t summary_len = summary_length(r, code_page);
    if (summary_len > 0)  // an empty value is no value to a calendar
        end_line(put_text(put_literal(content, "SUMMARY:"), note, note + summary_len, code_page));
    // The description is the whole note, its summary part included; it is left out when the
    // summary already says it all.
    if (summary_len < note_len)
        end_line(put_text(put_literal(content, "DESCRIPTION:"), note, note + note_len, code_page));
    if (r->location_len > 0)
        end_line(put_literal(put_literal(content, "LOCATION:"), r->location()));
    if (r->alarm) {
        put_line("BEGIN:VALARM");
        put_line("ACTION:DISPLAY");
        // A display alarm must say something: the summary, else the whole
        // description, else a word of its own.
        const std::size_t says = summary_len > 0 ? summary_len : note_len;
        char* const w = put_literal(content, "DESCRIPTION:");
        end_line(says > 0 ? put_text(w, note, note + says, code_page) : put_literal(w, "Reminder"));
        // Both count minutes from the same midnight: an alarm at 525 for a start at 540 gives -15,
        // written -PT15M, and one at the start gives PT0M.
        end_line(put_trigger(put_literal(content, "TRIGGER:"), r->lead - r->stime));
        put_line("END:VALARM");
    }
    put_line("END:VEVENT");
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
    // Tested before the casts, which would turn a negative month or day into a large unsigned
    // number. 2023-02-29 passes here and fails ok().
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
    // The list is newest first; events go in input order.
    RECORD first = nullptr;
    std::size_t count = 0;
    for (RECORD r = records; r != nullptr; ++count) {
        // The next record is saved before the link is turned round. The list stays turned
        // afterwards, so a second call would put it back to newest first.
        const RECORD next = r->next;
        r->next = first;
        first = r;
        r = next;
    }
    records = first;

    // One note that is not UTF-8 makes the whole calendar code page 437; plain ASCII counts as
    // UTF-8.
    if (code_page == CodePage::detect) {
        code_page = CodePage::utf8;
        for (RECORD r = records; r != nullptr && code_page == CodePage::utf8; r = r->next)
            if (!is_utf8(r->note()))
                code_page = CodePage::cp437;
    }

    // An appointment's UID is its fingerprint and its ordinal among the
    // appointments of the same fingerprint, in input order.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
    order.reserve(count);
    std::uint32_t index = 0;
    for (RECORD r = records; r != nullptr; r = r->next)
        order.emplace_back(fingerprint(r), index++);
    std::vector<std::uint32_t> ordinal(count);
    std::vector<std::uint64_t> fingerprints(count);
    // Pairs sort by fingerprint, then by index, so equal fingerprints lie together in input order.
    // Fingerprints A, B, A sort as A0, A2, B1 and give the ordinals 1, 2 and 1, which land by
    // input position as 1, 1, 2.
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const bool same = i > 0 && order[i].first == order[i - 1].first;
        ordinal[order[i].second] = same ? ordinal[order[i - 1].second] + 1 : 1;
        fingerprints[order[i].second] = order[i].first;
    }
    order = {};

    // Holds fifteen characters from put_moment and the Z for UTC, which the events' own times do
    // not carry.
    char stamp_text[24];
    char* const stamp_end = put_moment(stamp_text, chr::sys_seconds{chr::seconds{stamp}});
    *stamp_end = 'Z';
    const std::string_view stamp_view(stamp_text, static_cast<std::size_t>(stamp_end + 1 - stamp_text));

    put_line("BEGIN:VCALENDAR");
    put_line("VERSION:2.0");
    end_line(put_literal(put_literal(put_literal(content, "PRODID:-//plovex//plovex-ics "), plovex_version), "//EN"));
    put_line("CALSCALE:GREGORIAN");
    index = 0;
    // The index must step with the list, in the order the fingerprints were taken, as both tables
    // go by input position.
    for (RECORD r = records; r != nullptr; r = r->next, ++index)
        write_event(r, fingerprints[index], ordinal[index], stamp_view, code_page);
    put_line("END:VCALENDAR");
    close_output(fout);
    fout = nullptr;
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
    while (s < end)
        if (!next_utf8(s, end, c))
            return false;
    return true;
}

std::string text_value(std::string_view bytes, CodePage code_page)
{
    // Sized for put_text's worst case, three bytes for each one read, then cut to what was
    // written.
    std::string out(bytes.size() * 3, '\0');
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const char* const end = put_text(out.data(), s, s + bytes.size(), code_page);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

std::string folded(std::string_view line)
{
    std::string out;
    // Breaks lines just as end_line does, without touching fout or `content`.
    fold(line, [&out](std::string_view p, bool continued) {
        if (continued)
            out += ' ';
        out.append(p);
        out += line_break;
    });
    return out;
}
