// A calendar in files (--max-size, --max-events): each file a whole
// calendar within the limits, their events together the one file's, and
// all of them made together or none.
#include "support/exports.h"
#include "support/reference.h"
#include "support/sandbox.h"
#include "support/support.h"
#include "system/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string nl(system_line_break);  // plovex-ics ends messages as the system does

// A calendar's text cut into its head, its events and its end.
struct Cut {
    std::string head;
    std::vector<std::string> events;
    std::string end;
};
Cut cut_of(const std::string& text)
{
    Cut c;
    const std::size_t first = text.find("BEGIN:VEVENT\r\n");
    const std::size_t end = text.rfind("END:VCALENDAR\r\n");
    c.head = text.substr(0, std::min(first, end));
    c.end = text.substr(end);
    for (std::size_t at = c.head.size(); at < end;) {
        const std::size_t next = text.find("END:VEVENT\r\n", at) + 12;
        c.events.push_back(text.substr(at, next - at));
        at = next;
    }
    return c;
}

std::string numbered(const std::string& stem, std::size_t n, std::size_t count)
{
    std::string digits = std::to_string(n);
    if (const std::size_t width = std::to_string(count).size(); width > digits.size())
        digits.insert(0, width - digits.size(), '0');
    return stem + "-" + digits + ".ics";
}

// One stamp for every run, so that their events can be compared.
Start ics(std::vector<std::string> args)
{
    return Start{.args = std::move(args),
                 .program = PLOVEX_ICS_PATH,
                 .argv0 = "plovex-ics",
                 .env = {{"SOURCE_DATE_EPOCH", "851990400"}}};
}

}  // namespace

// Limits around an event's size, one event a file, a limit equal to the
// whole: every file is a calendar a parser reads without an error, none
// over its limits, none that a larger one could have taken the next event
// into, and their events in order are the one file's, byte for byte.
TEST(CalendarFiles, EachFileIsWholeWithinItsLimitsAndTogetherTheyAreTheCalendar)
{
    Sandbox box;
    write_bytes(box / "in.ozw", generated(60));
    ASSERT_EQ(box.run(ics({"in.ozw", "whole.ics"})).status, 0);
    const std::string whole = read_bytes(box / "whole.ics");
    const Cut one = cut_of(whole);
    ASSERT_EQ(one.events.size(), 60u);
    const std::size_t around = one.head.size() + one.end.size();
    std::size_t largest = 0;
    for (const std::string& e : one.events)
        largest = std::max(largest, e.size());
    struct Case {
        std::vector<std::string> limits;
        std::uint64_t bytes, events;  // 0: none
    };
    const std::string fits_largest = std::to_string(around + largest);
    const Case cases[] = {
        {{"--max-size", fits_largest}, around + largest, 0},
        {{"--max-size=" + std::to_string(around + largest + 1)}, around + largest + 1, 0},
        {{"--max-size", std::to_string(3 * largest)}, 3 * largest, 0},
        {{"--max-size", "1K"}, 1024, 0},
        {{"--max-events", "1"}, 0, 1},
        {{"--max-events", "7"}, 0, 7},
        {{"--max-events", "7", "--max-size", std::to_string(4 * largest)}, 4 * largest, 7},
        {{"--max-size", std::to_string(whole.size())}, whole.size(), 0},
        {{"--max-size", std::to_string(whole.size() - 1)}, whole.size() - 1, 0},
        {{"--max-events", "60"}, 0, 60},
        {{"--max-size", "1M"}, 1024 * 1024, 0},
    };
    for (const Case& c : cases) {
        Sandbox run;
        write_bytes(run / "in.ozw", generated(60));
        std::vector<std::string> args = c.limits;
        args.insert(args.end(), {"in.ozw", "cal.ics"});
        const Result r = run.run(ics(args));
        const std::string shown = c.limits.front() + " " + c.limits.back();
        ASSERT_EQ(r.status, 0) << shown << ": " << r.err;
        std::vector<std::string> names;
        if (fs::exists(run / "cal.ics"))
            names.push_back("cal.ics");
        for (std::size_t n = 1; fs::exists(run / numbered("cal", n, 1)) || fs::exists(run / numbered("cal", n, 10));
             ++n)
            names.push_back(fs::exists(run / numbered("cal", n, 1)) ? numbered("cal", n, 1) : numbered("cal", n, 10));
        ASSERT_FALSE(names.empty()) << shown;
        if (names.size() > 1) {
            EXPECT_FALSE(fs::exists(run / "cal.ics")) << shown;
            EXPECT_EQ(r.err, "The calendar is in " + std::to_string(names.size()) + " files: '" + names.front() +
                                 "' to '" + names.back() + "'" + nl)
                << shown;
        } else {
            EXPECT_EQ(names.front(), "cal.ics") << shown;
            EXPECT_EQ(r.err, "") << shown;
        }
        std::vector<std::string> events;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string text = read_bytes(run / names[i]);
            const Cut cut = cut_of(text);
            EXPECT_EQ(cut.head, one.head) << names[i];
            EXPECT_EQ(cut.end, one.end) << names[i];
            if (c.bytes != 0) {
                EXPECT_LE(text.size(), c.bytes) << shown << " " << names[i];
            }
            if (c.events != 0) {
                EXPECT_LE(cut.events.size(), c.events) << shown << " " << names[i];
            }
            // Greedy: the next file's first event would not have fitted.
            if (i + 1 < names.size()) {
                const std::string next = cut_of(read_bytes(run / names[i + 1])).events.front();
                EXPECT_TRUE((c.bytes != 0 && text.size() + next.size() > c.bytes) ||
                            (c.events != 0 && cut.events.size() == c.events))
                    << shown << " " << names[i];
            }
            events.insert(events.end(), cut.events.begin(), cut.events.end());
            if (!no_calendar_parser()) {
                const Calendar cal = parse_calendar(text);
                EXPECT_EQ(cal.errors, 0) << names[i];
                EXPECT_EQ(cal.events.size(), cut.events.size()) << names[i];
            }
        }
        EXPECT_EQ(events, one.events) << shown;
    }
}

