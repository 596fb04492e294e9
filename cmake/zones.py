#!/usr/bin/env python3
"""Writes the time zones a build carries as C++: every zone and link that
the system's time-zone database names in its tzdata.zi, each as a small
TZif file (RFC 8536, version 2) of its changes from 1900 on.

    zones.py ZONEINFO OUT.cpp [NAMESPACE]

Beside OUT.cpp, OUT.txt names them, one a line, for the web page's
choice of zone.
A zone keeps the changes of its own file up to the last that its rule (the
file's footer) does not give itself, then that rule; the offsets alone,
without names of offsets or leap seconds. Readers of the TZif format read
the result as they read the system's files."""

import calendar
import datetime
import re
import struct
import sys

FIRST = -2208988800 - 86400  # a day before 1900-01-01 00:00 UTC: no record is earlier in any zone


def read_tzif(data):
    """The changes (time, offset) after the first offset, and the rule."""
    def header(at):
        if data[at:at + 4] != b"TZif":
            raise ValueError("not a TZif file")
        return data[at + 4:at + 5], struct.unpack(">6l", data[at + 20:at + 44])

    version, counts = header(0)
    isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt = counts
    at = 44 + timecnt * 5 + typecnt * 6 + charcnt + leapcnt * 8 + isstdcnt + isutcnt
    if version < b"2":
        raise ValueError("a version 1 file")
    _, counts = header(at)
    isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt = counts
    at += 44
    times = struct.unpack(">%dq" % timecnt, data[at:at + timecnt * 8])
    at += timecnt * 8
    types = data[at:at + timecnt]
    at += timecnt
    offsets = [struct.unpack(">lBB", data[at + i * 6:at + i * 6 + 6])[0] for i in range(typecnt)]
    at += typecnt * 6 + charcnt + leapcnt * 12 + isstdcnt + isutcnt
    rule = data[at + 1:data.index(b"\n", at + 1)].decode("ascii")
    return offsets[0], [(t, offsets[k]) for t, k in zip(times, types)], rule


def parse_time(text):
    sign = -1 if text.startswith("-") else 1
    parts = [int(p) for p in text.lstrip("+-").split(":")]
    parts += [0] * (3 - len(parts))
    return sign * (parts[0] * 3600 + parts[1] * 60 + parts[2])


def parse_rule(rule):
    """(standard, summer, start, end) in seconds east of UTC, or None where
    the zone has no summer time."""
    name = r"(?:<[^>]*>|[A-Za-z]{3,})"
    offset = r"([+-]?\d{1,3}(?::\d{1,2}){0,2})"
    change = r"((?:M\d{1,2}\.\d\.\d|J\d{1,3}|\d{1,3})(?:/[+-]?\d{1,3}(?::\d{1,2}){0,2})?)"
    m = re.fullmatch(name + offset + "(?:" + name + offset + "?(?:," + change + "," + change + ")?)?", rule)
    if not m:
        raise ValueError("a rule this does not read: " + rule)
    standard = -parse_time(m.group(1))
    if m.group(4) is None:
        return standard, None
    summer = -parse_time(m.group(2)) if m.group(2) else standard + 3600
    return standard, (summer, m.group(3), m.group(4))


def change_local(change, year):
    """The local time (seconds from 1970 as if UTC) a change comes at."""
    day, _, time = change.partition("/")
    seconds = parse_time(time) if time else 7200
    if day.startswith("M"):
        month, week, weekday = (int(p) for p in day[1:].split("."))
        first = calendar.timegm((year, month, 1, 0, 0, 0)) // 86400
        first_weekday = (first + 4) % 7  # 1970-01-01 was a Thursday
        date = 1 + (weekday - first_weekday) % 7 + (week - 1) * 7
        while date > calendar.monthrange(year, month)[1]:
            date -= 7
        days = first + date - 1
    elif day.startswith("J"):
        n = int(day[1:])
        days = calendar.timegm((year, 1, 1, 0, 0, 0)) // 86400 + n - 1 + (1 if calendar.isleap(year) and n >= 60 else 0)
    else:
        days = calendar.timegm((year, 1, 1, 0, 0, 0)) // 86400 + int(day)
    return days * 86400 + seconds


def rule_changes(standard, summer, year):
    offset, start, end = summer
    return sorted([(change_local(start, year) - standard, offset), (change_local(end, year) - offset, standard)])


