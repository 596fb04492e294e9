// plovex-ics end to end: its command line, its messages, and every rule of
// its events and texts, each output read back by a real iCalendar parser.
// Its text conversion also on its own, against iconv.
#include "generate.h"
#include "ics/text.h"
#include "support/exports.h"
#include "support/reference.h"
#include "support/sandbox.h"
#include "support/support.h"
#include "version.h"

#include "io/streams.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <regex>
#include <sstream>

namespace {

const std::string nl(system_line_break);  // plovex-ics ends messages as the system does

// One line of an export. Nothing is escaped or checked here, so a case can pass negative times, an
// empty date or a description that already holds the export's own backslash escapes.
std::string line_of(const std::string& date,
                    const std::string& start,
                    const std::string& end,
                    const std::string& lead,
                    const std::string& desc,
                    const std::string& flag = "Y")
{
    return date + ",\"" + start + "\",\"" + end + "\",\"" + lead + "\",\"" + desc + "\",\"" + flag + "\"\r\n";
}

std::string line_with(const std::string& desc, const std::string& flag = "Y")
{
    return line_of("19960527", "9:30", "10:00", "9:15", desc, flag);
}

struct IcsRun {
    Result result;
    std::optional<std::string> ics;  // out.ics after the run
};

IcsRun run_ics(const std::string& input,
               std::vector<std::string> options = {},
               std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"SOURCE_DATE_EPOCH", "0"}},
               std::optional<std::string> old_output = std::nullopt)
{
    Sandbox box;
    write_bytes(box / "in.ozw", input);
    if (old_output)
        write_bytes(box / "out.ics", *old_output);
    options.push_back("in.ozw");
    options.push_back("out.ics");
    IcsRun run{box.run(Start{.args = options, .program = PLOVEX_ICS_PATH, .env = env}), std::nullopt};
    run.ics = bytes_if_exists(box / "out.ics");
    EXPECT_EQ(read_bytes(box / "in.ozw"), input) << "the input is never changed";
    return run;
}

// The events of a run that must succeed, as the parser reads them.
std::vector<Event> events_of(const std::string& input, std::vector<std::string> options = {})
{
    const IcsRun run = run_ics(input, std::move(options));
    // These are EXPECTs because ASSERT cannot be used in a function that returns a value. A
    // missing output gives an empty list, on which the callers' size checks fail.
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, "");
    if (!run.ics)
        return {};
    const Calendar cal = parse_calendar(*run.ics);
    EXPECT_EQ(cal.errors, 0) << *run.ics;
    return cal.events;
}

class Ics : public testing::Test {
protected:
    // A skip in SetUp keeps the test body from running. Tests that compare bytes or messages
    // belong to the suites IcsRun, IcsFault and IcsText, which need no parser.
    void SetUp() override
    {
        if (const auto reason = no_calendar_parser())
            GTEST_SKIP() << *reason;
    }
};

TEST(IcsRun, TheExampleIsOneEventToTheByte)
{
    const IcsRun run = run_ics(example);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    ASSERT_TRUE(run.ics);
    // The hash in the UID is matched by its form, 32 hexadecimal digits, while the stamp is the
    // epoch 0 that run_ics sets. regex_match has to cover the whole file, so extra lines before or
    // after fail as well.
    const std::regex expected(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//plovex//plovex-ics " + std::string(plovex_version) +
        "//EN\r\nCALSCALE:GREGORIAN\r\n"
        "BEGIN:VEVENT\r\nUID:[0-9a-f]{32}-1@plovex\r\nDTSTAMP:19700101T000000Z\r\n"
        "DTSTART:19960527T093000\r\nDTEND:19960527T100000\r\nSUMMARY:Team meeting @Room12\r\n"
        "LOCATION:Room12\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Team meeting @Room12\r\n"
        "TRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    EXPECT_TRUE(std::regex_match(*run.ics, expected)) << *run.ics;
}

TEST(IcsRun, TheBundledExampleGivesItsCalendar)
{
    const IcsRun run = run_ics(read_bytes(fs::path(PLOVEX_SOURCE_DIR) / "examples" / "sample.ozw"));
    EXPECT_EQ(run.result.status, 0);
    // The stored calendar carries the stamp of epoch 0 and, as PRODID names the program's version,
    // has to be made anew when plovex_version changes.
    EXPECT_TRUE(same_bytes(run.ics, read_bytes(fs::path(PLOVEX_SOURCE_DIR) / "examples" / "sample.ics")));
}

// Times in a zone are the zone's history on each date, the same on every
// system for one version of the database (the system's on Linux, the one
// the build carries on Windows and WebAssembly): summer time ended in
// October in Berlin in 1996, in September in 1995; a time the clocks
// skipped is after the change, and an end it puts at the start gives no
// length; one they showed twice is the first; all-day events stay dates.
TEST(IcsRun, TimesInAZoneAreItsOwnOnEachDate)
{
    struct Case {
        const char* zone;
        std::string line;
        std::string times;
    } const cases[] = {
        {"Europe/Berlin", "19960527,\"9:30\",\"10:00\"", "DTSTART:19960527T073000Z\r\nDTEND:19960527T080000Z\r\n"},
        {"Europe/Berlin", "19951015,\"9:30\",\"10:00\"", "DTSTART:19951015T083000Z\r\nDTEND:19951015T090000Z\r\n"},
        {"Europe/Berlin", "19961015,\"9:30\",\"10:00\"", "DTSTART:19961015T073000Z\r\nDTEND:19961015T080000Z\r\n"},
        {"Europe/Berlin", "19960331,\"2:30\",\"3:30\"", "DTSTART:19960331T013000Z\r\nDURATION:PT0S\r\n"},
        {"Europe/Berlin", "19960331,\"2:30\",\"4:00\"", "DTSTART:19960331T013000Z\r\nDTEND:19960331T020000Z\r\n"},
        {"Europe/Berlin", "19961027,\"2:30\",\"2:45\"", "DTSTART:19961027T003000Z\r\nDTEND:19961027T004500Z\r\n"},
        {"Europe/Berlin", "19961027,\"23:00\",\"1:00\"", "DTSTART:19961027T220000Z\r\nDTEND:19961028T000000Z\r\n"},
        {"Europe/Berlin", "19960527,\"0:00\",\"23:59\"",
         "DTSTART;VALUE=DATE:19960527\r\nDTEND;VALUE=DATE:19960528\r\n"},
        {"Australia/Lord_Howe", "20240101,\"9:00\",\"9:30\"", "DTSTART:20231231T220000Z\r\nDTEND:20231231T223000Z\r\n"},
        {"Australia/Lord_Howe", "20240701,\"9:00\",\"9:30\"", "DTSTART:20240630T223000Z\r\nDTEND:20240630T230000Z\r\n"},
        {"America/New_York", "21500704,\"12:00\",\"12:00\"", "DTSTART:21500704T160000Z\r\nDURATION:PT0S\r\n"},
        {"UTC", "19000101,\"0:30\",\"1:00\"", "DTSTART:19000101T003000Z\r\nDTEND:19000101T010000Z\r\n"},
    };
    for (const Case& c : cases) {
        const IcsRun run = run_ics(c.line + ",\"0:00\",\"Zoned\",\"N\"\r\n", {"--zone", c.zone});
        if (run.result.err.starts_with("Unknown time zone"))
            GTEST_SKIP() << "no time-zone database here: " << run.result.err;
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        const std::string& ics = run.ics.value_or("");
        const std::size_t at = ics.find("DTSTART");
        EXPECT_EQ(ics.substr(at, c.times.size()), c.times) << c.zone << " " << c.line;
    }
    const IcsRun unknown = run_ics(example, {"--zone", "Mars/Olympus_Mons"}, {{"SOURCE_DATE_EPOCH", "0"}}, "old");
    EXPECT_EQ(unknown.result.status, 1);
    EXPECT_EQ(unknown.result.err,
              "Unknown time zone 'Mars/Olympus_Mons': name one of the time-zone database, as Europe/Berlin" + nl);
    EXPECT_EQ(unknown.ics, "old");
}

TEST_F(Ics, TheParserReadsTheExampleFieldByField)
{
    const IcsRun run = run_ics(example);
    const Calendar cal = parse_calendar(run.ics.value_or(""));
    EXPECT_EQ(cal.errors, 0);
    EXPECT_EQ(cal.version, "2.0");
    EXPECT_EQ(cal.prodid, "-//plovex//plovex-ics " + std::string(plovex_version) + "//EN");
    EXPECT_EQ(cal.calscale, "GREGORIAN");
    ASSERT_EQ(cal.events.size(), 1u);
    const Event& e = cal.events[0];
    EXPECT_EQ(e.dtstamp, "19700101T000000Z");
    EXPECT_EQ(e.dtstart, "19960527T093000");
    EXPECT_EQ(e.dtend, "19960527T100000");
    // Floating times belong to no time zone: DTSTART has no Z, unlike DTSTAMP, which is in UTC.
    EXPECT_TRUE(e.floating);
    EXPECT_EQ(e.summary, "Team meeting @Room12");
    EXPECT_EQ(e.description, "");
    EXPECT_EQ(e.location, "Room12");
    EXPECT_EQ(e.alarm, (Alarm{"DISPLAY", "Team meeting @Room12", "-PT15M"}));
}

TEST_F(Ics, EventsComeInInputOrder)
{
    // The blank and the indented line give no event and no error. The order is that of the input,
    // whereas the CSV puts the last record first.
    const auto events = events_of(line_with("A") + "\r\n  skipped\r\n" + line_with("B") + line_with("C"));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].summary, "A");
    EXPECT_EQ(events[1].summary, "B");
    EXPECT_EQ(events[2].summary, "C");
}

