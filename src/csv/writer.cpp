#include "csv/writer.h"

#include "buffer_sizes.h"
#include "core/dos_numbers.h"
#include "core/pipeline.h"
#include "core/threads.h"
#include "io/report.h"
#include "io/streams.h"
#include "kernels/kernels.h"
#include "system/bytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The most written after one call of output_room: the five number
// columns and the short description, with the 64 bytes a kernel may write
// beyond it.
constexpr std::size_t widest_write = 45 + (2 + 2 * 51 + 64) + 2 + 64;
static_assert(widest_write <= output_slack);
// Bytes of a text escaped at a time: twice as many written, a quote on
// either side, and the 64 bytes beyond.
constexpr std::size_t text_at_once = (output_slack - 64 - 2) / 2;

// A number by "%.2d", the usual two digits without a call.
char* put_2d(char* w, int value)
{
    return static_cast<unsigned>(value) < 100 ? put_pair(w, static_cast<unsigned>(value)) : format_2d(w, value);
}

// "YYYYMMDD" in quotes, from the 8-bit fields widened before the addition.
char* put_date(char* w, RECORD r)
{
    const unsigned year = r->year + 1900u;
    *w++ = '"';
    w = put_pair(put_pair(w, year / 100), year % 100);
    w = put_2d(w, r->month + 1);
    w = put_2d(w, r->day + 1);
    *w++ = '"';
    return w;
}

// The eight digits of a date whose month and day have two, as one word,
// the first digit in its lowest byte.
bool date_digits(RECORD r, std::uint64_t& digits)
{
    const unsigned year = r->year + 1900u, month = r->month + 1u, day = r->day + 1u;
    if (month > 99 || day > 99)
        return false;
    // Each pair's first digit in the lower byte: the first digit first.
    auto pair = [](unsigned v) { return std::uint64_t{load_le16(digit_pairs + 2 * v)}; };
    digits = pair(year / 100) | pair(year % 100) << 16 | pair(month) << 32 | pair(day) << 48;
    return true;
}

char* put_digits(char* w, std::uint64_t digits)
{
    w[0] = '"';
    store_le64(w + 1, digits);
    w[9] = '"';
    return w + 10;
}

// "HHMM" for every time of a day.
constexpr auto day_times = [] {
    std::array<std::array<char, 4>, 24 * 60> t{};
    for (int m = 0; m < 24 * 60; ++m)
        t[m] = {char('0' + m / 600), char('0' + m / 60 % 10), char('0' + m % 60 / 10), char('0' + m % 10)};
    return t;
}();

// "HHMM" in quotes, by 16-bit division truncating toward zero.
char* put_time(char* w, std::int16_t minutes)
{
    *w++ = '"';
    if (minutes >= 0 && minutes < 24 * 60) {
        std::memcpy(w, day_times[static_cast<unsigned>(minutes)].data(), 4);
        w += 4;
    } else {
        w = put_2d(w, minutes / 60);
        w = put_2d(w, minutes % 60);
    }
    *w++ = '"';
    return w;
}

char* put_flag(char* w, unsigned flag)
{
    w[0] = '"';
    w[1] = static_cast<char>('0' + flag);
    w[2] = '"';
    return w + 3;
}

// The rest of a text from s on, escaped, as much at a time as fits in the
// room after output_room; the closing quote follows.
char* put_rest(OutStream& out, char* w, const char* s)
{
    for (;;) {
        out.next = w;
        const Escaped e = copy_escaped(output_room(&out), s, text_at_once);
        if (e.done) {
            *e.out = '"';
            return e.out + 1;
        }
        w = e.out;
        s = e.src;
    }
}

void write_record(OutStream& out, RECORD r)
{
    // Nothing is read back from the buffer once written: a load of bytes
    // just stored in other widths stalls the processor.
    std::uint64_t digits = 0;
    const bool usual_date = date_digits(r, digits);

    char* w = output_room(&out);
    w = usual_date ? put_digits(w, digits) : put_date(w, r);
    *w++ = ',';
    w = put_time(w, r->stime);
    *w++ = ',';
    w = put_time(w, r->etime);
    *w++ = ',';
    w = put_flag(w, r->alarm);
    *w++ = ',';
    w = put_time(w, r->lead);
    *w++ = ',';
    // The short description is the note's first bytes: both from one
    // reading of a short note with nothing to escape.
    const char* const note = r->note();
    *w++ = '"';
    if (char* const both = put_columns(w, note, r->desc_len)) {
        w = both;
        *w++ = '"';
    } else {
        w = copy_escaped(w, note, r->desc_len).out;
        *w++ = '"';
        *w++ = ',';
        *w++ = '"';
        w = put_rest(out, w, note);
    }
    *w++ = ',';
    out.next = w;

    w = output_room(&out);
    const std::string_view location = r->location();
    *w++ = '"';
    std::memcpy(w, location.data(), 24);  // note_slack lets it read that far
    w += location.size();
    *w++ = '"';
    *w++ = ',';
    w = usual_date ? put_digits(w, digits) : put_date(w, r);
    *w++ = ',';
    w = put_flag(w, r->weekview);
    *w++ = ',';
    w = put_flag(w, r->monthview);
    std::memcpy(w, line_break.data(), line_break.size());
    out.next = w + line_break.size();
}

