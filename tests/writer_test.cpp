/*
 * Compares the writer's output byte for byte with literal text, from a single escaped column up to
 * whole rows. Row tests fill a record through add_record, change the fields they are about and
 * capture the row with write(). The records sit in one shared list, so a test that writes several
 * times must release them in between to see one row at a time.
 */
#include "writer.h"

#include "support.h"

#include <algorithm>

namespace {

using Writer = ConverterTest;

// The text column put_text writes for `str`.
std::string column(const char* str)
{
    // Needs an empty record list, or rows would follow the column in the captured text.
    return output_of([&] {
        put_text(str);
        write_new_records();  // the list is empty: this flushes and closes
    });
}

TEST_F(Writer, PutTextEscapesCrLfAndQuoteOnly)
{
    // Null and empty text both give a bare pair of quotes. Tabs, backslashes and bytes such as
    // 0xff pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, R"("")"},
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"x\ny\r", R"("x\ny\r")"},
        {"a,b\\c\t", "\"a,b\\c\t\""},
        {"\"", R"("\"")"},
        {"\xff\x1a\x7f", "\"\xff\x1a\x7f\""},
    };
    for (auto [str, expected] : cases)
        EXPECT_EQ(column(str), expected) << (str ? str : "(null)");
}

// Month and day count from zero and the year from 1900, so 96, 4, 26 is written as 19960527. The
// alarm is left as new_rec sets it, which the rows show as 1.
rec_desc& add_record()
{
    RECORD r = new_rec();
    r->year = 96;
    r->month = 4;
    r->day = 26;
    r->stime = 570;
    r->etime = 600;
    r->lead = 555;
    r->note = "Team meeting @Room12";
    r->desc = r->note;
    r->location = "Room12";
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
    // Hours are minutes / 60 and the rest minutes % 60, each padded to two characters, sign
    // included: -65 gives -1 and -5, while -30 gives 00 and -30.
    const std::pair<std::int16_t, const char*> cases[] = {
        {5, "0005"},    {1439, "2359"}, {0, "0000"},     {135, "0215"},      {6000, "10000"},
        {-30, "00-30"}, {-5, "00-5"},   {-65, "-1-5"},   {-32768, "-546-8"}, {32767, "54607"},
    };
    for (auto [minutes, hhmm] : cases) {
        rec_desc& r = add_record();
        r.stime = minutes;
        r.etime = minutes;
        r.lead = minutes;
        const std::string t = std::string("\"") + hhmm + "\"";
        EXPECT_EQ(write(), "\"19960527\"," + t + "," + t + ",\"1\"," + t +
                               ",\"Team meeting @Room12\",\"Team meeting @Room12\",\"Room12\",\"19960527\",\"0\",\"0\"\r\n")
            << minutes;
        // Without this the next pass would write the earlier records too.
        release_records();
    }
}

TEST_F(Writer, WidensDateFieldsBeforeAdding)
{
    rec_desc& r = add_record();
    r.year = 255;
    r.month = 255;
    r.day = 0;
    r.desc = r.note = r.location = nullptr;
    r.alarm = 0;
    r.weekview = 1;
    r.monthview = 1;
    // 1900 + 255 is 2155, 255 + 1 is 256 and 0 + 1 is 01; a sum kept in eight bits would turn the
    // month into 0.
    EXPECT_EQ(write(), "\"215525601\",\"0930\",\"1000\",\"0\",\"0915\",\"\",\"\",\"\",\"215525601\",\"1\",\"1\"\r\n");
}

TEST_F(Writer, WritesTheListFromItsHeadAndNothingWhenEmpty)
{
    EXPECT_EQ(write(), "");
    add_record().note = "A";
    add_record().note = "B";
    const std::string out = write();
    // The newest record is at the head, so B comes out before A.
    EXPECT_LT(out.find("\"B\""), out.find("\"A\""));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

}  // namespace