// An end before its start is moved on by whole days. A start of 50:00 is 2:00 two days on, so an
// end of 1:40 passes 25:40 and 49:40 and lands on 73:40, which is 1:40 on the 30th. Equal times of
// day, as in 25:00 to 1:00, give a zero-length event. An end that is already later stays: 100:00
// is four days and four hours on.
TEST_F(Ics, TimesCarryIntoFollowingDaysAndEndsAfterStarts)
{
    struct Case {
        const char *start, *end, *lead, *flag;
        // dtend "": a zero-length event, DURATION:PT0S; trigger "": no alarm
        const char *dtstart, *dtend, *trigger;
    } const cases[] = {
        {"9:30", "10:00", "9:15", "Y", "19960527T093000", "19960527T100000", "-PT15M"},
        {"9:30", "10:00", "9:45", "Y", "19960527T093000", "19960527T100000", "PT15M"},
        {"9:30", "10:00", "9:30", "Y", "19960527T093000", "19960527T100000", "PT0S"},
        {"9:30", "10:00", "7:00", "Y", "19960527T093000", "19960527T100000", "-PT150M"},
        {"25:30", "26:00", "0:00", "N", "19960528T013000", "19960528T020000", ""},
        {"23:00", "1:00", "0:00", "N", "19960527T230000", "19960528T010000", ""},
        {"9:30", "9:30", "0:00", "N", "19960527T093000", "", ""},
        {"25:00", "1:00", "0:00", "N", "19960528T010000", "", ""},  // the same time of day
        {"50:00", "1:40", "0:00", "N", "19960529T020000", "19960530T014000", ""},
        {"1:75", "100:00", "0:00", "N", "19960527T021500", "19960531T040000", ""},
        // A whole day, 0:00 to 23:59 or 24:00, is an all-day event: dates,
        // its alarm counted from the day's start. Nothing else is.
        {"0:00", "23:59", "0:00", "N", "19960527", "19960528", ""},
        {"0:00", "23:59", "8:00", "Y", "19960527", "19960528", "PT480M"},
        {"0:00", "24:00", "0:00", "N", "19960527", "19960528", ""},
        {"0:00", "24:00", "0:00", "Y", "19960527", "19960528", "PT0S"},
        {"0:00", "0:00", "0:00", "Y", "19960527T000000", "", "PT0S"},
        {"0:01", "23:59", "0:00", "Y", "19960527T000100", "19960527T235900", "-PT1M"},
        {"0:00", "23:58", "0:00", "N", "19960527T000000", "19960527T235800", ""},
        {"0:00", "24:01", "0:00", "N", "19960527T000000", "19960528T000100", ""},
    };
    for (const Case& c : cases) {
        const auto events = events_of(line_of("19960527", c.start, c.end, c.lead, "x", c.flag));
        ASSERT_EQ(events.size(), 1u) << c.start;
        EXPECT_EQ(events[0].dtstart, c.dtstart) << c.start << "-" << c.end;
        EXPECT_EQ(events[0].dtend, c.dtend) << c.start << "-" << c.end;
        // A zero-length event has DURATION:PT0S in place of DTEND, so just one of the two is
        // expected.
        EXPECT_EQ(events[0].duration, *c.dtend != '\0' ? "" : "PT0S") << c.start << "-" << c.end;
        // The trigger is the alarm time minus the start in minutes, not split into hours: 7:00
        // against 9:30 is -PT150M, and 9:45 gives PT15M, after the start. On an all-day event it
        // counts from 0:00, so 8:00 is PT480M. With the flag N there is no alarm, whatever the
        // lead.
        EXPECT_EQ(events[0].alarm ? events[0].alarm->trigger : "", c.trigger) << c.lead;
    }
    // The last day of a month and of a leap February.
    EXPECT_EQ(events_of(line_of("19960229", "24:30", "25:00", "0:00", "x"))[0].dtstart, "19960301T003000");
    EXPECT_EQ(events_of(line_of("19991231", "23:00", "1:00", "0:00", "x"))[0].dtend, "20000101T010000");
    // DTEND of an all-day event names the day after it: in the leap year 1996 that is 29 February,
    // not 1 March.
    EXPECT_EQ(events_of(line_of("19960228", "0:00", "23:59", "0:00", "x"))[0].dtend, "19960229");
    // 2000 is divisible by 400 and so a leap year, unlike 1900, whose 29 February is among the
    // faults below.
    EXPECT_EQ(events_of(line_of("20000229", "9:00", "10:00", "0:00", "x"))[0].dtstart, "20000229T090000");
    // 2155 is the last year an input may have, yet the end of its last day is still written, in
    // 2156.
    EXPECT_EQ(events_of(line_of("21551231", "0:00", "24:00", "0:00", "x"))[0].dtend, "21560101");
}

