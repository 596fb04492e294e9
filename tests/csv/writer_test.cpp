/*
 * Compares what the CSV writer puts out with expected text. A text goes straight through put_text,
 * while a record is filled in by add_record, joins the shared list and is turned into lines by
 * write(). Loops that write one record per case call release_records() after each, so that a
 * case's output holds its own line alone.
 */
#include "csv/writer.h"

#include "support/support.h"

#include <algorithm>
#include <cstring>

namespace {

using Writer = ConverterTest;

// The text column put_text writes for `str`.
std::string column(const char* str)
{
    // At least 64 NUL bytes follow the text, so code that reads past its end stays within the
    // string. A null str is handed on as null.
    const std::string padded = str != nullptr ? str + std::string(64, '\0') : "";
    return output_of([&] {
        put_text(str != nullptr ? padded.c_str() : nullptr);
        EXPECT_FALSE(write_new_records());  // the list is empty: this flushes and closes
    });
}

TEST_F(Writer, PutTextEscapesCrLfAndQuoteOnly)
{
    // Null and the empty string both give a bare pair of quotes. Backslash, comma and tab pass
    // unchanged; the enclosing quotes keep a comma inside its column.
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, R"("")"},        {"", R"("")"},
        {"plain", R"("plain")"},   {"say \"hi\"", R"("say \"hi\"")"},
        {"x\ny\r", R"("x\ny\r")"}, {"a,b\\c\t", "\"a,b\\c\t\""},
        {"\"", R"("\"")"},         {"\xff\x1a\x7f", "\"\xff\x1a\x7f\""},
    };
    for (auto [str, expected] : cases)
        EXPECT_EQ(column(str), expected) << (str ? str : "(null)");
}

// A record of `note`, its short description its first `desc_len` bytes
// and its location `location_len` bytes from `location_at` on.
rec_desc& add_record(const std::string& note = "Team meeting @Room12",
                     std::size_t desc_len = 20,
                     std::size_t location_at = 14,
                     std::size_t location_len = 6)
{
    RECORD r = new_rec(note.size() + 1);
    std::memcpy(note_room(r), note.c_str(), note.size() + 1);
    // Years count from 1900, month and day from zero, times in minutes from midnight: 96, 4, 26 is
    // written 19960527 and 570 is 0930. The alarm flag is not set here, so the "1" expected in the
    // fourth column rests on what new_rec leaves.
    r->year = 96;
    r->month = 4;
    r->day = 26;
    r->stime = 570;
    r->etime = 600;
    r->lead = 555;
    r->desc_len = static_cast<std::uint8_t>(desc_len);
    r->location_at = static_cast<std::uint16_t>(location_at);
    r->location_len = static_cast<std::uint8_t>(location_len);
    r->weekview = 0;
    r->monthview = 0;
    return *r;
}

TEST_F(Writer, WritesElevenQuotedColumnsAndCrLf)
{
    add_record();
    EXPECT_EQ(write(),
              "\"19960527\",\"0930\",\"1000\",\"1\",\"0915\",\"Team meeting @Room12\","
              "\"Team meeting @Room12\",\"Room12\",\"19960527\",\"0\",\"0\"\r\n");
}

TEST_F(Writer, WritesMinutesAsHhmmByTruncatingDivision)
{
    // Hours are minutes / 60 and the rest minutes % 60, both truncated towards zero. So -65 gives
    // -1 and -5, written -1-5, and 6000 gives 100 and 00, whose fifth digit is not cut off.
    const std::pair<std::int16_t, const char*> cases[] = {
        {5, "0005"},    {1439, "2359"}, {0, "0000"},   {135, "0215"},      {6000, "10000"},
        {-30, "00-30"}, {-5, "00-5"},   {-65, "-1-5"}, {-32768, "-546-8"}, {32767, "54607"},
    };
    for (auto [minutes, hhmm] : cases) {
        rec_desc& r = add_record();
        r.stime = minutes;
        r.etime = minutes;
        r.lead = minutes;
        const std::string t = std::string("\"") + hhmm + "\"";
        EXPECT_EQ(write(),
                  "\"19960527\"," + t + "," + t + ",\"1\"," + t +
                      ",\"Team meeting @Room12\",\"Team meeting @Room12\",\"Room12\",\"19960527\",\"0\",\"0\"\r\n")
            << minutes;
        release_records();
    }
}

TEST_F(Writer, WidensDateFieldsBeforeAdding)
{
    rec_desc& r = add_record("", 0, 0, 0);
    // The month becomes 256, where a sum kept in eight bits would wrap to 0. With the year 2155
    // and day 0 written as 01 this makes 215525601.
    r.year = 255;
    r.month = 255;
    r.day = 0;
    r.alarm = 0;
    r.weekview = 1;
    r.monthview = 1;
    EXPECT_EQ(write(), "\"215525601\",\"0930\",\"1000\",\"0\",\"0915\",\"\",\"\",\"\",\"215525601\",\"1\",\"1\"\r\n");
}

TEST_F(Writer, WritesTheListFromItsHeadAndNothingWhenEmpty)
{
    EXPECT_EQ(write(), "");
    add_record("A", 1, 0, 0);
    add_record("B", 1, 0, 0);
    const std::string out = write();
    // A record added later stands nearer the head, so B comes before A.
    EXPECT_LT(out.find("\"B\""), out.find("\"A\""));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

std::string repeat(const std::string& s, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// The short description is written from the note's bytes: escaped alike,
// cut where it ends, and long notes crossing the output buffer's end.
TEST_F(Writer, EscapesTheShortDescriptionAndTheNoteAlike)
{
    struct Case {
        std::string note;
        // Counts bytes of the note before escaping: 51 quotes become 102 bytes in the column.
        std::size_t desc_len;
        std::string desc_column, note_column;
    } const cases[] = {
        {"say \"hi\"", 8, R"("say \"hi\"")", R"("say \"hi\"")"},
        {"a\nb\rc", 5, R"("a\nb\rc")", R"("a\nb\rc")"},
        {"Lunch\twith \"Ann\"", 5, R"("Lunch")", "\"Lunch\twith \\\"Ann\\\"\""},
        {std::string(60, '"'), 51, "\"" + repeat("\\\"", 51) + "\"", "\"" + repeat("\\\"", 60) + "\""},
        {std::string(1021, '\n'), 51, "\"" + repeat("\\n", 51) + "\"", "\"" + repeat("\\n", 1021) + "\""},
        {std::string(1021, 'x'), 51, "\"" + std::string(51, 'x') + "\"", "\"" + std::string(1021, 'x') + "\""},
    };
    for (const Case& c : cases) {
        add_record(c.note, c.desc_len, 0, 0);
        EXPECT_EQ(write(), "\"19960527\",\"0930\",\"1000\",\"1\",\"0915\"," + c.desc_column + "," + c.note_column +
                               ",\"\",\"19960527\",\"0\",\"0\"\r\n")
            << c.note.substr(0, 30);
        release_records();
    }
}

}  // namespace