// An event larger than a file, a limit that is no count, and the command
// line's other faults: a message, status 1, and no file made.
TEST(CalendarFiles, WhatCannotBeSplitIsSaidAndMakesNoFile)
{
    Sandbox box;
    write_bytes(box / "in.ozw", example);
    ASSERT_EQ(box.run(ics({"in.ozw", "whole.ics"})).status, 0);
    const Cut one = cut_of(read_bytes(box / "whole.ics"));
    const std::size_t too_small = one.head.size() + one.end.size() + one.events.front().size() - 1;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"--max-size", std::to_string(too_small)},
         "The event of the appointment on 1996-05-27 at 09:30 takes " + std::to_string(one.events.front().size()) +
             " bytes: a file of at most " + std::to_string(too_small) +
             " bytes cannot hold it with the calendar's head and end" + nl},
        {{"--max-size", "0"}, "Not a size for --max-size: '0'" + nl},
        {{"--max-size", "1G"}, "Not a size for --max-size: '1G'" + nl},
        {{"--max-size", "-5"}, "Not a size for --max-size: '-5'" + nl},
        {{"--max-events", "1K"}, "Not a count for --max-events: '1K'" + nl},
        {{"--max-events", ""}, "Not a count for --max-events: ''" + nl},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"in.ozw", "cal.ics"});
        const Result r = box.run(ics(args));
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(box / "cal.ics"));
        EXPECT_FALSE(fs::exists(box / "cal-1.ics"));
    }
    // A folder names no files: none is made beside it.
    fs::create_directory(box / "folder");
    const Result folder = box.run(ics({"--max-events", "1", "in.ozw", "folder"}));
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "Cannot write a calendar in files to 'folder': name a file" + nl);
    EXPECT_FALSE(fs::exists(box / "folder-1"));
}

// Files of an earlier run: those the new one writes are replaced; the rest
// are named and left as they were. An input among the names is refused.
TEST(CalendarFiles, FilesOfAnEarlierRunAreNamedAndLeftAsTheyWere)
{
    Sandbox box;
    write_bytes(box / "in.ozw", generated(30));
    for (const std::string name : {"cal.ics", "cal-1.ics", "cal-2.ics", "cal-3.ics", "cal-4.ics", "cal-01.ics"})
        write_bytes(box / name, "old " + name);
    const Result r = box.run(ics({"--max-events", "10", "in.ozw", "cal.ics"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "The calendar is in 3 files: 'cal-1.ics' to 'cal-3.ics'" + nl +
                         "Left as they were, from an earlier run: 'cal.ics', 'cal-4.ics', 'cal-01.ics'" + nl);
    for (const std::string name : {"cal.ics", "cal-4.ics", "cal-01.ics"})
        EXPECT_EQ(read_bytes(box / name), "old " + name);
    EXPECT_EQ(read_bytes(box / "cal-3.ics").substr(0, 15), "BEGIN:VCALENDAR");

    // The lines it can read, in files: the count names the files it made.
    write_bytes(box / "faulty.ozw", generated(12) + "garbage\r\n");
    const Result skipped = box.run(ics({"--skip-faulty", "--max-events", "10", "faulty.ozw", "cal.ics"}));
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_TRUE(skipped.err.ends_with(
        "The calendar is in 2 files: 'cal-1.ics' to 'cal-2.ics'" + nl +
        "Left as they were, from an earlier run: 'cal.ics', 'cal-3.ics', 'cal-4.ics', "
        "'cal-01.ics'" +
        nl + "12 appointments written to 'cal-1.ics' to 'cal-2.ics'; 1 faulty line left out" + nl))
        << skipped.err;

    const std::string input = read_bytes(box / "in.ozw");
    write_bytes(box / "cal-2.ics", input);
    const Result into_input = box.run(ics({"--max-events", "10", "cal-2.ics", "cal.ics"}));
    EXPECT_EQ(into_input.status, 1);
    EXPECT_EQ(into_input.err, "Output file 'cal-2.ics' is the input file" + nl);
    EXPECT_EQ(read_bytes(box / "cal-2.ics"), input);
    EXPECT_NE(read_bytes(box / "cal-1.ics"), input);
}

// A file after the first that cannot be opened leaves every file as it
// was and makes none.
TEST(CalendarFiles, AFileThatCannotBeOpenedLeavesEveryFileAsItWas)
{
    Sandbox box;
    write_bytes(box / "in.ozw", generated(200));
    ASSERT_EQ(box.run(ics({"in.ozw", "whole.ics"})).status, 0);
    write_bytes(box / "cal-1.ics", "old cal-1.ics");
    fs::create_directory(box / "cal-2.ics");
    const Result r =
        box.run(ics({"--max-size", std::to_string(fs::file_size(box / "whole.ics") / 3 + 4096), "in.ozw", "cal.ics"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open output file 'cal-2.ics'" + nl);
    EXPECT_EQ(read_bytes(box / "cal-1.ics"), "old cal-1.ics");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(box.dir()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"cal-1.ics", "cal-2.ics", "in.ozw", "whole.ics"}));
}