// A character as UTF-8.
std::string utf8_of(char32_t c)
{
    std::string s;
    // One to four bytes by the size of c, with six bits in each continuation byte. Shifts bind
    // tighter than & and |, so U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9. Surrogates
    // are not refused; the caller passes what iconv made of a byte.
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

std::string times(int n, const std::string& s)
{
    std::string out;
    while (n-- > 0)
        out += s;
    return out;
}

// The place after the note's first "@" keeps the letters of the export's
// code page, 19 at most; anything else ends it, as in the CSV.
TEST_F(Ics, APlaceKeepsTheLettersOfItsCodePage)
{
    // Letters of two and four bytes show that the limit of 19 counts characters: nineteen of
    // math_a are 76 bytes, which with LOCATION: in front make 85 octets.
    const std::string e_acute = "\xc3\xa9", math_a = "\xf0\x9d\x90\x80";  // U+1D400, four bytes
    struct Case {
        std::string desc;
        // Empty options leave the code page to detection. A byte that is no UTF-8, such as the
        // 0x82 after Caf, makes it 437, where 0x82 is the e with an acute.
        std::vector<std::string> options;
        std::string location;  // UTF-8; "": none
    } const cases[] = {
        {"Lunch @Caf\xc3\xa9", {}, "Caf\xc3\xa9"},  // UTF-8, as detected
        {"Visit @M\xc3\xbcnchen", {}, "M\xc3\xbcnchen"},
        {"Train @Z\xc3\xbcrich-Oerlikon", {}, "Z\xc3\xbcrich"},
        {"Wind farm @\xc3\x98rsted", {}, "\xc3\x98rsted"},
        {"Flight @\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0.",
         {},
         "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0"},
        {"@\xe6\x9d\xb1\xe4\xba\xac tower", {}, "\xe6\x9d\xb1\xe4\xba\xac"},
        {"@Z\xc3\xbcrich\xe2\x80\x93Nord", {}, "Z\xc3\xbcrich"},  // an en dash
        {"@Caf\xc3\xa9\xc2\xa0"
         "bar",
         {},
         "Caf\xc3\xa9"},  // a no-break space
        {"@" + times(20, e_acute), {}, times(19, e_acute)},
        {"@" + times(20, math_a), {}, times(19, math_a)},  // 85 octets: folded
        {"Lunch @Caf\x82", {}, "Caf\xc3\xa9"},             // not UTF-8: code page 437
        {"Lunch @Caf\x82", {"-c", "437"}, "Caf\xc3\xa9"},
        {"Wind farm @\x9drsted", {"-c", "850"}, "\xc3\x98rsted"},
        {"Visit @M\xfcnchen", {"-c", "1252"}, "M\xc3\xbcnchen"},
        {"@Caf\xe9\xa0"
         "bar",
         {"-c", "1252"},
         "Caf\xc3\xa9"},
        {"@Caf\xe9", {"-c", "utf-8"}, "Caf"},  // a byte that is no UTF-8
        {"@Room12", {"-c", "1252"}, "Room12"},
        {"Call @ 5 @Caf\xc3\xa9", {}, ""},  // only the first "@" is tried
    };
    for (const Case& c : cases) {
        const auto events = events_of(line_with(c.desc), c.options);
        ASSERT_EQ(events.size(), 1u) << testing::PrintToString(c.desc);
        EXPECT_EQ(events[0].location, c.location) << testing::PrintToString(c.desc);
    }
}

// Every byte of each code page that, as iconv converts it, the C library
// calls a letter or digit goes on a place; every other byte ends it.
TEST_F(Ics, APlaceTakesEveryLetterOfEachCodePage)
{
    if (const auto reason = no_iconv())
        GTEST_SKIP() << *reason;
    // alphabetic gives no value where the locale is missing; this check is what allows its result
    // to be dereferenced below.
    if (!alphabetic(U'a'))
        GTEST_SKIP() << "the C library has no C.UTF-8 locale here";
    for (auto [option, name] : {std::pair{"437", "CP437"}, std::pair{"850", "CP850"}, std::pair{"1252", "CP1252"}}) {
        // One line for each byte, all in a single run. The B behind the byte tells whether the
        // place went on: a letter gives A, that letter and B, anything else gives A alone.
        std::string input;
        for (int b = 0x80; b <= 0xFF; ++b)
            input += line_with(std::string("@A") + static_cast<char>(b) + "B", "N");
        const auto events = events_of(input, {"-c", option});
        ASSERT_EQ(events.size(), 128u) << name;
        for (int b = 0x80; b <= 0xFF; ++b) {
            // A byte that the code page leaves undefined has no value here and ends the place as a
            // punctuation mark would.
            const std::optional<char32_t> c = iconv_character(name, static_cast<unsigned char>(b));
            const std::string expected = c && *alphabetic(*c) ? "A" + utf8_of(*c) + "B" : "A";
            EXPECT_EQ(events[static_cast<std::size_t>(b - 0x80)].location, expected) << name << " byte " << b;
        }
    }
}

// The short description ends at a tab or after 51 bytes, and earlier where that cut would split a
// character: 50 letters and a two-byte character keep the 50. When it is not the whole note, the
// note goes into DESCRIPTION, unless it is nothing but blanks. The alarm shows the summary,
// failing that the description, failing that the word Reminder.
TEST_F(Ics, TheSummaryIsTheShortDescriptionAndTheDescriptionTheRest)
{
    const std::string sixty(60, 'd');
    struct Case {
        std::string desc, summary, description, location, alarm;  // "": absent
    } const cases[] = {
        {"Team meeting", "Team meeting", "", "", "Team meeting"},
        {"Lunch\twith Ann @Cafe", "Lunch", "Lunch\twith Ann @Cafe", "Cafe", "Lunch"},
        {sixty, sixty.substr(0, 51), sixty, "", sixty.substr(0, 51)},
        // The 51-byte cut would split the two bytes of an e with an acute.
        {std::string(50, 'a') + "\xc3\xa9z", std::string(50, 'a'), std::string(50, 'a') + "\xc3\xa9z", "",
         std::string(50, 'a')},
        // An empty summary is no summary; the alarm says what there is.
        // (libical drops white space at a value's start, where the file
        // holds the tab: see below.)
        {"\tindented", "", "indented", "", "indented"},
        {"", "", "", "", "Reminder"},
        // Blanks alone are no value: a calendar would trim the property
        // away, and an alarm be left without its text.
        {" ", "", "", "", "Reminder"},
        {"\t", "", "", "", "Reminder"},
        {" \t  \t", "", "", "", "Reminder"},
        {" \tthe rest", "", "the rest", "", "the rest"},
    };
    for (const Case& c : cases) {
        const auto events = events_of(line_with(c.desc));
        ASSERT_EQ(events.size(), 1u) << c.desc;
        EXPECT_EQ(events[0].summary, c.summary) << c.desc;
        EXPECT_EQ(events[0].description, c.description) << c.desc;
        EXPECT_EQ(events[0].location, c.location) << c.desc;
        ASSERT_TRUE(events[0].alarm) << c.desc;
        EXPECT_EQ(events[0].alarm->description, c.alarm) << c.desc;
    }
    // Looks at the bytes of the file, because the parser drops the leading tab that the property
    // still holds.
    const IcsRun run = run_ics(line_with("\tindented"));
    EXPECT_NE(run.ics.value_or("").find("\r\nDESCRIPTION:\tindented\r\n"), std::string::npos);
}

// Detection judges the export as a whole. In the second case the byte E9 makes it code page 437,
// so the bytes C3 A9 of the first line, valid UTF-8 by themselves, are read as two separate
// characters, and E9 as a capital theta. A named page is used as it is: in 1252 the byte 0x81 has
// no character and becomes U+FFFD.
TEST_F(Ics, TextsAreReadInTheirCodePage)
{
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> notes, summaries;  // one line and one event each
    } const cases[] = {
        {{}, {"caf\xc3\xa9", "plain"}, {"caf\xc3\xa9", "plain"}},                          // all UTF-8
        {{}, {"caf\xc3\xa9", "caf\xe9"}, {"caf\xe2\x94\x9c\xe2\x8c\x90", "caf\xce\x98"}},  // one is not: 437
        {{"-c", "437"}, {"\x81\xe1"}, {"\xc3\xbc\xc3\x9f"}},
        {{"-c850"}, {"\xd5\x9b"}, {"\xc4\xb1\xc3\xb8"}},
        {{"-c", "1252"}, {"caf\xe9 \x80 \x81"}, {"caf\xc3\xa9 \xe2\x82\xac \xef\xbf\xbd"}},
        {{"-c", "utf-8"}, {"caf\xe9"}, {"caf\xef\xbf\xbd"}},
    };
    for (const Case& c : cases) {
        std::string input;
        for (const std::string& n : c.notes)
            input += line_with(n);
        const auto events = events_of(input, c.options);
        ASSERT_EQ(events.size(), c.summaries.size());
        for (std::size_t i = 0; i < c.summaries.size(); ++i)
            EXPECT_EQ(events[i].summary, c.summaries[i]) << c.notes[i];
    }
}

