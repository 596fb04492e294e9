// What a run found, for a caller that asks for it on a channel of its own
// (the web page, through system_report): the count of appointments, the
// line a fault is on, the code page the calendar read; the first
// appointments as the output holds them; and where the output must be cut
// into files the caller can offer. Each fact is a line "name=value". The
// command line never sees them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

// Adds a fact. Called by the main thread, or by the thread that ends the
// run; nothing is allocated, so that a run out of memory still reports.
void report_fact(std::string_view name, std::string_view value);
void report_fact(std::string_view name, std::uint64_t value);
// Whether anyone reads the facts: work done only for them can be skipped.
bool report_wanted();
// Hands the facts to the system, at the run's end.
void send_report();

// The most appointments a caller is shown as the output holds them.
inline constexpr int reported_appointments = 10;
// Adds a fact whose value is several texts, each as an iCalendar TEXT
// value escapes it (backslash, semicolon, comma, line break), joined by
// semicolons, so that the caller takes each back whatever it holds.
// Unlike the others, these may allocate.
void report_texts(std::string_view name, std::initializer_list<std::string_view> texts);
// The same of values already escaped so (a calendar's).
void report_values(std::string_view name, std::initializer_list<std::string_view> values);

// Where the output must end a file, for a caller that offers it in files
// of at most PLOVEX_FILE_LIMIT bytes (the page: a browser may not take a
// download of 2 GB): told where each item (a CSV line, an event) ends, in
// order, it reports each cut as `cut=OFFSET`, after the last whole item
// that fits, or after an item larger than a file alone. `head` and `tail`
// are bytes every file repeats (a calendar's), which the writer reports as
// facts of their own. The same for a calendar offered to importers that take
// files of at most PLOVEX_IMPORT_LIMIT bytes and PLOVEX_IMPORT_EVENTS
// events (Google Calendar's), as `import=OFFSET`: cut as plovex-ics
// --max-size and --max-events cut its files.
class FileCuts {
public:
    enum class For { download, import };
    FileCuts(For kind, std::uint64_t head, std::uint64_t tail);
    bool wanted() const { return limit_ != 0; }
    void item_ended(std::uint64_t end)
    {
        if ((end - start_ > limit_ || items_ == most_items_) && last_end_ > start_)
            cut();
        last_end_ = end;
        ++items_;
    }

private:
    void cut();
    std::string_view fact_;
    std::uint64_t limit_ = 0;
    std::uint64_t most_items_ = 0;  // 0: no limit
    std::uint64_t items_ = 0;       // in the file so far
    std::uint64_t start_ = 0;
    std::uint64_t last_end_ = 0;
};
