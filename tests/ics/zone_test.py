#!/usr/bin/env python3
"""plovex-ics --zone gives each timed event the UTC time that Python's
zoneinfo gives its local time, on dates around every change of offset of
Europe/Berlin, America/New_York and Australia/Lord_Howe (whose summer time
is half an hour) from 1970 to 2030, and on dates before each zone's first
summer time: a local time the zone skipped as after the change, one it had
twice as the first (zoneinfo's fold 0). All-day events stay dates.

    zone_test.py PLOVEX_ICS

Both read the system's database. Exits 77, skipped, where it has none of
the zones."""

import datetime
import os
import re
import subprocess
import sys
import tempfile
import zoneinfo

SKIPPED = 77
ZONES = ("Europe/Berlin", "America/New_York", "Australia/Lord_Howe")
UTC = datetime.timezone.utc


def changes(zone, first_year, last_year):
    """The local wall times, as the offset before reads them, at which the
    zone's offset changes."""
    tz = zoneinfo.ZoneInfo(zone)
    t = datetime.datetime(first_year, 1, 1, tzinfo=UTC)
    end = datetime.datetime(last_year + 1, 1, 1, tzinfo=UTC)
    step = datetime.timedelta(hours=6)
    found = []
    before = t.astimezone(tz).utcoffset()
    while t < end:
        after = (t + step).astimezone(tz).utcoffset()
        if after != before:
            lo, hi = int(t.timestamp()), int((t + step).timestamp())  # the change is in (lo, hi]
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if datetime.datetime.fromtimestamp(mid, UTC).astimezone(tz).utcoffset() == before:
                    lo = mid
                else:
                    hi = mid
            hi = datetime.datetime.fromtimestamp(hi, UTC)
            found.append((hi + before).replace(tzinfo=None))
            before = after
        t += step
    return found


def local_times(zone):
    """Times around each change, and a few before the first summer time."""
    times = set()
    for wall in changes(zone, 1970, 2030):
        for minutes in range(-120, 151, 15):
            times.add(wall + datetime.timedelta(minutes=minutes))
    for year in (1900, 1901, 1915):
        for month in (1, 7):
            times.add(datetime.datetime(year, month, 15, 12, 0))
    return sorted(times)


def main():
    program = sys.argv[1]
    try:
        for zone in ZONES:
            zoneinfo.ZoneInfo(zone)
    except zoneinfo.ZoneInfoNotFoundError:
        print("no time-zone database here")
        return SKIPPED
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for zone in ZONES:
            times = local_times(zone)
            lines = ['%04d%02d%02d,"%d:%02d","%d:%02d","%d:%02d","%s","N"\r\n'
                     % (t.year, t.month, t.day, t.hour, t.minute, t.hour, t.minute + 1 if t.minute < 59 else t.minute,
                        t.hour, t.minute, t.isoformat()) for t in times]
            lines.append('20240301,"0:00","23:59","0:00","all day","N"\r\n')
            ozw = os.path.join(folder, "in.ozw")
            with open(ozw, "w", newline="") as f:
                f.writelines(lines)
            ics = os.path.join(folder, "out.ics")
            env = dict(os.environ)
            env.pop("TZDIR", None)
            run = subprocess.run([program, "--zone", zone, ozw, ics], env=env, capture_output=True)
            if run.returncode != 0:
                print(zone, "status", run.returncode, run.stderr.decode())
                failures += 1
                continue
            with open(ics, "rb") as f:
                text = f.read().decode()
            starts = re.findall(r"DTSTART:(\d{8}T\d{6}Z)\r\n", text)
            if len(starts) != len(times):
                print(zone, "gave", len(starts), "timed starts for", len(times))
                failures += 1
                continue
            for t, got in zip(times, starts):
                want = t.replace(tzinfo=zoneinfo.ZoneInfo(zone)).astimezone(UTC).strftime("%Y%m%dT%H%M%SZ")
                if got != want:
                    failures += 1
                    if failures < 20:
                        print("%s %s: %s, zoneinfo %s" % (zone, t, got, want))
            if "DTSTART;VALUE=DATE:20240301\r\nDTEND;VALUE=DATE:20240302\r\n" not in text:
                print(zone, "the all-day event is no longer dates")
                failures += 1
            print(zone, len(times), "local times")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
