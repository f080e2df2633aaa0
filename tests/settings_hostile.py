#!/usr/bin/env python3
"""Suites a careless or hostile host app could write, read through the device tool and through the
widget extension's process, then one key written: nothing may crash, no key may be lost, and every
value must come back exactly. Python's plistlib is the oracle for what the files hold.
    settings_hostile.py QUORVEL"""
import datetime
import glob
import json
import os
import plistlib
import struct
import subprocess
import sys
import tempfile

sys.setrecursionlimit(20000)
quorvel = sys.argv[1]
failures = []
checks = 0
HOST = {"kWidget_bg_color": "2", "kWidget_devices": ["0.5", "1", "2", "3"], "host_note": "keep me"}


def expect(condition, message):
    global checks
    checks += 1
    if not condition:
        failures.append(message)


class Phone:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quorvel-hostile-")
        self.env = dict(os.environ, QUORVEL_DEVICE=self.dir)
        self.run("settings", "show")
        self.suite = os.path.join(self.dir, "Containers/Shared/AppGroup/group.quorvel/Library/Preferences/group.quorvel.plist")
        os.makedirs(os.path.dirname(self.suite), exist_ok=True)

    def run(self, *args, timeout=60):
        return subprocess.run([quorvel, *args], env=self.env, capture_output=True, timeout=timeout)

    def json(self, *args):
        proc = self.run("--json", *args)
        if proc.returncode != 0:
            return None, proc
        return json.loads(proc.stdout.decode("utf-8")), proc

    def write(self, data):
        with open(self.suite, "wb") as f:
            f.write(data)

    def read(self):
        with open(self.suite, "rb") as f:
            return f.read()


def deep(levels, leaf="leaf"):
    value = leaf
    for _ in range(levels):
        value = [value]
    return value


def shown(value):
    """What `settings show` prints for a plistlib value."""
    if isinstance(value, bool) or isinstance(value, str):
        return value
    if isinstance(value, (int, float)):
        return value
    if isinstance(value, bytes):
        import base64
        return {"data": base64.b64encode(value).decode()}
    if isinstance(value, datetime.datetime):
        delta = value - datetime.datetime(1970, 1, 1)
        return {"date": delta.days * 86400 + delta.seconds + delta.microseconds / 1e6}
    if isinstance(value, list):
        return [shown(v) for v in value]
    return {k: shown(v) for k, v in value.items()}


