#include "ics/check.h"

#include "core/dos_numbers.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace {

namespace chr = std::chrono;

Fault bad_event(std::uint64_t line, std::string_view what)
{
    Fault fault = fault_of({"Line ", std::to_string(line), ": ", what, "\n"});
    fault.line = line;
    fault.calendar = true;
    return fault;
}

// Whether the numbers are a date of the Gregorian calendar, as the
// calendar's own arithmetic says, in the few steps that every line takes.
bool calendar_date(const DateRead& date)
{
    constexpr std::array<int, 12> month_days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.year < int{chr::year::min()})
        return false;
    if (date.day <= month_days[static_cast<std::size_t>(date.month - 1)])
        return true;
    return date.month == 2 && date.day == 29 && chr::year{date.year}.is_leap();
}

}  // namespace

Fault check_event(RECORD r, std::uint64_t line, const DateRead& date)
{
    if (date.found == 0)
        return bad_event(line, "the date is missing");
    if (date.found < 3)
        return bad_event(line, "the date lacks its month or day");
    if (!calendar_date(date)) {
        char text[32];
        char* w = format_d(text, date.year);
        *w++ = '-';
        w = format_2d(w, date.month);
        *w++ = '-';
        w = format_2d(w, date.day);
        return bad_event(line, "the date " + std::string(text, w) + " is not a calendar date");
    }
    if (date.year < first_year || date.year > last_year)
        return bad_event(line, "the year " + std::to_string(date.year) + " is outside 1900 to 2155");
    if (r->stime < 0)
        return bad_event(line, "the start time is negative");
    if (r->etime < 0)
        return bad_event(line, "the end time is negative");
    if (r->alarm && r->lead < 0)
        return bad_event(line, "the alarm time is negative");
    return {};
}
