#!/usr/bin/env python3
"""A calendar server takes plovex-ics's events and gives them back unchanged.

Radicale, started on a free port of 127.0.0.1 with a folder of its own and
no authentication, receives the example's calendar and a generated one by
CalDAV PUT, one event a request and then each calendar whole, and must give
every event back with the same UID, times, texts and alarm.

    caldav_test.py PLOVEX_ICS PLOVEX_GENERATE SOURCE_DIR

Exits 77, skipped, where radicale is not installed.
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


def events(text):
    """Each event by UID: its properties, its alarm's as ALARM-NAME."""
    found, event, where = {}, None, []
    for line in unfolded(text):
        name, _, rest = line.partition(":")
        name = name.split(";")[0].upper()
        if name == "BEGIN":
            where.append(rest)
            if rest == "VEVENT":
                event = {}
        elif name == "END":
            where.pop()
            if rest == "VEVENT":
                found[event["UID"]] = event
        elif where and where[-1] == "VEVENT" and name in EVENT:
            event[name] = seconds(rest) if name == "DURATION" else value(rest)
        elif where and where[-1] == "VALARM" and name in ALARM:
            event["ALARM-" + name] = seconds(rest) if name == "TRIGGER" else value(rest)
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
    def __init__(self, folder):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.process = subprocess.Popen(
            ["radicale", "--server-hosts", f"127.0.0.1:{self.port}", "--storage-filesystem-folder", folder,
             "--auth-type", "none", "--rights-type", "owner_only", "--logging-level", "warning"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                self.request("PROPFIND", "/", headers={"Depth": "0"})
                return
            except (ConnectionError, urllib.error.URLError):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise RuntimeError("radicale did not start")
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
        self.process.terminate()
        self.process.wait(timeout=10)


def check(server, name, ics):
    sent = events(ics)
    head, vevents = blocks(ics)
    calendar = {"Content-Type": "text/calendar; charset=utf-8"}

    # One event a request, each in a calendar of its own.
    status, _ = server.request("MKCALENDAR", f"/plovex/{name}/")
    assert status == 201, f"MKCALENDAR: {status}"
    for lines in vevents:
        uid = next(line[4:] for line in lines if line.startswith("UID:"))
        body = "\r\n".join(head + lines + ["END:VCALENDAR", ""]).encode("utf-8")
        status, text = server.request("PUT", f"/plovex/{name}/{uid}.ics", body, calendar)
        assert status == 201, f"PUT {uid}: {status} {text}"
        status, text = server.request("GET", f"/plovex/{name}/{uid}.ics")
        assert status == 200, f"GET {uid}: {status}"
        back = events(text)
        assert back == {uid: sent[uid]}, f"{uid} came back otherwise:\n{back}\n{sent[uid]}"

    # The whole calendar at once, as a collection of its own.
    status, text = server.request("PUT", f"/plovex/{name}-whole/", ics.encode("utf-8"), calendar)
    assert status == 201, f"PUT the calendar: {status} {text}"
    status, text = server.request("GET", f"/plovex/{name}-whole/")
    assert status == 200, f"GET the calendar: {status}"
    back = events(text)
    assert back == sent, "the calendar came back otherwise: " + ", ".join(
        uid for uid in sent if back.get(uid) != sent[uid])
    return len(sent)


def main():
    ics_program, generate, source = sys.argv[1:4]
    if shutil.which("radicale") is None:
        print("radicale is not installed")
        return SKIPPED
    with tempfile.TemporaryDirectory() as work:
        export = os.path.join(work, "generated.ozw")
        with open(export, "wb") as f:
            subprocess.run([generate, "200", "5545"], stdout=f, check=True)
        exports = {"example": os.path.join(source, "examples", "sample.ozw"), "generated": export}
        server = Server(os.path.join(work, "storage"))
        try:
            counts = []
            for name, path in exports.items():
                out = os.path.join(work, name + ".ics")
                subprocess.run([ics_program, path, out], check=True, env={**os.environ, "SOURCE_DATE_EPOCH": "0"})
                with open(out, encoding="utf-8", newline="") as f:
                    counts.append(check(server, name, f.read()))
        finally:
            server.stop()
    print(f"radicale took and gave back {counts[0]} and {counts[1]} events, one by one and whole, unchanged")
    return 0


if __name__ == "__main__":
    sys.exit(main())
