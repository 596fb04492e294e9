#!/usr/bin/env python3
"""Calendar servers take plovex-ics's events and give them back unchanged.

Radicale and Xandikos, each started on a free port of 127.0.0.1 with a
folder of its own and no authentication, receive the example's calendar
and a generated one by CalDAV PUT, one event a request and then each
calendar whole (Radicale as a collection, Xandikos as one resource), and
must give every event back with the same UID, times (all-day ones as
dates), texts and alarm.

    caldav_test.py PLOVEX_ICS PLOVEX_GENERATE SOURCE_DIR

Exits 77, skipped, where neither server is installed; one that is missing
is named.
"""

import base64
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIPPED = 77
# What a calendar must keep of an event, and of its alarm.
EVENT = ("UID", "DTSTART", "DTEND", "DURATION", "SUMMARY", "DESCRIPTION", "LOCATION")
ALARM = ("ACTION", "TRIGGER", "DESCRIPTION")


def unfolded(text):
    return text.replace("\r\n ", "").replace("\r\n\t", "").split("\r\n")


def value(text):
    """A TEXT value as it reads, its escapes resolved."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append("\n" if text[i + 1] in "nN" else text[i + 1])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def seconds(duration):
    """A DURATION value as seconds: a server may write PT0M as PT0S."""
    match = re.fullmatch(r"([+-]?)P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?", duration)
    assert match, f"not a duration: {duration}"
    sign, *parts = match.groups()
    total = sum(int(p or 0) * unit for p, unit in zip(parts, (604800, 86400, 3600, 60, 1)))
    return -total if sign == "-" else total


def events(text, decode=True):
    """Each event by UID: its properties, its alarm's as ALARM-NAME; times
    with their parameters (VALUE=DATE), texts decoded unless told not to."""
    found, event, where = {}, None, []
    for line in unfolded(text):
        name, _, rest = line.partition(":")
        name, _, parameters = name.partition(";")
        name = name.upper()
        if name in ("DTSTART", "DTEND") and parameters:
            rest = parameters.upper() + ":" + rest
        if name == "BEGIN":
            where.append(rest)
            if rest == "VEVENT":
                event = {}
        elif name == "END":
            where.pop()
            if rest == "VEVENT":
                found[event["UID"]] = event
        elif where and where[-1] == "VEVENT" and name in EVENT:
            event[name] = seconds(rest) if name == "DURATION" else value(rest) if decode else rest
        elif where and where[-1] == "VALARM" and name in ALARM:
            event["ALARM-" + name] = seconds(rest) if name == "TRIGGER" else value(rest) if decode else rest
    return found


def blocks(text):
    """The calendar's head and each VEVENT's lines, as written."""
    lines = text.split("\r\n")
    head = lines[: lines.index("BEGIN:VEVENT")]
    out, current = [], None
    for line in lines:
        if line == "BEGIN:VEVENT":
            current = []
        if current is not None:
            current.append(line)
        if line == "END:VEVENT":
            out.append(current)
            current = None
    return head, out


class Server:
    """A server started on a free port; `calendars` is where it keeps them."""
    name, calendars = "", ""

    def __init__(self, folder):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.process = subprocess.Popen(self.command(folder), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                self.request("PROPFIND", "/", headers={"Depth": "0"})
                return
            except (ConnectionError, urllib.error.URLError):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise RuntimeError(f"{self.name} did not start")
                time.sleep(0.1)

    def request(self, method, path, body=None, headers=None):
        auth = base64.b64encode(b"plovex:").decode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=body, method=method,
                                     headers={"Authorization": f"Basic {auth}", **(headers or {})})
        try:
            with urllib.request.urlopen(req, timeout=30) as response:
                return response.status, response.read().decode("utf-8")
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode("utf-8", "replace")

    def stop(self):
        # Its end is not what is tested: one that takes longer than this
        # (Radicale, once, on a machine busy with every CI stage) is killed.
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def damaged(self, raw):
        """Whether a raw value is one the server is known to store damaged."""
        return False


class Radicale(Server):
    name, calendars = "radicale", "/plovex/"

    def command(self, folder):
        return ["radicale", "--server-hosts", f"127.0.0.1:{self.port}", "--storage-filesystem-folder", folder,
                "--auth-type", "none", "--rights-type", "owner_only", "--logging-level", "warning"]

    def put_whole(self, name, ics, headers):
        """A whole calendar is a collection of its own."""
        path = f"{self.calendars}{name}-whole/"
        return self.request("PUT", path, ics, headers), path


class Xandikos(Server):
    name, calendars = "xandikos", "/user/calendars/"

    def command(self, folder):
        return ["xandikos", "--defaults", "-d", folder, "-l", "127.0.0.1", "-p", str(self.port)]

    def put_whole(self, name, ics, headers):
        """A whole calendar is one resource in a calendar of its own."""
        status, text = self.request("MKCALENDAR", f"{self.calendars}{name}-whole/")
        assert status == 201, f"MKCALENDAR: {status} {text}"
        path = f"{self.calendars}{name}-whole/all.ics"
        return self.request("PUT", path, ics, headers), path

    def damaged(self, raw):
        # It stores what python-icalendar reads, which takes an escaped
        # backslash before an n for a line break (as in \\nas01).
        return re.search(r"\\\\[nN]", raw) is not None


def without(event, fields):
    return {k: v for k, v in event.items() if k not in fields}


def check(server, name, ics):
    """The events of `ics` given to the server and back; how many."""
    sent = events(ics)
    # The fields the server is known to damage are not compared.
    damaged = {uid: {f for f, v in raw.items() if isinstance(v, str) and server.damaged(v)}
               for uid, raw in events(ics, decode=False).items()}

    def same(back, uid):
        return without(back.get(uid, {}), damaged[uid]) == without(sent[uid], damaged[uid])

    head, vevents = blocks(ics)
    calendar = {"Content-Type": "text/calendar; charset=utf-8"}

    # One event a request, each in a calendar of its own.
    status, text = server.request("MKCALENDAR", f"{server.calendars}{name}/")
    assert status == 201, f"MKCALENDAR: {status} {text}"
    for lines in vevents:
        uid = next(line[4:] for line in lines if line.startswith("UID:"))
        body = "\r\n".join(head + lines + ["END:VCALENDAR", ""]).encode("utf-8")
        status, text = server.request("PUT", f"{server.calendars}{name}/{uid}.ics", body, calendar)
        assert status in (201, 204), f"PUT {uid}: {status} {text}"
        status, text = server.request("GET", f"{server.calendars}{name}/{uid}.ics")
        assert status == 200, f"GET {uid}: {status}"
        back = events(text)
        assert set(back) == {uid} and same(back, uid), f"{uid} came back otherwise:\n{back}\n{sent[uid]}"

    # The whole calendar at once.
    (status, text), path = server.put_whole(name, ics.encode("utf-8"), calendar)
    assert status in (201, 204), f"PUT the calendar: {status} {text}"
    status, text = server.request("GET", path)
    assert status == 200, f"GET the calendar: {status}"
    back = events(text)
    assert set(back) == set(sent), "the calendar came back with other events"
    wrong = [uid for uid in sent if not same(back, uid)]
    assert not wrong, "the calendar came back otherwise: " + ", ".join(wrong)
    return len(sent)


def main():
    ics_program, generate, source = sys.argv[1:4]
    servers = [kind for kind in (Radicale, Xandikos) if shutil.which(kind.name)]
    for kind in (Radicale, Xandikos):
        if kind not in servers:
            print(f"{kind.name} is not installed")
    if not servers:
        return SKIPPED
    with tempfile.TemporaryDirectory() as work:
        export = os.path.join(work, "generated.ozw")
        with open(export, "wb") as f:
            subprocess.run([generate, "200", "5545"], stdout=f, check=True)
        calendars = {}
        for name, path in {"example": os.path.join(source, "examples", "sample.ozw"), "generated": export}.items():
            out = os.path.join(work, name + ".ics")
            subprocess.run([ics_program, path, out], check=True, env={**os.environ, "SOURCE_DATE_EPOCH": "0"})
            with open(out, encoding="utf-8", newline="") as f:
                calendars[name] = f.read()
        for kind in servers:
            server = kind(os.path.join(work, kind.name))
            try:
                counts = [check(server, name, ics) for name, ics in calendars.items()]
            finally:
                server.stop()
            print(f"{kind.name} took and gave back {counts[0]} and {counts[1]} events, one by one and whole, unchanged")
    return 0


if __name__ == "__main__":
    sys.exit(main())
