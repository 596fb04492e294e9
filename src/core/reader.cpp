#include "core/reader.h"

#include "core/dos_numbers.h"
#include "core/input.h"
#include "io/streams.h"
#include "kernels/kernels.h"
#include "system/bytes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr int line_size = 1024;
constexpr int line_read_size = 1022;  // at most 1021 characters a line
constexpr std::size_t line_max = line_read_size - 1;
constexpr std::size_t desc_max = 51;
constexpr std::size_t location_max = 19;
static_assert(sizeof(Loader::line) >= line_size + input_slack);
// A line of the usual shape is first read at fixed places: the date's
// eight digits and comma, three quoted times of two-digit hours, and the
// quote after them, 34 bytes from where the line starts; then its texts
// by the kernels, which stop at the line's end at the latest, and the two
// bytes after the flag.
constexpr std::size_t fixed_reach = 34;
static_assert(line_overread >= fixed_reach && line_overread >= kernel_overread + 2);

constexpr std::array<bool, 256> make_alnum()
{
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return t;
}
constexpr auto alnum = make_alnum();

bool is_alnum(unsigned char c)
{
    return alnum[c];
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The text [s, end) with its escapes resolved and every space that follows
// a blank dropped, written from `out` on; the end of what was written.
// `out` may be `s` itself, since no byte is written before it is read.
// What lies between the escapes and the dropped spaces is copied whole.
char* decode_text(const char* s, const char* end, char* out)
{
    char* w = out;
    bool blank_before = false;  // the byte before s
    while (s < end) {
        const std::size_t plain = find_escape_or_blank(s, static_cast<std::size_t>(end - s), blank_before);
        std::memmove(w, s, plain);
        w += plain;
        s += plain;
        if (s == end)
            break;
        if (*s == '\\') {
            // An escape takes the byte after it, if the text holds one; a
            // backslash at the very end of a line is kept, and the field
            // then lacks its closing quote.
            char c = '\\';
            if (s + 1 < end) {
                c = *++s;
                if (c == 'r')
                    c = '\r';
                else if (c == 'n')
                    c = '\n';
            }
            *w++ = c;
        }
        // Else a space after a blank, which is dropped.
        blank_before = is_blank(*s);
        ++s;
    }
    return w;
}

// What an appointment line gives besides its description.
struct Fields {
    std::uint8_t year = 0, month = 0, day = 0;
    std::int16_t stime = 0, etime = 0, lead = 0;
    bool alarm = false;
};

// Fills a new record from the fields and its note of `len` bytes, whose
// first tab and "@" are at `tab` and `at` (or at len).
void fill(RECORD r, const Fields& f, const char* note, std::size_t len, std::size_t tab, std::size_t at)
{
    r->year = f.year;
    r->month = f.month;
    r->day = f.day;
    r->stime = f.stime;
    r->etime = f.etime;
    r->lead = f.lead;
    r->alarm = f.alarm;
    const auto duration = static_cast<std::int16_t>(f.etime - f.stime);
    r->weekview = duration >= 60;
    r->monthview = duration >= 120;
    // The note up to its first tab, at most 51 characters.
    r->desc_len = static_cast<std::uint8_t>(std::min({len, desc_max, tab}));
    // The letters and digits right after the note's first "@".
    if (at < len && is_alnum(static_cast<unsigned char>(note[at + 1]))) {
        std::size_t n = 1;
        while (n < location_max && is_alnum(static_cast<unsigned char>(note[at + 1 + n])))
            ++n;
        r->location_at = static_cast<std::uint16_t>(at + 1);
        r->location_len = static_cast<std::uint8_t>(n);
    }
}

std::size_t position_in(const char* s, std::size_t len, char c)
{
    const void* found = std::memchr(s, c, len);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - s) : len;
}

