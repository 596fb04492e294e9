#include "ics/zone.h"

#include "ics/check.h"
#include "ics/zones_built_in.h"
#include "io/streams.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

namespace chr = std::chrono;

constexpr std::int64_t day_seconds = 24 * 60 * 60;

// The bytes of a TZif file, read in order; a read past the end fails the
// whole file.
struct Bytes {
    std::string_view text;
    std::size_t at = 0;
    bool failed = false;

    bool has(std::size_t n) const { return !failed && text.size() - at >= n; }
    std::uint64_t number(std::size_t n)
    {
        if (!has(n)) {
            failed = true;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < n; ++i)
            value = value << 8 | static_cast<unsigned char>(text[at + i]);
        at += n;
        return value;
    }
    // A signed number of n bytes, big-endian.
    std::int64_t signed_number(std::size_t n)
    {
        const std::uint64_t sign = std::uint64_t{1} << (8 * n - 1);
        // Its sign carried up in unsigned words, which wrap as they must.
        return static_cast<std::int64_t>((number(n) ^ sign) - sign);
    }
    void skip(std::size_t n)
    {
        if (has(n))
            at += n;
        else
            failed = true;
    }
};

struct Header {
    char version = 0;
    std::uint64_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
};

bool read_header(Bytes& in, Header& h)
{
    if (!in.has(44) || in.text.substr(in.at, 4) != "TZif")
        return false;
    h.version = in.text[in.at + 4];
    in.skip(20);
    for (std::uint64_t* count : {&h.isutcnt, &h.isstdcnt, &h.leapcnt, &h.timecnt, &h.typecnt, &h.charcnt})
        *count = in.number(4);
    return !in.failed && h.typecnt > 0 && h.typecnt <= 256 && (h.isutcnt == 0 || h.isutcnt == h.typecnt) &&
           (h.isstdcnt == 0 || h.isstdcnt == h.typecnt) && h.timecnt < 100000 && h.charcnt < 100000 &&
           h.leapcnt < 100000;
}

std::size_t block_size(const Header& h, std::size_t time_size)
{
    return static_cast<std::size_t>(h.timecnt * (time_size + 1) + h.typecnt * 6 + h.charcnt +
                                    h.leapcnt * (time_size + 4) + h.isstdcnt + h.isutcnt);
}

// The offsets a valid file may give: within a day each way.
bool offset_valid(std::int64_t offset)
{
    return offset > -day_seconds && offset < day_seconds;
}

// A POSIX TZ string's rule, as a TZif file's footer gives it for the
// times after its last change: the standard offset, and where the zone
// has summer time, that offset and the two days and times it starts and
// ends, each local time as the offset before it reads it.
struct Change {
    char form = 'M';  // 'J' (1-365, no February 29), 'D' (0-365), 'M' (month, week, weekday)
    int day = 0, week = 0, month = 0;
    std::int64_t time = 2 * 60 * 60;
};
struct Rule {
    std::int32_t standard = 0;
    bool summer = false;
    std::int32_t summer_offset = 0;
    Change start, end;
};

struct Text {
    std::string_view text;
    std::size_t at = 0;
    bool failed = false;

    char peek() const { return at < text.size() ? text[at] : '\0'; }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++at;
        return true;
    }
    int digits(int most_digits)
    {
        int value = 0, n = 0;
        while (n < most_digits && peek() >= '0' && peek() <= '9') {
            value = value * 10 + (text[at++] - '0');
            ++n;
        }
        if (n == 0)
            failed = true;
        return value;
    }
};

void read_name(Text& t)
{
    if (t.take('<')) {
        while (t.peek() != '>' && t.peek() != '\0')
            ++t.at;
        t.failed = t.failed || !t.take('>');
        return;
    }
    const std::size_t begin = t.at;
    while ((t.peek() >= 'A' && t.peek() <= 'Z') || (t.peek() >= 'a' && t.peek() <= 'z'))
        ++t.at;
    t.failed = t.failed || t.at - begin < 3;
}

// [+-]hh[:mm[:ss]], hours up to 167 as RFC 8536 allows a rule's times.
std::int64_t read_time(Text& t)
{
    const bool negative = t.take('-');
    if (!negative)
        t.take('+');
    std::int64_t seconds = std::int64_t{t.digits(3)} * 3600;
    if (t.take(':')) {
        seconds += t.digits(2) * 60;
        if (t.take(':'))
            seconds += t.digits(2);
    }
    if (seconds > 167 * 3600)
        t.failed = true;
    return negative ? -seconds : seconds;
}

