#include "ics/writer.h"

#include "buffer_sizes.h"
#include "core/dos_numbers.h"
#include "core/pipeline.h"
#include "core/threads.h"
#include "ics/check.h"
#include "ics/uid.h"
#include "ics/zone.h"
#include "io/report.h"
#include "io/streams.h"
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

// Where one thread writes its lines: the stream, and the room where a
// content line is built before it is folded into it.
struct Lines {
    OutStream* out;
    char content[4 * 1024];
};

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

// YYYYMMDD.
char* put_date(char* w, chr::sys_days day)
{
    const chr::year_month_day ymd{day};
    w = put_year(w, static_cast<unsigned>(static_cast<int>(ymd.year())));
    w = put_pair(w, static_cast<unsigned>(ymd.month()));
    return put_pair(w, static_cast<unsigned>(ymd.day()));
}

// YYYYMMDDTHHMMSS of a moment counted from 1970.
char* put_moment(char* w, chr::sys_seconds t)
{
    const chr::sys_days day = chr::floor<chr::days>(t);
    const chr::hh_mm_ss time{t - day};
    w = put_date(w, day);
    *w++ = 'T';
    w = put_pair(w, static_cast<unsigned>(time.hours().count()));
    w = put_pair(w, static_cast<unsigned>(time.minutes().count()));
    return put_pair(w, static_cast<unsigned>(time.seconds().count()));
}

chr::sys_days date_of(RECORD r)
{
    return chr::year{first_year + r->year} / chr::month{r->month + 1u} / chr::day{r->day + 1u};
}

// A record's date as YYYYMMDD, made once for both of an event's times.
struct DayText {
    char text[8];
};
DayText day_text(RECORD r)
{
    DayText day;
    put_pair(put_pair(put_year(day.text, first_year + r->year), r->month + 1u), r->day + 1u);
    return day;
}