// Up to `n` records from r on; gives the one after them. The one place a
// record is formatted, and kept out of line itself, so that the compiler
// inlines the record's format into this loop.
[[gnu::noinline]] RECORD write_records(OutStream& out, RECORD r, std::size_t n)
{
    for (; n > 0 && r != nullptr; --n, r = r->next)
        write_record(out, r);
    return r;
}

// The same into the run's output, each line's end told to `cuts`.
[[gnu::noinline]] RECORD write_records_cut(RECORD r, std::size_t n, FileCuts& cuts)
{
    for (; n > 0 && r != nullptr; --n, r = r->next) {
        write_record(*fout, r);
        cuts.item_ended(output_offset(fout));
    }
    return r;
}

// The export's first appointments as the CSV's columns hold them, for a
// caller that shows them: the list's last records, the oldest first,
// walked to from `from`, a record at or before them.
void report_first_appointments(RECORD from)
{
    std::array<RECORD, reported_appointments> last{};
    std::size_t seen = 0;
    for (RECORD r = from; r != nullptr; r = r->next)
        last[seen++ % last.size()] = r;
    for (std::size_t k = 0; k < std::min(seen, last.size()); ++k) {
        const RECORD r = last[(seen - 1 - k) % last.size()];
        char date[24], start[24], end[24], lead[24];
        // A column without its quotes.
        const auto column = [](const char* from, const char* to) {
            return std::string_view(from + 1, static_cast<std::size_t>(to - from - 2));
        };
        report_texts("appointment", {column(date, put_date(date, r)), column(start, put_time(start, r->stime)),
                                     column(end, put_time(end, r->etime)), r->alarm ? "1" : "0",
                                     column(lead, put_time(lead, r->lead)), r->desc(), r->note(), r->location()});
    }
}

}  // namespace

void put_text(const char* str)
{
    char* w = output_room(fout);
    *w++ = '"';
    fout->next = str != nullptr ? put_rest(*fout, w, str) : (*w = '"', w + 1);
}

void write_record(RECORD r)
{
    write_records(*fout, r, 1);
}

void write_section(RECORD newest, std::size_t count)
{
    // After a failed write the export is still loaded, for a faulty line
    // that would come before it, but nothing need be formatted.
    if (!fout->failed)
        write_records(*fout, newest, count);
}

Fault write_new_records()
{
    // Threads as for the reading of the export.
    const std::size_t threads = threads_for(run_store.input_bytes);
    FileCuts cuts(FileCuts::For::download, 0, 0);
    if (cuts.wanted()) {
        // The page's way: the list's end is reported from the start of the
        // last lines but one written, not walked to again.
        RECORD before_last = records, last = records;
        for (RECORD r = records; r != nullptr && !fout->failed;) {
            before_last = std::exchange(last, r);
            r = write_records_cut(r, 1024, cuts);
        }
        report_first_appointments(before_last);
        return close_run_output();
    }
    if (report_wanted())
        report_first_appointments(records);
    if (threads == 1) {
        // A failed write is looked for now and then, not at every record.
        for (RECORD r = records; r != nullptr && !fout->failed;)
            r = write_records(*fout, r, 1024);
    } else {
        // Pieces of records in list order, for the threads to format side
        // by side.
        // A line of CSV is about as long as its line of the export.
        const std::size_t piece = records_per_piece(run_store.count, run_store.input_bytes, 2);
        const std::vector<RECORD> starts = every_nth(piece, threads);
        // The list runs from the export's end back, so that the export's
        // bytes that the pieces still to come read end with the note of
        // their first record among them, and a kernel's reach past it: the
        // rest goes back to the system as the pieces are written.
        const char* kept_end = run_store.input + run_store.input_bytes;
        write_in_parts(
            *fout, starts.size(), threads,
            [&starts, piece](std::size_t i, OutStream& out) { write_records(out, starts[i], piece); },
            [&](std::size_t n) {
                if (const RECORD r = first_in_input(starts[n], piece)) {
                    const char* const needed = r->note() + std::strlen(r->note()) + 1 + note_slack;
                    forget_input(needed, kept_end);
                    kept_end = needed;
                }
            });
    }
    return close_run_output();
}