def close_dates(a, b):
    """Shown values, with dates equal to the microsecond (JSON carries them as doubles)."""
    if isinstance(a, dict) and isinstance(b, dict):
        if set(a) == {"date"} and set(b) == {"date"}:
            return abs(a["date"] - b["date"]) < 1e-6 * max(1, abs(a["date"]) / 1e9) + 1e-6
        return a.keys() == b.keys() and all(close_dates(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(close_dates(x, y) for x, y in zip(a, b))
    return a == b


def binary_chain(levels):
    """A binary suite {"kWidget_bg_color": "2", "deep": [[[...]]]} nested `levels` deep, by hand:
    plistlib cannot write (or read) so deep a file."""
    objects = [b"\xd2\x01\x02\x03\x04", b"\x5f\x10\x10kWidget_bg_color", b"\x54deep", b"\x512"]
    first = len(objects)
    for i in range(levels):
        objects.append(b"\xa1" + struct.pack(">I", first + i + 1))
    objects.append(b"\x54leaf")
    objects[0] = b"\xd2" + b"".join(struct.pack(">I", r) for r in (1, 2, 3, first))
    out = b"bplist00"
    offsets = []
    for o in objects:
        offsets.append(len(out))
        out += o
    table = len(out)
    out += b"".join(struct.pack(">I", o) for o in offsets)
    return out + b"\0" * 6 + bytes([4, 4]) + struct.pack(">QQQ", len(objects), 0, table)


def widget_answers(phone):
    timeline, p1 = phone.json("widget", "timeline", "--kind", "Quorvel_Widget", "--request", "timeline")
    render, p2 = phone.json("widget", "render", "--kind", "Quorvel_Widget", "--family", "systemMedium")
    texts = [n["text"] for n in render["nodes"] if n["type"] == "text"] if render else None
    return (timeline["entries"][0]["bgColor"] if timeline else None), texts, (p1, p2)


def check_readable(name, data, expected_values):
    """A valid suite: shown exactly, used by the widget, and kept whole by a write of another key."""
    phone = Phone()
    phone.write(data)
    show, proc = phone.json("settings", "show")
    expect(show is not None and close_dates(show["values"], shown(expected_values)),
           f"{name}: settings show {proc.stderr[-300:]!r} {str(show)[:300] if show else ''}")
    bg, texts, procs = widget_answers(phone)
    expect(bg == expected_values.get("kWidget_bg_color", ""), f"{name}: widget bgColor {bg!r} {procs[0].stderr[-200:]!r}")
    expect(texts is not None and "0.5×" in texts, f"{name}: widget labels {texts} {procs[1].stderr[-200:]!r}")
    proc = phone.run("settings", "set", "written", '"by the tool"')
    expect(proc.returncode == 0, f"{name}: settings set exit {proc.returncode} {proc.stderr!r}")
    back = plistlib.loads(phone.read())
    expected = dict(expected_values, written="by the tool")
    expect(back == expected, f"{name}: plistlib read back something else after one write")


def check_damaged(name, data):
    """A damaged suite: defaults, no crash, and the next write keeps the bytes aside."""
    phone = Phone()
    phone.write(data)
    bg, texts, procs = widget_answers(phone)
    expect(bg == "" and texts is not None, f"{name}: widget on a damaged suite {bg!r} {procs[0].stderr[-200:]!r} {procs[1].returncode}")
    show, proc = phone.json("settings", "show")
    expect(show is not None and show.get("damaged") and show["values"] == {}, f"{name}: show {proc.returncode} {proc.stderr[-200:]!r}")
    proc = phone.run("settings", "set", "written", '"x"')
    copies = glob.glob(phone.suite + ".damaged-*")
    expect(proc.returncode == 0 and len(copies) == 1, f"{name}: write over a damaged suite {proc.returncode} {copies}")
    if copies:
        with open(copies[0], "rb") as f:
            expect(f.read() == data, f"{name}: the kept copy differs from the damaged file")
    show, _ = phone.json("settings", "show")
    expect(show is not None and show["values"] == {"written": "x"} and len(show["damagedCopies"]) == 1,
           f"{name}: show after the write {show}")


def check_text(name, data, raw_value):
    """Text that is not valid UTF-8: no crash, U+FFFD where shown, the bytes kept on a write."""
    phone = Phone()
    phone.write(data)
    bg, texts, procs = widget_answers(phone)
    expect(bg is not None and texts is not None, f"{name}: widget {procs[0].returncode} {procs[0].stderr[-200:]!r} {procs[1].stderr[-200:]!r}")
    show, proc = phone.json("settings", "show")
    expect(show is not None and "\ufffd" in json.dumps(show["values"], ensure_ascii=False), f"{name}: show {proc.stderr!r}")
    expect(phone.run("settings", "set", "written", '"x"').returncode == 0, f"{name}: write")
    expect(raw_value in phone.read(), f"{name}: the stored bytes changed on a write")


xml = lambda v: plistlib.dumps(v, fmt=plistlib.FMT_XML)
binary = lambda v: plistlib.dumps(v, fmt=plistlib.FMT_BINARY)
with_deep = dict(HOST, deep=deep(600))
dates = dict(HOST, early=datetime.datetime(1901, 12, 13, 20, 45, 52), late=datetime.datetime(2100, 6, 1, 8, 30, 0, 123456),
             first=datetime.datetime(1, 1, 1), edge=datetime.datetime(2000, 12, 31, 23, 59, 59, 500001))
unsigned = dict(HOST, big=2**63, biggest=2**64 - 1, smallest=-2**63)
strings = dict(HOST, nul="a\x00b", emoji="📷 澄屿", accents="é")

check_readable("600 deep, binary", binary(with_deep), with_deep)
check_readable("600 deep, XML", xml(with_deep), with_deep)
check_readable("XML in UTF-16 with a mark", xml(HOST).decode().replace('encoding="UTF-8"', 'encoding="UTF-16"').encode("utf-16"), HOST)
check_readable("XML in UTF-8 with a mark", b"\xef\xbb\xbf" + xml(HOST), HOST)
check_readable("XML in ISO-8859-1", xml(dict(HOST, accents="é")).decode().replace('encoding="UTF-8"', 'encoding="ISO-8859-1"').encode("latin-1"),
               dict(HOST, accents="é"))
check_readable("unsigned above 2^63, binary", binary(unsigned), unsigned)
check_readable("unsigned above 2^63, XML", xml(unsigned), unsigned)
check_readable("dates far and near, binary", binary(dates), dates)
check_readable("strings with NUL and UTF-16, binary", binary(strings), strings)
check_readable("40,000 strings, binary", binary(dict(HOST, many=[f"s{i}" for i in range(40000)])), dict(HOST, many=[f"s{i}" for i in range(40000)]))
xml_dates = {k: (v.replace(microsecond=0) if isinstance(v, datetime.datetime) else v) for k, v in dates.items()}
check_readable("dates far and near, XML", xml(xml_dates), xml_dates)

check_damaged("100,000 deep, binary", binary_chain(100000))
check_damaged("entities declared", b'<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY a "b">]><plist><dict><key>kWidget_bg_color</key><string>&a;</string></dict></plist>')
check_damaged("top is an array", binary(["2"]))
check_damaged("cut short", binary(HOST)[:-40])

bad_bg = binary(dict(HOST, kWidget_bg_color="XX")).replace(b"\x52XX", b"\x52\xe9\xff")
check_text("bg colour with bytes E9 FF", bad_bg, b"\x52\xe9\xff")
bad_devices = binary(dict(HOST, kWidget_devices=["YY", "1"])).replace(b"\x52YY", b"\x52\xff\xfe")
check_text("device label with bytes FF FE", bad_devices, b"\x52\xff\xfe")
check_text("XML with &#xD800;", xml(dict(HOST, kWidget_bg_color="ZZ")).replace(b"ZZ", b"&#xD800;"), b"\x61\xd8\x00")

# What `settings set` takes: exactly what it is given, or a refusal that leaves the file alone.
phone = Phone()
phone.write(binary(HOST))
before = phone.read()
proc = phone.run("settings", "set", "k", '"a\\u0000b"')
expect(proc.returncode == 0 and plistlib.loads(phone.read())["k"] == "a\x00b", "set keeps NUL")
for args, why in ((["k", '{"data":"Q"}'], "data not base64"), ([b"bad\xffkey", '"x"'], "key not UTF-8"),
                  (["k", '{"date": 1e300}'], "date beyond the year 9999")):
    before = phone.read()
    proc = phone.run("settings", "set", *args)
    expect(proc.returncode == 1 and len(proc.stderr.strip().splitlines()) == 1 and phone.read() == before,
           f"{why}: exit {proc.returncode} {proc.stderr!r}")
proc = phone.run("settings", "set", "u", str(2**64 - 1))
expect(proc.returncode == 0 and plistlib.loads(phone.read())["u"] == 2**64 - 1, "set keeps 2^64 - 1")
proc = phone.run("settings", "set", "old", '{"date": -2208988800.5}')
expect(proc.returncode == 0 and plistlib.loads(phone.read())["old"] == datetime.datetime(1899, 12, 31, 23, 59, 59, 500000),
       f"set keeps a date of 1899 {proc.stderr!r}")
labels = [str(i) for i in range(20000)]  # longer as JSON than one command-line argument may be
proc = subprocess.run([quorvel, "settings", "set", "kWidget_devices", "-"], env=phone.env, input=json.dumps(labels).encode(),
                      capture_output=True, timeout=60)
expect(proc.returncode == 0 and plistlib.loads(phone.read())["kWidget_devices"] == labels, f"set reads - from stdin {proc.stderr!r}")
before = phone.read()
proc = subprocess.run([quorvel, "settings", "set", "k", "-"], env=phone.env, input=b"[1,", capture_output=True, timeout=60)
expect(proc.returncode != 0 and phone.read() == before, "bad JSON on stdin is refused and nothing changes")

for f in failures:
    print("FAIL:", f)
print(f"{checks - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