// An editor that saves UTF-8 may put a byte-order mark first: it is no
// part of the first line, and says the texts are UTF-8 unless a code page
// is named.
TEST_F(Ics, AByteOrderMarkIsSkippedAndSaysUtf8)
{
    // In the second case the mark settles on UTF-8, so the later byte E9 becomes U+FFFD, where
    // without the mark it would have turned the whole export to 437. The last case needs the mark
    // taken off before lines are told apart: its first line is skipped for the blank it then
    // starts with.
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        std::vector<std::string> options;
        std::string notes;
        std::vector<std::string> summaries;
    } const cases[] = {
        {{}, line_with("caf\xc3\xa9"), {"caf\xc3\xa9"}},
        {{}, line_with("caf\xc3\xa9") + line_with("caf\xe9"), {"caf\xc3\xa9", "caf\xef\xbf\xbd"}},
        {{"-c", "437"}, line_with("\x81"), {"\xc3\xbc"}},
        {{}, " skipped\r\n" + line_with("plain"), {"plain"}},
    };
    for (const Case& c : cases) {
        const auto events = events_of(mark + c.notes, c.options);
        ASSERT_EQ(events.size(), c.summaries.size()) << c.notes;
        for (std::size_t i = 0; i < c.summaries.size(); ++i)
            EXPECT_EQ(events[i].summary, c.summaries[i]) << c.notes;
    }
    // Anywhere else it is bytes of its line, as plovex reads them.
    const IcsRun run = run_ics(line_with("a") + mark + line_with("b"));
    EXPECT_EQ(run.result.status, 1);
    EXPECT_TRUE(run.result.err.starts_with("Syntax error after 'date'")) << run.result.err;
}