// One line by the field readers, into a record of its own, made once the
// whole line has been read without a fault.
Fault load_line(Loader& loader, const char* line, DateRead& date, RECORD& r)
{
    char* const note_buf = loader.note;
    char* const flag_buf = loader.flag;
    Fields f;
    const char* p = line;
    std::size_t len = 0, flag_len = 0;
    date = get_date(p, f.year, f.month, f.day);
    Fault fault = check_syntax(line, p++, ',', "after 'date'");
    if (!fault)
        fault = get_time(p, f.stime);
    if (!fault)
        fault = check_syntax(line, p++, ',', "after 'start time'");
    if (!fault)
        fault = get_time(p, f.etime);
    if (!fault)
        fault = check_syntax(line, p++, ',', "after 'end time'");
    if (!fault)
        fault = get_time(p, f.lead);
    if (!fault)
        fault = check_syntax(line, p++, ',', "after 'alarm time'");
    if (!fault)
        fault = get_text(p, note_buf, len);
    if (!fault)
        fault = check_syntax(line, p++, ',', "after 'description'");
    if (!fault)
        fault = get_text(p, flag_buf, flag_len);
    if (fault)
        return fault;
    f.alarm = flag_buf[0] == 'Y';

    r = new_rec(*loader.store, len + 1);
    char* const note = note_room(r);
    std::memcpy(note, note_buf, len + 1);
    fill(r, f, note, len, position_in(note, len, '\t'), position_in(note, len, '@'));
    return {};
}

// A digit's value; above 9 for any other byte.
unsigned digit(const char* p, std::size_t i)
{
    return static_cast<unsigned char>(p[i]) - unsigned{'0'};
}

// A quoted H:MM or HH:MM and the comma after it, at q: its minutes, and q
// past it. Any other form sets `bad`, and q and the minutes mean nothing.
[[gnu::always_inline]] inline std::int16_t fast_time(const char*& q, unsigned& bad)
{
    const unsigned h1 = digit(q, 1), h2 = digit(q, 2);
    const bool two = h2 < 10;  // HH:MM; a colon is no digit
    const char* const m = q + 3 + two;
    const unsigned m1 = digit(m, 0), m2 = digit(m, 1);
    bad |= (q[0] ^ '"') | (h1 > 9) | (m[-1] ^ ':') | (m1 > 9) | (m2 > 9) | (m[2] ^ '"') | (m[3] ^ ',');
    q = m + 4;
    const unsigned hours = two ? h1 * 10 + h2 : h1;
    return static_cast<std::int16_t>(hours * 60 + m1 * 10 + m2);
}

// The alarm flag's closing quote, the flag starting at `flag`; null where
// the flag is not closed.
const char* fast_flag_end(const char* flag)
{
    const auto first = static_cast<unsigned char>(flag[0]);
    if (first == '"')
        return flag;
    if (first > '\r' && first != '\\' && flag[1] == '"')
        return flag + 1;
    const TextScan scan = scan_text(flag);
    return scan.closed ? flag + scan.end : nullptr;
}

// The start of the next line after `after`, and the CRs before it, which
// do not count in the line's length as read.
struct NextLine {
    const char* start;
    std::size_t crs;
};
NextLine fast_next_line(const char* after, const char* end)
{
    const char* lf = after;
    std::size_t crs = 0;
    if (lf[0] == '\r' && lf[1] == '\n') {
        ++lf;
        crs = 1;
    } else if (lf[0] != '\n') {
        const void* found = std::memchr(lf, '\n', static_cast<std::size_t>(end - lf));
        const char* const stop = found ? static_cast<const char*>(found) : end;
        crs = static_cast<std::size_t>(std::count(lf, stop, '\r'));
        lf = stop;
    }
    return {lf < end ? lf + 1 : end, crs};
}