Change read_change(Text& t)
{
    Change c;
    if (t.take('M')) {
        c.form = 'M';
        c.month = t.digits(2);
        t.failed = t.failed || !t.take('.');
        c.week = t.digits(1);
        t.failed = t.failed || !t.take('.');
        c.day = t.digits(1);
        t.failed = t.failed || c.month < 1 || c.month > 12 || c.week < 1 || c.week > 5 || c.day > 6;
    } else {
        c.form = t.take('J') ? 'J' : 'D';
        c.day = t.digits(3);
        t.failed = t.failed || c.day > 365 || (c.form == 'J' && c.day < 1);
    }
    if (t.take('/'))
        c.time = read_time(t);
    return c;
}

bool read_rule(std::string_view text, Rule& rule)
{
    Text t{text};
    read_name(t);
    // POSIX counts offsets west of Greenwich; a TZif file east of it.
    rule.standard = static_cast<std::int32_t>(-read_time(t));
    if (t.failed || t.peek() == '\0')
        return !t.failed && offset_valid(rule.standard);
    read_name(t);
    rule.summer = true;
    rule.summer_offset = rule.standard + 3600;
    if (t.peek() != ',' && t.peek() != '\0')
        rule.summer_offset = static_cast<std::int32_t>(-read_time(t));
    if (t.take(',')) {
        rule.start = read_change(t);
        t.failed = t.failed || !t.take(',');
        rule.end = read_change(t);
    } else {
        // A zone with summer time and no rule takes the United States'.
        rule.start = {'M', 0, 2, 3, 2 * 3600};
        rule.end = {'M', 0, 1, 11, 2 * 3600};
    }
    return !t.failed && t.peek() == '\0' && offset_valid(rule.standard) && offset_valid(rule.summer_offset);
}

// The local time, as if UTC, a change comes at in `year`.
std::int64_t change_local(const Change& c, int year)
{
    const chr::year y{year};
    chr::sys_days day;
    if (c.form == 'J') {
        day = chr::sys_days{y / chr::January / 1} + chr::days{c.day - 1 + (y.is_leap() && c.day >= 60 ? 1 : 0)};
    } else if (c.form == 'D') {
        day = chr::sys_days{y / chr::January / 1} + chr::days{c.day};
    } else {
        const chr::sys_days first{y / chr::month{static_cast<unsigned>(c.month)} / 1};
        const unsigned weekday = chr::weekday{first}.c_encoding();
        int date = 1 + static_cast<int>((static_cast<unsigned>(c.day) + 7 - weekday) % 7) + (c.week - 1) * 7;
        const int days_in_month =
            static_cast<int>(static_cast<unsigned>((y / chr::month{static_cast<unsigned>(c.month)} / chr::last).day()));
        while (date > days_in_month)
            date -= 7;
        day = first + chr::days{date - 1};
    }
    return std::int64_t{day.time_since_epoch().count()} * day_seconds + c.time;
}

// The days from 1970 to the first of January of `year`.
std::int64_t local_days(int year)
{
    return chr::sys_days{chr::year{year} / chr::January / 1}.time_since_epoch().count();
}

// A change of offset at a moment (UTC).
struct Moment {
    std::int64_t at;
    std::int32_t offset;
};

// The rule's changes after `after` and up to the end of the last year a
// record holds, in order.
void add_rule_changes(const Rule& rule, std::int64_t after, std::vector<Moment>& moments)
{
    if (!rule.summer)
        return;
    // From the year of the last change, within the years a record holds.
    const std::int64_t first_day = local_days(first_year - 1) * day_seconds;
    const std::int64_t last_day = local_days(last_year + 1) * day_seconds;
    const std::int64_t from = std::clamp(after, first_day, last_day);
    const int from_year =
        static_cast<int>(chr::year_month_day{chr::floor<chr::days>(chr::sys_seconds{chr::seconds{from}})}.year());
    std::vector<Moment> found;
    for (int year = from_year; year <= last_year + 1; ++year) {
        found.push_back({change_local(rule.start, year) - rule.standard, rule.summer_offset});
        found.push_back({change_local(rule.end, year) - rule.summer_offset, rule.standard});
    }
    std::stable_sort(found.begin(), found.end(), [](const Moment& a, const Moment& b) { return a.at < b.at; });
    for (const Moment& m : found)
        if (m.at > after)
            moments.push_back(m);
}