// The export's escapes are undone first and iCalendar's applied afterwards: a doubled backslash in
// the export is a single one in the text and doubled again in the file. CR LF, CR and LF come out
// alike as one line break, a tab stays, and the control bytes 0x07 and 0x7F become U+FFFD.
TEST_F(Ics, TextsAreEscapedAndControlBytesReplaced)
{
    struct Case {
        std::string desc;     // as the export writes it
        std::string text;     // as the parser reads the event's text back
        std::string written;  // as the file holds it
    } const cases[] = {
        {"a;b,c", "a;b,c", "a\\;b\\,c"},
        {R"(C:\\dos)", "C:\\dos", "C:\\\\dos"},
        {R"(one\ntwo)", "one\ntwo", "one\\ntwo"},
        {R"(one\r\ntwo)", "one\ntwo", "one\\ntwo"},
        {R"(one\rtwo)", "one\ntwo", "one\\ntwo"},
        {"tab\there", "tab\there", "tab\there"},
        {"bell\x07", "bell\xef\xbf\xbd", "bell\xef\xbf\xbd"},
        {"del\x7f", "del\xef\xbf\xbd", "del\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        const IcsRun run = run_ics(line_with(c.desc + "\tmore"));  // a description as well
        ASSERT_TRUE(run.ics);
        // The tab ends the short description before the word more, so this matches the event's
        // DESCRIPTION and not the alarm's, which holds the summary. The texts are short enough to
        // stay unfolded.
        EXPECT_NE(run.ics->find("DESCRIPTION:" + c.written + "\tmore\r\n"), std::string::npos) << c.desc;
        const Calendar cal = parse_calendar(*run.ics);
        EXPECT_EQ(cal.errors, 0);
        ASSERT_EQ(cal.events.size(), 1u);
        EXPECT_EQ(cal.events[0].description, c.text + "\tmore") << c.desc;
    }
}

TEST_F(Ics, LongLinesAreFoldedAt75OctetsBetweenCharacters)
{
    // Two-byte characters from the first byte on, and from the second.
    for (const std::string& lead : {std::string(), std::string("x")}) {
        // DESCRIPTION: takes 12 of the 75 octets and leaves 63. Without the lead that is 31
        // characters and half of another, so the line has to stop at 74 octets; with the x the 63
        // are filled exactly. A full continuation is a space and 37 characters.
        std::string desc = lead;
        while (desc.size() < 900)
            desc += "\xc3\xa9";
        const IcsRun run = run_ics(line_with(desc));
        ASSERT_TRUE(run.ics);
        std::size_t at = 0;
        // Steps through the lines as the file holds them, before unfolding. A space right after a
        // CR LF marks the following line as a continuation.
        for (std::size_t next; (next = run.ics->find("\r\n", at)) != std::string::npos; at = next + 2) {
            const std::string content = run.ics->substr(at, next - at);
            EXPECT_LE(content.size(), 75u);
            if (run.ics->compare(next + 2, 1, " ") == 0) {  // the next line continues this one
                // The byte behind that space must not have the form 10xxxxxx, which in UTF-8
                // occurs only inside a character.
                EXPECT_NE(static_cast<unsigned char>((*run.ics)[next + 3]) & 0xC0, 0x80) << "a character split";
            }
        }
        const Calendar cal = parse_calendar(*run.ics);
        EXPECT_EQ(cal.errors, 0);
        ASSERT_EQ(cal.events.size(), 1u);
        EXPECT_EQ(cal.events[0].description, desc);
    }
}

TEST_F(Ics, UidsAreTheSameForTheSameExportAndCountIdenticalAppointments)
{
    // Events 0 and 2 are equal, 1 has another text, and 3 differs from 0 by its alarm flag alone.
    const std::string input = line_with("A") + line_with("B") + line_with("A") + line_with("A", "N");
    const auto first = events_of(input), second = events_of(input);
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(first[i].uid, second[i].uid);
    // A UID is 32 hexadecimal digits of a hash, a dash, a count and @plovex. The hash depends on
    // the appointment, the count on how many equal ones came before it in the same export.
    auto hash = [](const std::string& uid) { return uid.substr(0, 32); };
    EXPECT_EQ(first[0].uid.substr(32), "-1@plovex");
    EXPECT_EQ(first[2].uid.substr(32), "-2@plovex");
    EXPECT_EQ(hash(first[0].uid), hash(first[2].uid));
    EXPECT_NE(hash(first[0].uid), hash(first[1].uid));
    EXPECT_NE(hash(first[0].uid), hash(first[3].uid)) << "the alarm flag is part of the appointment";
    // Another export with the same appointment gives it the same UID.
    EXPECT_EQ(events_of(line_with("C") + line_with("A"))[1].uid, first[0].uid);
    // Two notes whose words cancelled in an earlier, weaker hash.
    const auto pair = events_of(line_with("3k*B1b[_!!!@!!!!") + line_with("f/B$^Tt}2lL}4uCh"));
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_NE(hash(pair[0].uid), hash(pair[1].uid));
    EXPECT_EQ(pair[1].uid.substr(32), "-1@plovex");
}

// Many equal appointments among others, across every piece of the
// output: each is counted in input order, the others stay first.
TEST_F(Ics, ManyEqualAppointmentsAreCountedInInputOrder)
{
    std::string input;
    // Every third round adds a text of its own, so 3000 equal and 1000 distinct appointments make
    // 4000 events. The first event is one of the equal ones, and the loop below uses it as the
    // sample to compare with.
    for (int i = 0; i < 3000; ++i)
        input += line_with("Same") + (i % 3 == 0 ? line_with("Other " + std::to_string(i)) : "");
    const auto events = events_of(input);
    ASSERT_EQ(events.size(), 4000u);
    std::size_t same = 0;
    for (const auto& e : events) {
        // The digits between the dash at index 32 and the @. For the equal events they have to run
        // from 1 to 3000 without a gap.
        const std::string count = e.uid.substr(33, e.uid.find('@') - 33);
        if (e.uid.substr(0, 32) == events[0].uid.substr(0, 32))
            EXPECT_EQ(count, std::to_string(++same));
        else
            EXPECT_EQ(count, "1") << e.uid;
    }
    EXPECT_EQ(same, 3000u);
}

// What calendars are given most: a large export of every kind of line.
TEST_F(Ics, ALargeGeneratedExportIsReadWithoutAnError)
{
    std::FILE* file = temp_stream();
    ASSERT_NE(file, nullptr);
    generate_export(file, 100000, 1996);
    const std::string input = file_bytes(file);
    std::fclose(file);
    const IcsRun run = run_ics(input);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // The RFC's rules for each component are checked on the small files;
    // here what they ask of an alarm is checked below.
    const Calendar cal = parse_calendar(run.ics.value_or(""), false);
    EXPECT_EQ(cal.errors, 0);
    EXPECT_EQ(cal.events.size(), 100000u);
    std::size_t alarms = 0;
    for (const Event& e : cal.events) {
        if (e.alarm) {
            ++alarms;
            EXPECT_NE(e.alarm->description, "") << e.uid;
        }
    }
    EXPECT_GT(alarms, 0u);
}

TEST_F(Ics, TheStampIsSourceDateEpochOrNow)
{
    IcsRun run = run_ics(example, {}, {{"SOURCE_DATE_EPOCH", "1700000000"}});
    EXPECT_EQ(parse_calendar(run.ics.value_or("")).events.at(0).dtstamp, "20231114T221320Z");

    // The clock is read on both sides of the run, in whole seconds as the stamp has them, so the
    // stamp has to lie between the two, ends included, however long the run takes.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    run = run_ics(example, {}, {{"SOURCE_DATE_EPOCH", std::nullopt}});
    const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string stamp = parse_calendar(run.ics.value_or("")).events.at(0).dtstamp;
    // Writes the largest unit first and at a fixed width, so comparing two stamps as strings
    // compares their times. The whole days are split off for the date; what is left is the time of
    // day.
    auto as_text = [](std::chrono::sys_seconds t) {
        const auto day = std::chrono::floor<std::chrono::days>(t);
        const std::chrono::year_month_day d{day};
        const std::chrono::hh_mm_ss hms{t - day};
        char text[32];
        std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", int(d.year()), unsigned(d.month()),
                      unsigned(d.day()), int(hms.hours().count()), int(hms.minutes().count()),
                      int(hms.seconds().count()));
        return std::string(text);
    };
    EXPECT_GE(stamp, as_text(before));
    EXPECT_LE(stamp, as_text(after));
}