// Reads the line at `cursor` where it lies, when it has the usual shape:
// an eight-digit date, times of H:MM or HH:MM, texts that hold no control
// byte but tabs, and the whole line within the line limit. Its record is
// made in the bytes its date and times took, its note decoded in place
// after it. False, with nothing changed, for any other line.
bool load_fast(RecordStore& store, char*& cursor, const char* end, DateRead& read)
{
    char* const s = cursor;
    // The date's eight digits as one word: each byte's high nibble 3 and
    // its low nibble at most 9.
    const std::uint64_t date = load_le64(s);
    constexpr std::uint64_t threes = 0x3030303030303030u, highs = 0xF0F0F0F0F0F0F0F0u;
    unsigned bad = (s[8] ^ ',') | ((date & highs) != threes) | (((date + 0x0606060606060606u) & highs) != threes);
    // Pairs of digits in bytes 0, 2, 4 and 6: century, year, month, day.
    const std::uint64_t values = date - threes;
    const std::uint64_t pairs = (values * 10 + (values >> 8)) & 0x00FF00FF00FF00FFu;
    Fields f;
    f.year = static_cast<std::uint8_t>((pairs & 0xFF) * 100 + (pairs >> 16 & 0xFF) - 1900);
    f.month = static_cast<std::uint8_t>((pairs >> 32 & 0xFF) - 1);
    f.day = static_cast<std::uint8_t>((pairs >> 48) - 1);
    read = {static_cast<std::int16_t>((pairs & 0xFF) * 100 + (pairs >> 16 & 0xFF)),
            static_cast<std::int16_t>(pairs >> 32 & 0xFF), static_cast<std::int16_t>(pairs >> 48), 3};
    const char* q = s + 9;
    f.stime = fast_time(q, bad);
    f.etime = fast_time(q, bad);
    f.lead = fast_time(q, bad);
    if ((bad | (q[0] ^ '"')) != 0)
        return false;

    char* const text = s + (q + 1 - s);
    const TextScan note = scan_text(text);
    const char* const close = text + note.end;
    if (!note.closed || close[1] != ',' || close[2] != '"')
        return false;
    const char* const flag = close + 3;
    const char* const flag_end = fast_flag_end(flag);
    if (flag_end == nullptr)
        return false;
    f.alarm = flag_end > flag && (flag[0] == 'Y' || (flag[0] == '\\' && flag[1] == 'Y'));
    const NextLine line = fast_next_line(flag_end + 1, end);
    const char* const next = line.start;
    if (static_cast<std::size_t>(next - s) - line.crs > line_max)
        return false;

    std::size_t len = note.end, tab = note.tab, at = note.at;
    if (!note.plain) {
        len = static_cast<std::size_t>(decode_text(text, close, text) - text);
        tab = position_in(text, len, '\t');
        at = position_in(text, len, '@');
    }
    text[len] = '\0';
    // At least 31 bytes of date and times lie before the note: room for a
    // record, aligned.
    const auto address = reinterpret_cast<std::uintptr_t>(s);
    char* const place = s + ((alignof(rec_desc) - address % alignof(rec_desc)) % alignof(rec_desc));
    fill(new_rec(store, place, static_cast<std::size_t>(text - place)), f, text, len, tab, at);
    cursor = s + (next - s);
    return true;
}

}  // namespace

Fault syntax_error(const char* context, const char* p, char ch, std::string_view msg)
{
    const std::string_view before(context, static_cast<std::size_t>(p - context));
    if (*p == '\0')
        return fault_of({"Syntax error ", msg, ": unexpected end of line!\n", before, "<***HERE***>"});
    const char expected[] = {'`', ch, '\'', '\0'};
    return fault_of({"Syntax error ", msg, ": ", expected, " expected!\n", before, "<***HERE***>", p});
}

DateRead get_date(const char*& p, std::uint8_t& y, std::uint8_t& m, std::uint8_t& d)
{
    std::int16_t year = 0, month = 0, day = 0;
    const int found = scan_date(p, year, month, day);
    if (found >= 1)
        y = static_cast<std::uint8_t>(year - 1900);
    if (found >= 2)
        m = static_cast<std::uint8_t>(month - 1);
    if (found >= 3)
        d = static_cast<std::uint8_t>(day - 1);
    while (*p >= '0' && *p <= '9')
        ++p;
    return {year, month, day, found};
}

Fault get_time(const char*& p, std::int16_t& minutes)
{
    const char* field = p;
    if (Fault fault = check_syntax(field, p++, '"', "before 'time'"))
        return fault;
    std::int16_t hours = 0, mins = 0;  // a number not found reads as 0
    scan_time(p, hours, mins);
    while (*p != '"' && *p != '\0')
        ++p;
    if (Fault fault = check_syntax(field, p++, '"', "after 'time'"))
        return fault;
    minutes = static_cast<std::int16_t>(hours * 60 + mins);
    return {};
}

