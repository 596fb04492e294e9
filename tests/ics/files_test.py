#!/usr/bin/env python3
"""Each file of a calendar in files (--max-size, --max-events) is read by
python-icalendar as a whole calendar, and their events together are the
one file's: the same UIDs, in the same order.

    files_test.py PLOVEX_ICS PLOVEX_GENERATE

Exits 77, skipped, where python-icalendar is not installed."""

import glob
import os
import subprocess
import sys
import tempfile

SKIPPED = 77


def main():
    try:
        import icalendar
    except ImportError:
        print("python-icalendar is not installed (apt install python3-icalendar)")
        return SKIPPED
    program, generate = sys.argv[1], sys.argv[2]
    env = dict(os.environ, SOURCE_DATE_EPOCH="0")
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        ozw = os.path.join(folder, "in.ozw")
        with open(ozw, "wb") as f:
            f.write(subprocess.run([generate, "3000"], check=True, capture_output=True).stdout)
        whole = os.path.join(folder, "whole.ics")
        subprocess.run([program, ozw, whole], check=True, env=env)
        with open(whole, "rb") as f:
            uids = [str(e["UID"]) for e in icalendar.Calendar.from_ical(f.read()).walk("VEVENT")]
        for limits in (["--max-size", "100K"], ["--max-events", "1000"], ["--max-size", "1000000", "--max-events", "250"]):
            out = os.path.join(folder, "cal.ics")
            for old in glob.glob(os.path.join(folder, "cal*.ics")):
                os.remove(old)
            subprocess.run([program, *limits, ozw, out], check=True, env=env, capture_output=True)
            found = []
            names = sorted(glob.glob(os.path.join(folder, "cal-*.ics")))
            for name in names:
                with open(name, "rb") as f:
                    calendar = icalendar.Calendar.from_ical(f.read())
                found += [str(e["UID"]) for e in calendar.walk("VEVENT")]
            if len(names) < 2 or found != uids:
                print(" ".join(limits), ":", len(names), "files,", len(found), "events of", len(uids))
                failures += 1
            else:
                print(" ".join(limits), ":", len(names), "files, every event in order")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