// A fault leaves the output as plovex leaves it: as it was, wherever the
// fault is met.
struct Fault {
    std::string name;
    std::vector<std::string> args;  // before in.ozw and out.ics
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string err;
};

std::vector<Fault> faults()
{
    const std::string blank = "\r\n\r\n   indented\r\n";
    return {
        {"month 13",
         {},
         line_of("19961301", "9:30", "10:00", "9:15", "x"),
         {},
         "Line 1: the date 1996-13-01 is not a calendar date" + nl},
        {"30 February",
         {},
         blank + line_of("19960230", "9:30", "10:00", "9:15", "x"),
         {},
         "Line 4: the date 1996-02-30 is not a calendar date" + nl},
        {"31 April",
         {},
         line_of("19960431", "9:30", "10:00", "9:15", "x"),
         {},
         "Line 1: the date 1996-04-31 is not a calendar date" + nl},
        {"29 February of 1900, a century's year that 400 does not divide",
         {},
         line_of("19000229", "9:30", "10:00", "9:15", "x"),
         {},
         "Line 1: the date 1900-02-29 is not a calendar date" + nl},
        {"day 0",
         {},
         example + line_of("19960500", "9:30", "10:00", "9:15", "x"),
         {},
         "Line 2: the date 1996-05-00 is not a calendar date" + nl},
        {"year 2156",
         {},
         line_of("21560101", "9:30", "10:00", "9:15", "x"),
         {},
         "Line 1: the year 2156 is outside 1900 to 2155" + nl},
        {"no month",
         {},
         line_of("1996", "9:30", "10:00", "9:15", "x"),
         {},
         "Line 1: the date lacks its month or day" + nl},
        {"no date", {}, line_of("", "9:30", "10:00", "9:15", "x"), {}, "Line 1: the date is missing" + nl},
        {"negative start",
         {},
         line_of("19960527", "-1:30", "10:00", "9:15", "x"),
         {},
         "Line 1: the start time is negative" + nl},
        {"negative end",
         {},
         line_of("19960527", "9:30", "-1:10", "9:15", "x"),
         {},
         "Line 1: the end time is negative" + nl},
        {"negative alarm time",
         {},
         line_of("19960527", "9:30", "10:00", "-9:15", "x", "Y"),
         {},
         "Line 1: the alarm time is negative" + nl},
        {"the first bad line is named",
         {},
         example + line_of("19960231", "9:30", "10:00", "9:15", "x") + "19960527\r\n",
         {},
         "Line 2: the date 1996-02-31 is not a calendar date" + nl},
        {"syntax error, as plovex says it",
         {},
         example + "19960527\r\n",
         {},
         "Syntax error after 'date': `,' expected!" + nl + "19960527<***HERE***>" + nl},
        {"unknown code page",
         {"-c", "ebcdic"},
         example,
         {},
         "Unknown code page 'ebcdic': use 437, 850, 1252 or utf-8" + nl},
        {"bad SOURCE_DATE_EPOCH",
         {},
         example,
         {{"SOURCE_DATE_EPOCH", "12x"}},
         "SOURCE_DATE_EPOCH is not a count of seconds: '12x'" + nl},
    };
}

// googletest finds this through the namespace of its argument and uses it to show a parameter;
// without it a failing case would appear as the raw bytes of the struct.
void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.name;
}

class IcsFault : public testing::TestWithParam<Fault> {};

TEST_P(IcsFault, IsReportedAndLeavesTheOutputAsPlovexDoes)
{
    const Fault& f = GetParam();
    auto env = f.env;
    if (env.empty())
        env = {{"SOURCE_DATE_EPOCH", "0"}};
    // The older calendar is in place from the start. A program that emptied its output before the
    // input, the options and the environment were found good would be caught here.
    const IcsRun run = run_ics(f.input, f.args, env, "an older calendar\r\n");
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err, f.err);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.ics, "an older calendar\r\n");
}

