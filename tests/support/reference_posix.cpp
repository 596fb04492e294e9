// The tests' references on POSIX systems: libical, as Evolution uses it,
// and the C library's iconv.
#include "support/reference.h"

#include <iconv.h>
#include <libical/ical.h>

#include <locale.h>
#include <cstring>
#include <cwctype>

namespace {

std::string text(const char* s)
{
    return s != nullptr ? s : "";
}

// Gives the property's time in iCalendar form, or "" where it is absent. The flag can be cleared
// but not set: a UTC time or a TZID parameter clears it, and an absent property leaves it as it
// was.
std::string time_of(icalcomponent* c, icalproperty_kind kind, bool& floating)
{
    icalproperty* p = icalcomponent_get_first_property(c, kind);
    if (p == nullptr)
        return "";
    const icaltimetype t = icalvalue_get_datetime(icalproperty_get_value(p));
    floating = floating && !icaltime_is_utc(t) && icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER) == nullptr;
    return icaltime_as_ical_string(t);
}

}  // namespace

std::optional<std::string> no_calendar_parser()
{
    return std::nullopt;
}

Calendar parse_calendar(const std::string& source, bool restrictions)
{
    Calendar cal;
    icalcomponent* root = icalparser_parse_string(source.c_str());
    // Text that yields no component at all counts as one error, with every other field left at its
    // default.
    if (root == nullptr) {
        cal.errors = 1;
        return cal;
    }
    // The check records its findings as error properties inside the tree, so it must run before
    // the errors are counted.
    if (restrictions)
        icalrestriction_check(root);
    cal.errors = icalcomponent_count_errors(root);
    // Returns the value as written in iCalendar text, with escapes still in place, unlike
    // text_property below, which returns the decoded text. Both copy the library's string, so the
    // results outlive the tree.
    auto property = [](icalcomponent* c, icalproperty_kind kind) {
        icalproperty* p = icalcomponent_get_first_property(c, kind);
        return p != nullptr ? text(icalproperty_get_value_as_string(p)) : "";
    };
    cal.version = property(root, ICAL_VERSION_PROPERTY);
    cal.prodid = property(root, ICAL_PRODID_PROPERTY);
    cal.calscale = property(root, ICAL_CALSCALE_PROPERTY);
    // The position of this walk is kept inside root, so nothing in the loop may start another
    // component walk on root. The alarm lookup uses the event's own position.
    for (icalcomponent* e = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); e != nullptr;
         e = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
        Event ev;
        ev.uid = text(icalcomponent_get_uid(e));
        // A throwaway flag, so that the stamp's time zone has no effect on whether the event is
        // floating.
        bool utc_stamp = false;
        ev.dtstamp = time_of(e, ICAL_DTSTAMP_PROPERTY, utc_stamp);
        // Start and end share one flag, which stays true if neither has a zone: a local start with
        // a UTC end gives false.
        ev.dtstart = time_of(e, ICAL_DTSTART_PROPERTY, ev.floating);
        ev.dtend = time_of(e, ICAL_DTEND_PROPERTY, ev.floating);
        if (icalproperty* d = icalcomponent_get_first_property(e, ICAL_DURATION_PROPERTY))
            ev.duration = icaldurationtype_as_ical_string(icalproperty_get_duration(d));
        auto text_property = [e](icalproperty_kind kind) {
            icalproperty* p = icalcomponent_get_first_property(e, kind);
            return p != nullptr ? text(icalvalue_get_text(icalproperty_get_value(p))) : "";
        };
        ev.summary = text_property(ICAL_SUMMARY_PROPERTY);
        ev.description = text_property(ICAL_DESCRIPTION_PROPERTY);
        ev.location = text_property(ICAL_LOCATION_PROPERTY);
        // Just the first alarm is kept; an event without one leaves the optional empty.
        if (icalcomponent* a = icalcomponent_get_first_component(e, ICAL_VALARM_COMPONENT)) {
            Alarm alarm;
            alarm.action = property(a, ICAL_ACTION_PROPERTY);
            icalproperty* d = icalcomponent_get_first_property(a, ICAL_DESCRIPTION_PROPERTY);
            alarm.description = d != nullptr ? text(icalvalue_get_text(icalproperty_get_value(d))) : "";
            alarm.trigger = property(a, ICAL_TRIGGER_PROPERTY);
            ev.alarm = alarm;
        }
        cal.events.push_back(ev);
    }
    icalcomponent_free(root);
    return cal;
}

std::optional<std::string> no_iconv()
{
    return std::nullopt;
}

std::optional<char32_t> iconv_character(const char* code_page, unsigned char byte)
{
    // The byte order is named so that iconv writes no byte order mark, which would add four bytes
    // to the output.
    iconv_t cd = iconv_open("UTF-32LE", code_page);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    std::size_t in_left = 1, out_left = sizeof out;
    const std::size_t done = iconv(cd, &ip, &in_left, &op, &out_left);
    iconv_close(cd);
    // Exactly four bytes must come out, one UTF-32 character. A refused byte makes iconv return
    // -1, and a byte that yields nothing or several characters also gives none.
    if (done == static_cast<std::size_t>(-1) || sizeof out - out_left != 4)
        return std::nullopt;
    // Assembled from the lowest byte up, whatever the machine's own order: AC 20 00 00 becomes
    // 20AC, the euro sign.
    return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

std::optional<bool> alphabetic(char32_t c)
{
    // Its own locale object, whatever the process's locale is.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // The locale object is made on the first call and kept for the whole run. If the system lacks
    // the locale, every call returns none.
    if (utf8 == locale_t{})
        return std::nullopt;
    return iswalpha_l(static_cast<wint_t>(c), utf8) != 0;
}