def year_of(t):
    return (datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=t)).year


def slim(first, changes, rule):
    """The changes from 1900 on, up to the last that the rule does not give."""
    kept = [c for c in changes if c[0] >= FIRST]
    before = [c for c in changes if c[0] < FIRST]
    if before:
        first = before[-1][1]
    standard, summer = parse_rule(rule) if rule else (None, None)
    if summer is not None:
        # The last changes go where the rule gives them and no other
        # between them: a reader makes them again from the rule.
        def rule_between(after, until):
            years = range(year_of(after), year_of(until) + 1)
            return [c for y in years for c in rule_changes(standard, summer, y) if after < c[0] <= until]
        while len(kept) > 1 and rule_between(kept[-2][0], kept[-1][0]) == [kept[-1]]:
            kept.pop()
    return first, kept


def tzif(first, changes, rule):
    offsets = [first]
    for _, offset in changes:
        if offset not in offsets:
            offsets.append(offset)
    v1 = struct.pack(">4sc15x6l", b"TZif", b"2", 0, 0, 0, 0, 1, 1) + struct.pack(">lBB", first, 0, 0) + b"\0"
    v2 = struct.pack(">4sc15x6l", b"TZif", b"2", 0, 0, 0, len(changes), len(offsets), 1)
    v2 += b"".join(struct.pack(">q", t) for t, _ in changes)
    v2 += bytes(offsets.index(o) for _, o in changes)
    v2 += b"".join(struct.pack(">lBB", o, 0, 0) for o in offsets) + b"\0"
    return v1 + v2 + b"\n" + rule.encode("ascii") + b"\n"


def literal(data):
    out = []
    for b in data:
        out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def main():
    folder, out = sys.argv[1], sys.argv[2]
    space = sys.argv[3] if len(sys.argv) > 3 else None
    with open(folder + "/tzdata.zi", encoding="utf-8") as f:
        lines = f.read().splitlines()
    version = re.match(r"# version (\S+)", lines[0]).group(1)
    zones = sorted(line.split()[1] for line in lines if line.startswith("Z "))
    links = {line.split()[2]: line.split()[1] for line in lines if line.startswith("L ")}
    data = {}
    for zone in zones:
        with open(folder + "/" + zone, "rb") as f:
            data[zone] = tzif(*_slim(f.read()))
    names = sorted(set(zones) | set(links))
    with open(out, "w", encoding="ascii") as f:
        f.write("// Made by cmake/zones.py from the time-zone database %s: do not edit.\n" % version)
        f.write('#include "ics/zones_built_in.h"\n\n#include <algorithm>\n#include <iterator>\n\n')
        f.write("namespace {\n\nstruct Entry {\n    std::string_view name;\n    std::string_view bytes;\n};\n\n")
        for i, zone in enumerate(zones):
            f.write("constexpr char zone_%d[] = %s;\n" % (i, literal(data[zone])))
        f.write("\nconstexpr Entry entries[] = {\n")
        for name in names:
            i = zones.index(links.get(name, name))
            f.write('    {"%s", {zone_%d, sizeof zone_%d - 1}},\n' % (name, i, i))
        f.write("};\n\n}  // namespace\n\n")
        if space:
            f.write("namespace %s {\n\nextern const std::string_view built_in_zones_version;\n" % space)
        f.write('const std::string_view built_in_zones_version = "%s";\n\n' % version)
        f.write("std::string_view built_in_zone(std::string_view name)\n{\n")
        f.write("    const auto at = std::lower_bound(std::begin(entries), std::end(entries), name,\n")
        f.write("                                     [](const Entry& e, std::string_view n) { return e.name < n; });\n")
        f.write("    return at != std::end(entries) && at->name == name ? at->bytes : std::string_view();\n}\n")
        if space:
            f.write("\n}  // namespace %s\n" % space)
    with open(out[:-len(".cpp")] + ".txt", "w", encoding="ascii") as f:
        f.write("".join(name + "\n" for name in names))
    print("%d zones, %d names, %d bytes" % (len(zones), len(names), sum(len(d) for d in data.values())))


def _slim(raw):
    first, changes, rule = read_tzif(raw)
    first, changes = slim(first, changes, rule)
    return first, changes, rule


if __name__ == "__main__":
    main()