// googletest takes letters, digits and underscores in these names and wants them unique, so two
// faults must not differ in punctuation alone: "month 13" becomes month_13. The cast keeps isalnum
// away from negative values.
INSTANTIATE_TEST_SUITE_P(Cases, IcsFault, testing::ValuesIn(faults()), [](const testing::TestParamInfo<Fault>& info) {
    std::string name;
    for (char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(IcsRun, TheCommandLineFollowsTodaysConventions)
{
    std::string usage_text;
    for (const char* line :
         {"Usage: plovex-ics [OPTION]... <.ozw file> <.ics file>", "       plovex-ics --check <.ozw file>",
          "Converts a schedule export into an iCalendar file, one event an appointment.", "",
          "  -c CODEPAGE       the export's code page: 437, 850, 1252 or utf-8; without",
          "                    it, utf-8 when every text is valid UTF-8, else 437",
          "  --zone ZONE       writes timed events in UTC, by the rules the zone had on",
          "                    each date (an IANA name: Europe/Berlin); else floating times",
          "  --max-size SIZE   writes the calendar in files of at most SIZE bytes (or K, M:",
          "                    1024, 1024x1024 bytes each): OUT-1.ics, OUT-2.ics, ...",
          "  --max-events N    the same, of at most N events each",
          "  --check           names every faulty line of the export, and writes nothing",
          "  --skip-faulty     writes the calendar of every line that can be read, and",
          "                    names the faulty lines it leaves out", "  --help            shows this text",
          "  --version         shows the version"})
        usage_text += line + nl;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
        bool converts;  // in.ozw into out.ics
    } const cases[] = {
        {{"--help"}, 0, usage_text, "", false},
        {{"--version"}, 0, "plovex-ics " + std::string(plovex_version) + nl, "", false},
        {{}, 1, "", usage_text, false},
        {{"in.ozw"}, 1, "", usage_text, false},
        {{"in.ozw", "out.ics", "third"}, 1, "", usage_text, false},
        {{"in.ozw", "out.ics", "--help"}, 0, usage_text, "", false},
        {{"-x", "in.ozw", "out.ics"}, 1, "", usage_text, false},
        {{"in.ozw", "out.ics", "-c"}, 1, "", usage_text, false},
        {{"-c437", "in.ozw", "out.ics"}, 0, "", "", true},
        {{"in.ozw", "-c", "utf-8", "out.ics"}, 0, "", "", true},
        {{"--", "in.ozw", "out.ics"}, 0, "", "", true},
        {{"missing.ozw", "out.ics"}, 1, "", "Cannot open input file 'missing.ozw'" + nl, false},
        {{"in.ozw", "in.ozw"}, 1, "", "Output file 'in.ozw' is the input file" + nl, false},
        {{"in.ozw", "nodir/out.ics"}, 1, "", "Cannot open output file 'nodir/out.ics'" + nl, false},
        {{"--check", "in.ozw"}, 0, "", "No faulty line in 'in.ozw': 1 appointment" + nl, false},
        {{"--check"}, 1, "", usage_text, false},
        {{"--check", "in.ozw", "out.ics"}, 1, "", usage_text, false},
        {{"--check", "--skip-faulty", "in.ozw", "out.ics"}, 1, "", usage_text, false},
        {{"--check", "missing.ozw"}, 1, "", "Cannot open input file 'missing.ozw'" + nl, false},
        {{"--skip-faulty", "in.ozw"}, 1, "", usage_text, false},
        {{"--skip-faulty", "in.ozw", "out.ics"},
         0,
         "",
         "1 appointment written to 'out.ics'; 0 faulty lines left out" + nl,
         true},
    };
    for (const Case& c : cases) {
        Sandbox box;
        write_bytes(box / "in.ozw", example);
        const Result r = box.run(Start{.args = c.args, .program = PLOVEX_ICS_PATH, .argv0 = "plovex-ics"});
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(fs::exists(box / "out.ics"), c.converts) << shown;
        EXPECT_EQ(read_bytes(box / "in.ozw"), example);
    }
}

// A damaged export: --check names every faulty line, with its number and
// the diagnostic a conversion gives, the calendar's marked; --skip-faulty
// writes the calendar of the export with those lines removed, the same
// bytes, UIDs and all. At one thread and at every count the parts give.
TEST(IcsRun, CheckAndSkipFaultyNameEveryFaultyLineAndGiveTheRest)
{
    if (const auto reason = threads_set_for_all())
        GTEST_SKIP() << *reason;
    // Each faulty line, and how it is named after "Line N": as a conversion
    // of it alone words it. The last is longer than a line is read at once:
    // its first cut is an appointment, its rest is not, and both go.
    struct Faulty {
        std::string line;   // its CR LF and all
        std::string named;  // after "Line N"
    };
    const std::string long_line = line_with("Long");
    std::vector<Faulty> kinds;
    for (const std::string& line : {std::string("19960527,\"9:30\"10:00\",\"9:15\",\"Broken\",\"Y\"\r\n"),
                                    std::string("19960231,\"9:30\",\"10:00\",\"9:15\",\"Feb 31\",\"Y\"\r\n"),
                                    std::string("19960527,\"9:30\",\"10:00\"\r\n"),
                                    long_line.substr(0, long_line.size() - 2) + std::string(1100, 'x') + "\r\n"}) {
        const IcsRun alone = run_ics(line);
        EXPECT_EQ(alone.result.status, 1) << line;
        const std::string& err = alone.result.err;
        kinds.push_back({line, err.starts_with("Line 1: ") ? ", in a calendar: " + err.substr(8) : ": " + err});
    }
    struct Case {
        const char* name;
        std::uint64_t lines;  // of the export, generated
        std::uint64_t every;  // a faulty line every so many, from the first
        std::uint64_t first;  // the first faulty line
    } const cases[] = {
        {"one faulty line", 5000, 5000, 2500},
        {"three faulty lines", 5000, 2400, 100},
        {"a thousand faulty lines among a hundred thousand", 100000, 100, 7},
        {"every line faulty", 30, 1, 1},
    };
    for (const Case& c : cases) {
        std::istringstream lines(generated(c.lines));
        std::string damaged, clean, named, line;
        std::uint64_t faulty = 0, kept = 0;
        for (std::uint64_t n = 1; std::getline(lines, line); ++n) {
            if (n >= c.first && (n - c.first) % c.every == 0) {
                const Faulty& k = kinds[faulty++ % kinds.size()];
                damaged += k.line;
                named += "Line " + std::to_string(n) + k.named;
            } else {
                damaged += line + "\n";
                clean += line + "\n";
                ++kept;
            }
        }
        const std::string lines_text = std::to_string(faulty) + (faulty == 1 ? " faulty line" : " faulty lines");
        const std::string kept_text = std::to_string(kept) + (kept == 1 ? " appointment" : " appointments");
        const IcsRun whole = run_ics(clean);
        ASSERT_EQ(whole.result.status, 0) << c.name << ": " << whole.result.err;
        for (const char* threads : {"1", "2", "4", "15"}) {
            const std::string what = std::string(c.name) + ", " + threads + " threads";
            Sandbox box;
            write_bytes(box / "in.ozw", damaged);
            const Start check{.args = {"--check", "in.ozw"},
                              .program = PLOVEX_ICS_PATH,
                              .argv0 = "plovex-ics",
                              .env = {{"PLOVEX_THREADS", threads}}};
            const Result checked = box.run(check);
            EXPECT_EQ(checked.status, 1) << what;
            EXPECT_EQ(checked.err, named + lines_text + " in 'in.ozw'; " + kept_text + " can be read" + nl) << what;
            EXPECT_EQ(files_in(box.dir()), std::vector<std::string>{"in.ozw"}) << what << ": a check writes nothing";
            Start skip = check;
            skip.args = {"--skip-faulty", "in.ozw", "out.ics"};
            skip.env.push_back({"SOURCE_DATE_EPOCH", "0"});
            const Result skipped = box.run(skip);
            EXPECT_EQ(skipped.status, 0) << what;
            EXPECT_EQ(skipped.err, named + kept_text + " written to 'out.ics'; " + lines_text + " left out" + nl)
                << what;
            EXPECT_TRUE(same_bytes(read_bytes(box / "out.ics"), *whole.ics)) << what;
        }
    }
}

// Memory that runs out stays the fault it is in either mode, however many
// faulty lines were met before: the run ends with its message alone, and
// the old calendar is as it was.
TEST(IcsRun, CheckAndSkipFaultyEndWhereMemoryRunsOut)
{
    if (const auto reason = no_memory_limit())
        GTEST_SKIP() << *reason;
    // Short lines make records far larger than their input; every tenth
    // is faulty.
    std::string input;
    for (int i = 0; i < 1'000'000; ++i)
        input += i % 10 == 0 ? "19960527,\"9:30\"\n" : "1,\"\",\"\",\"\",\"\",\"\"\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check", "in.ozw"}, {"--skip-faulty", "in.ozw", "out.ics"}}) {
        Sandbox box;
        write_bytes(box / "in.ozw", input);
        write_bytes(box / "out.ics", "an older calendar\r\n");
        const Result r =
            box.run(Start{.args = args, .program = PLOVEX_ICS_PATH, .argv0 = "plovex-ics", .address_space = 32 << 20});
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "Memory allocation problems." + nl + "Aborted!" + nl) << args[0];
        EXPECT_EQ(read_bytes(box / "out.ics"), "an older calendar\r\n") << args[0];
    }
}