Fault get_text(const char*& p, char* out, std::size_t& len)
{
    const char* field = p;
    if (Fault fault = check_syntax(field, p++, '"', "before text field"))
        return fault;
    const char* const text = p;
    // The first quote that no backslash stands before, or the end of the text.
    const char* end = std::strchr(text, '"');
    while (end != nullptr && end[-1] == '\\')
        end = std::strchr(end + 1, '"');
    if (end == nullptr)
        end = text + std::strlen(text);
    char* const w = decode_text(text, end, out);
    *w = '\0';
    p = end;
    len = static_cast<std::size_t>(w - out);
    return check_syntax(field, p++, '"', "after text field");
}

bool read_line(const char*& p, const char* end, char* buf, int size)
{
    std::size_t count = 0;
    const std::size_t max = size > 0 ? static_cast<std::size_t>(size - 1) : 0;
    const char* s = p;
    while (count < max && s < end) {
        const char c = *s++;
        if (c == '\r')
            continue;
        buf[count++] = c;
        if (c == '\n')
            break;
    }
    p = s;
    if (count == 0)
        return false;
    buf[count] = '\0';
    return true;
}

namespace {

// Whether a line begins as an appointment does, with a digit of its date,
// after the byte-order mark an editor may put before a file's first line.
bool begins_with_date(std::string_view line)
{
    if (line.starts_with(utf8_mark))
        line.remove_prefix(utf8_mark.size());
    return !line.empty() && line[0] >= '0' && line[0] <= '9';
}

}  // namespace

namespace {

// A record just made from line `line`, kept track of only where faulty
// lines are left out: a conversion stops at the first.
void made_on(Loader& loader, std::uint64_t line)
{
    if (loader.faults == nullptr)
        return;
    loader.newest_line_records = loader.newest_line == line ? loader.newest_line_records + 1 : 1;
    loader.newest_line = line;
}

// Whether a faulty line's fault stops the loading; where it does not, the
// fault is kept and every record the line gave is left out.
bool stops(Loader& loader, Fault& fault, std::uint64_t line)
{
    if (loader.faults == nullptr || fault.not_an_export)
        return true;
    if (loader.newest_line == line) {
        for (; loader.newest_line_records > 0; --loader.newest_line_records) {
            if (loader.oldest == loader.store->records)
                loader.oldest = nullptr;
            loader.store->records = loader.store->records->next;
            --loader.store->count;
        }
        loader.newest_line = 0;
    }
    if (loader.faulty_line != line)
        loader.faults->push_back(std::move(fault));
    loader.faulty_line = line;
    return false;
}

}  // namespace

Fault load_lines(Loader& loader, char* begin, const char* end, std::uint64_t first_line)
{
    char* p = begin;
    std::uint64_t line_number = first_line;  // of the line the next read starts in
    DateRead date{};
    char* const line = loader.line;
    while (p < end) {
        if (loader.fast_path && static_cast<unsigned char>(*p) > 0x20 && load_fast(*loader.store, p, end, date)) {
            const std::uint64_t this_line = line_number++;
            made_on(loader, this_line);
            if (loader.oldest == nullptr)
                loader.oldest = loader.store->records;
            if (loader.check != nullptr)
                if (Fault fault = loader.check(loader.store->records, this_line, date))
                    if (stops(loader, fault, this_line))
                        return fault;
            continue;
        }
        const char* q = p;
        if (!read_line(q, end, line, line_read_size))
            break;
        p = begin + (q - begin);
        const std::uint64_t this_line = line_number;
        if (q[-1] == '\n')
            ++line_number;  // a line cut at the length limit goes on after the cut
        if (static_cast<unsigned char>(line[0]) <= 0x20)
            continue;
        RECORD r = nullptr;
        if (Fault fault = load_line(loader, line, date, r)) {
            fault.line = this_line;
            fault.not_an_export = first_line == 1 && loader.oldest == nullptr &&
                                  (loader.faults == nullptr || loader.faults->empty()) && !begins_with_date(line);
            if (stops(loader, fault, this_line))
                return fault;
            continue;
        }
        made_on(loader, this_line);
        if (loader.oldest == nullptr)
            loader.oldest = r;
        // The rest of a faulty line, cut at the length limit, is left out too.
        Fault fault = loader.faulty_line == this_line ? Fault{"the rest of a faulty line", this_line} : Fault{};
        if (!fault && loader.check != nullptr)
            fault = loader.check(r, this_line, date);
        if (fault && stops(loader, fault, this_line))
            return fault;
    }
    return {};
}