// The record's date and a time `minutes` after its midnight, as a floating
// local time: on the record's own day, `day`, without the calendar's
// arithmetic.
char* put_local(char* w, RECORD r, const DayText& day, int minutes)
{
    if (minutes < 0 || minutes >= 24 * 60)
        return put_moment(w, date_of(r) + chr::minutes{minutes});
    std::memcpy(w, day.text, sizeof day.text);
    w += sizeof day.text;
    *w++ = 'T';
    const auto within_day = static_cast<unsigned>(minutes);
    w = put_pair(w, within_day / 60);
    w = put_pair(w, within_day % 60);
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

char* put_number(char* w, long long value)
{
    return std::to_chars(w, w + 24, value).ptr;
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

// BEGIN, UID and DTSTAMP, lines that always come together, made at once.
void put_event_head(Lines& l, const Fingerprint& fingerprint, std::uint32_t ordinal, std::string_view stamp)
{
    char* const uid = put_literal(start_line(l), "BEGIN:VEVENT\r\n");
    char* w = put_hex(put_literal(uid, "UID:"), fingerprint);
    *w++ = '-';
    w = put_literal(put_literal(put_number(w, ordinal), "@plovex\r\nDTSTAMP:"), stamp);
    end_short(l, w);
}

// A local time `minutes` after the record's midnight, in UTC by the
// zone's rules on that date.
chr::sys_seconds utc_of(RECORD r, int minutes, const Zone& zone)
{
    const std::int64_t local = (std::int64_t{date_of(r).time_since_epoch().count()} * 24 * 60 + minutes) * 60;
    return chr::sys_seconds{chr::seconds{local - offset_of_local(zone, local)}};
}

char* put_utc(char* w, chr::sys_seconds t)
{
    w = put_moment(w, t);
    *w++ = 'Z';
    return w;
}

void put_event_times(Lines& l, RECORD r, const Zone* zone)
{
    // The organizer had no all-day appointments: its users wrote a whole
    // day from 0:00 to 23:59, or to 24:00. Such a day is an all-day event,
    // which calendars show as one, from its date to the next.
    if (r->stime == 0 && (r->etime == 23 * 60 + 59 || r->etime == 24 * 60)) {
        end_short(l, put_date(put_literal(start_line(l), "DTSTART;VALUE=DATE:"), date_of(r)));
        end_short(l, put_date(put_literal(start_line(l), "DTEND;VALUE=DATE:"), date_of(r) + chr::days{1}));
        return;
    }
    // A time of 24:00 or more is on a following day; an end before the
    // start, on the first day after it.
    int end = r->etime;
    if (end < r->stime)
        end += (r->stime - end + 24 * 60 - 1) / (24 * 60) * (24 * 60);
    // An end at the start is a zero-length event, said so in a way every
    // calendar reads: without DTEND some make it an hour long.
    constexpr std::string_view zero_length = "DURATION:PT0S";
    if (zone != nullptr) {
        const chr::sys_seconds from = utc_of(r, r->stime, *zone), until = utc_of(r, end, *zone);
        end_short(l, put_utc(put_literal(start_line(l), "DTSTART:"), from));
        // An end that a skipped hour puts at or before its start: the
        // event keeps no length rather than end before it begins.
        if (until > from)
            end_short(l, put_utc(put_literal(start_line(l), "DTEND:"), until));
        else
            put_line(l, zero_length);
        return;
    }
    // Floating local times, on the record's own day.
    const DayText day = day_text(r);
    end_short(l, put_local(put_literal(start_line(l), "DTSTART:"), r, day, r->stime));
    if (end != r->stime)
        end_short(l, put_local(put_literal(start_line(l), "DTEND:"), r, day, end));
    else
        put_line(l, zero_length);
}

// An event's note, as the lines of text properties that each take its
// first bytes.
struct EventNote {
    Lines& l;
    const unsigned char* note;
    std::size_t len;
    bool plain;
    CodePage code_page;

    // Its first `n` bytes as a TEXT value at `at`; the end of it.
    char* put(char* at, std::size_t n) const
    {
        if (!plain)
            return put_text_value(at, note, note + n, code_page);
        std::memcpy(at, note, n);
        return at + n;
    }
    // The property `name` of its first `n` bytes: built in the output up
    // to 150 bytes, three bytes each at most, else in `content`.
    void line(std::string_view name, std::size_t n) const
    {
        constexpr std::size_t short_text = (output_slack - 64) / 3;
        if (n <= short_text) {
            char* const start = start_line(l);
            finish_line(l, start, put(put_literal(start, name), n));
        } else {
            end_line(l, put(put_literal(l.content, name), n));
        }
    }
};

// The place after the note's first "@", as a TEXT value at w; its end, w
// where there is none. Where the CSV takes ASCII's letters alone, the
// calendar takes the code page's, so that a place keeps its name: 19
// letters of at most four bytes each. A plain note's is the CSV's.
char* put_place(const EventNote& n, RECORD r, char* w)
{
    if (n.plain)
        return put_literal(w, r->location());
    if (const void* at = std::memchr(n.note, '@', n.len)) {
        const auto* const place = static_cast<const unsigned char*>(at) + 1;
        return put_text_value(w, place, place + place_length(place, n.note + n.len, n.code_page), n.code_page);
    }
    return w;
}

void put_location(const EventNote& n, RECORD r)
{
    char* const start = start_line(n.l);
    char* const value = put_literal(start, "LOCATION:");
    if (char* const end = put_place(n, r, value); end != value)
        finish_line(n.l, start, end);
}

// The longest TEXT value of a place.
constexpr std::size_t place_room = 19 * 4 * 3;
static_assert(place_room + 9 + 64 <= output_slack);

// What an event says of its note: its summary, and its description where
// the note says more than the summary; a text of blanks alone is no value
// to a calendar, which trims it away, property and all.
struct EventTexts {
    std::size_t summary_len;
    bool has_summary;
    bool has_note;
    bool has_description;
};
EventTexts texts_of(const EventNote& note, RECORD r, CodePage code_page)
{
    const std::size_t summary_len = summary_length(r, code_page);
    const bool has_note = !blank(note.note, note.len);
    return {summary_len, !blank(note.note, summary_len), has_note, summary_len < note.len && has_note};
}

// What every event of the calendar shares.
struct EventStyle {
    std::string_view stamp;
    CodePage code_page;
    const Zone* zone;
};

void write_event(Lines& l,
                 RECORD r,
                 NoteShape shape,
                 const Fingerprint& fingerprint,
                 std::uint32_t ordinal,
                 const EventStyle& style)
{
    const CodePage code_page = style.code_page;
    const EventNote note{l, reinterpret_cast<const unsigned char*>(r->note()), shape.len, shape.plain != 0, code_page};
    put_event_head(l, fingerprint, ordinal, style.stamp);
    put_event_times(l, r, style.zone);
    const auto [summary_len, has_summary, has_note, has_description] = texts_of(note, r, code_page);
    if (has_summary)
        note.line("SUMMARY:", summary_len);
    if (has_description)
        note.line("DESCRIPTION:", note.len);
    put_location(note, r);
    if (!r->alarm) {
        put_line(l, "END:VEVENT");
        return;
    }
    put_line(l, "BEGIN:VALARM\r\nACTION:DISPLAY");
    // A display alarm must say something: the summary, else the whole
    // description, else a word of its own.
    if (has_summary || has_note)
        note.line("DESCRIPTION:", has_summary ? summary_len : note.len);
    else
        put_line(l, "DESCRIPTION:Reminder");
    end_short(l, put_trigger(put_literal(start_line(l), "TRIGGER:"), r->lead - r->stime));
    put_line(l, "END:VALARM\r\nEND:VEVENT");
}

// Whether each note is plain, a bit each, taken from the keys' plain_bit:
// so that the keys can go before the events are written.
using PlainBits = std::vector<std::uint64_t>;
PlainBits plain_bits(const std::vector<std::uint32_t>& keys, std::size_t threads)
{
    PlainBits bits((keys.size() + 63) / 64);
    constexpr std::size_t words = 4096;  // a task's, of 64 keys each
    for_each_task((bits.size() + words - 1) / words, threads, [&](std::size_t task) {
        for (std::size_t w = task * words; w < std::min(bits.size(), (task + 1) * words); ++w) {
            const std::size_t first = w * 64, n = std::min<std::size_t>(keys.size() - first, 64);
            std::uint64_t word = 0;
            for (std::size_t b = 0; b < n; ++b)
                word |= std::uint64_t{keys[first + b] & plain_bit} << b;
            bits[w] = word;
        }
    });
    return bits;
}

// Each note's shape: its length, as measured, and whether it is plain.
NoteShape shape_of(const PlainBits& plain, std::size_t index, std::size_t len)
{
    return {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(plain[index / 64] >> (index % 64) & 1)};
}

std::string_view name_of(CodePage code_page)
{
    switch (code_page) {
        case CodePage::cp437:
            return "437";
        case CodePage::cp850:
            return "850";
        case CodePage::cp1252:
            return "1252";
        case CodePage::utf8:
            return "utf-8";
        case CodePage::detect:
            break;
    }
    return "";
}

// DTSTAMP's value, the same for every event.
struct Stamp {
    char text[24];
    std::size_t len;
    std::string_view view() const { return {text, len}; }
};
Stamp stamp_of(std::int64_t seconds)
{
    Stamp s;
    char* const end = put_moment(s.text, chr::sys_seconds{chr::seconds{seconds}});
    *end = 'Z';
    s.len = static_cast<std::size_t>(end + 1 - s.text);
    return s;
}

void put_calendar_head(Lines& head)
{
    put_line(head, "BEGIN:VCALENDAR");
    put_line(head, "VERSION:2.0");
    end_line(head, put_literal(put_literal(put_literal(head.content, "PRODID:-//plovex//plovex-ics "), plovex_version),
                               "//EN"));
    put_line(head, "CALSCALE:GREGORIAN");
}

// The export's first events as the calendar holds them, for a caller that
// shows them: the description, else the summary, and the location, each
// as its TEXT value.
void report_first_events(const PlainBits& plain, CodePage code_page)
{
    std::vector<char> text;
    char place[place_room];
    RECORD r = records;
    for (std::size_t index = 0; index < reported_appointments && r != nullptr; ++index, r = r->next) {
        const std::size_t len = std::strlen(r->note());
        const NoteShape shape = shape_of(plain, index, len);
        Lines none{nullptr, {}};
        const EventNote note{none, reinterpret_cast<const unsigned char*>(r->note()), len, shape.plain != 0, code_page};
        const EventTexts texts = texts_of(note, r, code_page);
        text.resize(3 * len + 64);
        const char* const text_end = note.put(text.data(), texts.has_description ? len
                                                           : texts.has_summary   ? texts.summary_len
                                                                                 : std::size_t{0});
        report_values("event", {std::string_view(text.data(), static_cast<std::size_t>(text_end - text.data())),
                                std::string_view(place, static_cast<std::size_t>(put_place(note, r, place) - place))});
    }
}

// What the events are made of, found before any is written: the pieces
// of the list, each appointment's UID ordinal where it comes more than
// once, and whether each note is plain.
struct Events {
    std::size_t count = 0;
    std::size_t piece = 0;
    std::size_t threads = 1;
    std::vector<RECORD> starts;
    std::vector<Repeat> repeat;
    PlainBits plain;
    EventStyle style;
};

// The event of the list's `index`th record.
RECORD record_at(const Events& e, std::size_t index)
{
    RECORD r = e.starts[index / e.piece];
    for (std::size_t n = index % e.piece; n > 0; --n)
        r = r->next;
    return r;
}

// Writes the events of the records from `from` to `to` (indexes in the
// list) to `lines`, telling each one's index and end.
template <class Ended>
void write_range(const Events& e, std::size_t from, std::size_t to, Lines& lines, Ended ended)
{
    auto next_repeat = std::lower_bound(e.repeat.begin(), e.repeat.end(), from,
                                        [](const Repeat& a, std::size_t index) { return a.index < index; });
    RECORD r = from < to ? record_at(e, from) : nullptr;
    for (std::size_t index = from; index < to; ++index, r = r->next) {
        std::uint32_t ordinal = 1;
        if (next_repeat != e.repeat.end() && next_repeat->index == index)
            ordinal = (next_repeat++)->ordinal;
        const std::size_t len = std::strlen(r->note());
        write_event(lines, r, shape_of(e.plain, index, len), fingerprint_of(r, len), ordinal, e.style);
        ended(index);
    }
}

// The same of piece i.
template <class Ended>
void write_piece(const Events& e, std::size_t i, Lines& lines, Ended ended)
{
    write_range(e, i * e.piece, std::min(e.count, (i + 1) * e.piece), lines, ended);
}

// Pieces of events side by side where the export is large. The list goes
// from the export's start on, and the pieces still to come read nothing
// before their first record among its bytes: the rest goes back to the
// system as the pieces are written. For a caller that takes the calendar
// in files, one event at a time, each one's end told.
void write_events(const Events& e, FileCuts& cuts, FileCuts& imports)
{
    const char* kept_begin = run_store.input;
    const auto done = [&](std::size_t n) {
        if (const RECORD r = first_in_input(e.starts[n], e.piece)) {
            const char* const needed = reinterpret_cast<const char*>(r);
            forget_input(kept_begin, needed);
            kept_begin = needed;
        }
    };
    write_in_parts(
        *fout, e.starts.size(), cuts.wanted() || imports.wanted() ? 1 : e.threads,
        [&](std::size_t i, OutStream& out) {
            Lines lines{&out, {}};
            write_piece(e, i, lines, [&](std::size_t) {
                if (cuts.wanted())
                    cuts.item_ended(output_offset(fout));
                if (imports.wanted())
                    imports.item_ended(output_offset(fout));
            });
        },
        done);
}

// The list turned round to input order, and what its events are made of.
// An appointment's UID is its fingerprint and its ordinal among the
// appointments of the same fingerprint, in input order: found before the
// events are written in pieces side by side.
Events events_of(const CalendarStyle& style, const Stamp& stamp)
{
    Events e;
    e.threads = threads_for(run_store.input_bytes);
    e.count = reverse_records(e.threads);
    // An event takes about four times its line of the export: a fixed
    // score of lines, and its note up to three times.
    e.piece = records_per_piece(e.count, run_store.input_bytes, 4);
    e.starts = every_nth(e.piece, e.threads);
    CodePage code_page = style.code_page;
    const bool detect = code_page == CodePage::detect;
    // Whether the texts are ASCII, read in any code page alike, is found
    // for a caller that asks for it alone.
    const bool ascii = report_wanted();
    const Keys keys = keys_of(e.starts, e.piece, e.count, e.threads, detect, ascii);
    if (detect)
        code_page = keys.all_utf8 ? CodePage::utf8 : CodePage::cp437;
    report_fact("codepage", name_of(code_page));
    if (ascii)
        report_fact("ascii", keys.all_ascii ? "yes" : "no");
    e.repeat = repeats_of(e.starts, e.piece, keys.keys, e.threads);
    e.plain = plain_bits(keys.keys, e.threads);
    e.style = {stamp.view(), code_page, style.zone};
    if (report_wanted())
        report_first_events(e.plain, code_page);
    return e;
}

constexpr std::string_view calendar_end = "END:VCALENDAR";

// The calendar's head, as every file of it begins.
std::string calendar_head()
{
    std::vector<char> bytes;
    OutMemory memory = memory_output(bytes);
    Lines head{&memory, {}};
    put_calendar_head(head);
    return {memory.buf, memory.next};
}

// "1996-05-27 at 09:30": which appointment an event is.
std::string when_of(RECORD r)
{
    char text[24];
    const chr::year_month_day ymd{date_of(r)};
    char* w = put_year(text, static_cast<unsigned>(static_cast<int>(ymd.year())));
    *w++ = '-';
    w = put_pair(w, static_cast<unsigned>(ymd.month()));
    *w++ = '-';
    w = put_pair(w, static_cast<unsigned>(ymd.day()));
    w = put_literal(w, " at ");
    w = put_pair(w, static_cast<unsigned>(r->stime / 60 % 100));
    *w++ = ':';
    w = put_pair(w, static_cast<unsigned>(r->stime % 60));
    return {text, w};
}

// Where each file of the calendar ends, as an index of the events after
// its last: each holds the head, as many whole events as fit within the
// limits, and the end. An event that no file holds alone is a fault.
Fault plan_files(const Events& e, FileLimits limits, std::size_t around, std::vector<std::size_t>& ends)
{
    // Each event's bytes, made and measured on every thread, then let go.
    std::vector<std::uint32_t> sizes(e.count);
    for_each_task(e.starts.size(), e.threads, [&](std::size_t i) {
        std::vector<char> bytes;
        OutMemory memory = memory_output(bytes);
        Lines lines{&memory, {}};
        std::size_t from = 0;
        write_piece(e, i, lines, [&](std::size_t index) {
            const auto end = static_cast<std::size_t>(memory.next - memory.buf);
            sizes[index] = static_cast<std::uint32_t>(end - from);
            from = end;
            if (end > 1024 * 1024) {
                memory.next = memory.buf;
                from = 0;
            }
        });
    });
    const std::uint64_t most_bytes = limits.bytes != 0 ? limits.bytes : UINT64_MAX;
    const std::uint64_t most_events = limits.events != 0 ? limits.events : UINT64_MAX;
    std::uint64_t bytes = around, events = 0;
    for (std::size_t index = 0; index < e.count; ++index) {
        if (around + sizes[index] > most_bytes)
            return fault_of({"The event of the appointment on ", when_of(record_at(e, index)), " takes ",
                             std::to_string(sizes[index]), " bytes: a file of at most ", std::to_string(most_bytes),
                             " bytes cannot hold it with the calendar's head and end\n"});
        if (events > 0 && (bytes + sizes[index] > most_bytes || events == most_events)) {
            ends.push_back(index);
            bytes = around;
            events = 0;
        }
        bytes += sizes[index];
        ++events;
    }
    ends.push_back(e.count);
    return {};
}

}  // namespace

Fault write_calendar(const CalendarStyle& style)
{
    const Stamp when = stamp_of(style.stamp);
    const Events e = events_of(style, when);
    Lines head{fout, {}};
    put_calendar_head(head);
    const std::uint64_t head_end = output_offset(fout), tail = calendar_end.size() + line_break.size();
    FileCuts cuts(FileCuts::For::download, head_end, tail), imports(FileCuts::For::import, head_end, tail);
    if (cuts.wanted() || imports.wanted()) {
        report_fact("head", head_end);
        report_fact("tail", tail);
    }
    write_events(e, cuts, imports);
    put_line(head, calendar_end);
    return close_run_output();
}

Fault write_calendar_files(const CalendarStyle& style, FileLimits limits, const OpenFiles& open)
{
    const Stamp when = stamp_of(style.stamp);
    const Events e = events_of(style, when);
    const std::string head = calendar_head();
    std::vector<std::size_t> ends;
    if (Fault fault = plan_files(e, limits, head.size() + calendar_end.size() + line_break.size(), ends))
        return fault;
    std::vector<OutFile*> files;
    if (Fault fault = open(ends.size(), files))
        return fault;
    // The files side by side, each on a thread with a buffer of its own
    // while it is written.
    for_each_task(files.size(), e.threads, [&](std::size_t k) {
        std::vector<char> room;
        use_buffer(files[k], &room);
        Lines lines{files[k], {}};
        write_bytes(files[k], head);
        write_range(e, k == 0 ? 0 : ends[k - 1], ends[k], lines, [](std::size_t) {});
        put_line(lines, calendar_end);
        flush_output(files[k]);
        use_buffer(files[k], nullptr);
    });
    return close_outputs(files);
}