// What is no export stays no export, in either mode, and leaves the old
// calendar as it was.
TEST(IcsRun, CheckAndSkipFaultyKeepEveryOtherFault)
{
    const std::string csv =
        "\"19960527\",\"0930\",\"1000\",\"1\",\"0915\",\"x\",\"x\",\"\",\"19960527\",\"0\",\"0\"\r\n";
    const Result today = run_ics(csv).result;
    ASSERT_EQ(today.status, 1);
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--check"}, {"--skip-faulty"}}) {
        const IcsRun run =
            mode[0] == "--check"
                ? IcsRun{[&] {
                             Sandbox box;
                             write_bytes(box / "in.ozw", csv);
                             return box.run(Start{
                                 .args = {"--check", "in.ozw"}, .program = PLOVEX_ICS_PATH, .argv0 = "plovex-ics"});
                         }(),
                         std::nullopt}
                : run_ics(csv, mode, {{"SOURCE_DATE_EPOCH", "0"}}, "an older calendar\r\n");
        EXPECT_EQ(run.result.status, 1) << mode[0];
        EXPECT_EQ(run.result.err, today.err) << mode[0] << ": the same words as a conversion";
        if (run.ics) {
            EXPECT_EQ(*run.ics, "an older calendar\r\n") << mode[0];
        }
    }
}

// The code pages' tables, against the C library's own conversion of every
// byte; a byte it refuses is U+FFFD here.
TEST(IcsText, CodePagesAgreeWithIconvOnEveryByte)
{
    const auto reason = no_iconv();
    if (reason)
        GTEST_SKIP() << *reason;
    for (auto [page, name] : {std::pair{CodePage::cp437, "CP437"}, std::pair{CodePage::cp850, "CP850"},
                              std::pair{CodePage::cp1252, "CP1252"}}) {
        for (int b = 0; b < 256; ++b) {
            const std::optional<char32_t> expected = iconv_character(name, static_cast<unsigned char>(b));
            EXPECT_EQ(code_point(page, static_cast<unsigned char>(b)), expected.value_or(U'\xFFFD'))
                << name << " byte " << b;
        }
    }
}

// Beyond ASCII, a place's characters are those the C library calls
// alphabetic, on every code point; in ASCII, its letters and digits alone.
TEST(IcsText, WordCharactersAreTheLettersAndDigitsOfEveryScript)
{
    if (!alphabetic(U'a'))
        GTEST_SKIP() << "the C library has no C.UTF-8 locale here";
    for (char32_t c = 0; c < 0x80; ++c)
        EXPECT_EQ(word_character(c), std::isalnum(static_cast<int>(c)) != 0) << static_cast<int>(c);
    int wrong = 0;
    // Goes through more than a million code points but stops after ten mismatches, so that a wrong
    // table does not flood the log.
    for (char32_t c = 0x80; c <= 0x10FFFF && wrong < 10; ++c)
        if (word_character(c) != *alphabetic(c)) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
            ++wrong;
        }
}

TEST(IcsText, Utf8IsCheckedStrictly)
{
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xef\xbf\xbd", true},
        {"caf\xe9", false},
        {"\xc3", false},              // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // a continuation alone
    };
    // What the checker may read past the bytes, whatever it holds, and at
    // every place in a word.
    for (const auto& [bytes, valid] : cases)
        for (const char pad : {'\0', '\x80', '\xC3'})
            for (std::size_t before = 0; before < 9; ++before) {
                // What lies behind the text must not sway the result: C3 followed by a pad of 80
                // looks like a whole character to a checker that reads on, yet C3 alone is cut
                // short. The view passed below ends before the padding. Zero to eight letters in
                // front move the bytes through the positions of an eight-byte word.
                const std::string text = std::string(before, 'a') + bytes;
                const std::string padded = text + std::string(64, pad);
                EXPECT_EQ(is_utf8(std::string_view(padded.data(), text.size())), valid)
                    << testing::PrintToString(text) << " then " << int{pad};
            }
}

// A content line as folded, each piece ended by CR LF.
std::string folded(std::string_view line)
{
    std::string out;
    // fold hands over a piece and whether it continues the line; the space is put in front here,
    // so a continuing piece can hold 74 octets at most.
    fold(line, [&out](std::string_view p, bool continued) {
        if (continued)
            out += ' ';
        out.append(p);
        out += "\r\n";
    });
    return out;
}

TEST(IcsText, FoldingKeepsLinesTo75OctetsAndCharactersWhole)
{
    // 75 octets fit without a break and one more forces it. 150 become 75, then 74 behind the
    // space, then 1, which shows that the space counts towards the limit.
    EXPECT_EQ(folded(std::string(75, 'a')), std::string(75, 'a') + "\r\n");
    EXPECT_EQ(folded(std::string(76, 'a')), std::string(75, 'a') + "\r\n a\r\n");
    EXPECT_EQ(folded(std::string(75 + 74 + 1, 'a')),
              std::string(75, 'a') + "\r\n " + std::string(74, 'a') + "\r\n a\r\n");
    // A two-byte character over the 75th octet goes whole to the next line.
    EXPECT_EQ(folded(std::string(74, 'a') + "\xc3\xa9"), std::string(74, 'a') + "\r\n \xc3\xa9\r\n");
}

}  // namespace