// The zone from its changes in UTC: each change's first local time is the
// later of its moment read in the offsets before and after it.
Zone zone_of(std::int32_t first_offset, const std::vector<Moment>& moments)
{
    Zone zone;
    zone.first_offset = first_offset;
    std::int32_t before = first_offset;
    for (const Moment& m : moments) {
        std::int64_t from = m.at + std::max(before, m.offset);
        if (!zone.from.empty())
            from = std::max(from, zone.from.back());
        zone.from.push_back(from);
        zone.offset.push_back(m.offset);
        before = m.offset;
    }
    return zone;
}

}  // namespace

bool zone_of_tzif(std::string_view bytes, Zone& zone)
{
    Bytes in{bytes};
    Header h;
    if (!read_header(in, h))
        return false;
    std::size_t time_size = 4;
    if (h.version >= '2') {
        // The first block is for readers of 32-bit times; the second has
        // every change and is followed by the rule.
        in.skip(block_size(h, 4));
        if (!read_header(in, h))
            return false;
        time_size = 8;
    }
    if (h.leapcnt != 0 || !in.has(block_size(h, time_size)))
        return false;
    std::vector<std::int64_t> times(h.timecnt);
    for (std::int64_t& t : times)
        t = in.signed_number(time_size);
    std::vector<std::uint8_t> types(h.timecnt);
    for (std::uint8_t& type : types) {
        type = static_cast<std::uint8_t>(in.number(1));
        if (type >= h.typecnt)
            return false;
    }
    std::vector<std::int32_t> offsets(h.typecnt);
    for (std::int32_t& offset : offsets) {
        const std::int64_t utoff = in.signed_number(4);
        if (!offset_valid(utoff))
            return false;
        offset = static_cast<std::int32_t>(utoff);
        in.skip(2);
    }
    in.skip(h.charcnt + h.isstdcnt + h.isutcnt);
    if (!std::is_sorted(times.begin(), times.end()) || std::adjacent_find(times.begin(), times.end()) != times.end())
        return false;
    std::vector<Moment> moments;
    for (std::size_t i = 0; i < times.size(); ++i)
        moments.push_back({times[i], offsets[types[i]]});
    std::int32_t first_offset = offsets[0];
    if (time_size == 8) {
        // "\nRULE\n"; an empty rule keeps the last offset.
        if (!in.has(2) || in.text[in.at] != '\n')
            return false;
        const std::size_t end = in.text.find('\n', in.at + 1);
        if (end == std::string_view::npos)
            return false;
        const std::string_view text = in.text.substr(in.at + 1, end - in.at - 1);
        Rule rule;
        if (!text.empty()) {
            if (!read_rule(text, rule))
                return false;
            // A file of no changes is its rule's at every time.
            if (moments.empty())
                first_offset = rule.standard;
            add_rule_changes(rule, moments.empty() ? std::int64_t{-(std::int64_t{1} << 40)} : moments.back().at,
                             moments);
        }
    }
    zone = zone_of(first_offset, moments);
    return !in.failed;
}

std::int32_t offset_of_local(const Zone& zone, std::int64_t local)
{
    const auto after = std::upper_bound(zone.from.begin(), zone.from.end(), local);
    return after == zone.from.begin() ? zone.first_offset
                                      : zone.offset[static_cast<std::size_t>(after - zone.from.begin()) - 1];
}

bool zone_name_valid(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/')
        return false;
    for (std::size_t at = 0; at <= name.size();) {
        const std::size_t end = std::min(name.find('/', at), name.size());
        const std::string_view step = name.substr(at, end - at);
        if (step.empty() || step == "." || step == "..")
            return false;
        for (const char c : step)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                  c == '+' || c == '.'))
                return false;
        at = end + 1;
    }
    return true;
}

Fault load_zone(const char* name, Zone& zone)
{
    const Fault unknown =
        fault_of({"Unknown time zone '", name, "': name one of the time-zone database, as Europe/Berlin\n"});
    if (!zone_name_valid(name))
        return unknown;
    const char* const folder = std::getenv("TZDIR");
    std::string bytes;
    bool found;
    if (folder != nullptr && *folder != '\0') {
        found = read_small_file((std::string(folder) + "/" + name).c_str(), bytes);
    } else if (!built_in_zones_version.empty()) {
        // The same zones on every system that carries them.
        bytes = built_in_zone(name);
        found = !bytes.empty();
    } else {
        found = read_small_file((std::string("/usr/share/zoneinfo/") + name).c_str(), bytes);
    }
    if (!found || !zone_of_tzif(bytes, zone))
        return unknown;
    return {};
}
