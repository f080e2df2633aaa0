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
import resource
import struct
import subprocess
import sys
import tempfile

from bplist_bytes import binary_plist
from checks import Checks, scratch_root, selected_part

scratch_root("quorvel-settings-hostile-")

sys.setrecursionlimit(20000)
quorvel = sys.argv[1]
check = Checks()
expect = check.expect
HOST = {"kWidget_bg_color": "2", "kWidget_devices": ["0.5", "1", "2", "3"], "host_note": "keep me"}


with open(quorvel, "rb") as program:
    SANITIZED = any(marker in program.read() for marker in (b"__asan_init", b"__tsan_init"))


class Phone:
    def __init__(self, address_space=None):
        self.address_space = address_space
        self.dir = tempfile.mkdtemp(prefix="quorvel-hostile-")
        self.env = dict(os.environ, QUORVEL_DEVICE=self.dir)
        self.run("settings", "show")
        self.suite = os.path.join(self.dir, "Containers/Shared/AppGroup/group.quorvel/Library/Preferences/group.quorvel.plist")
        os.makedirs(os.path.dirname(self.suite), exist_ok=True)

    def run(self, *args, timeout=60):
        return subprocess.run([quorvel, *args], env=self.env, capture_output=True, timeout=timeout, preexec_fn=self.limit)

    def limit(self):
        """The tool and the extensions it starts get no more address space than this. A sanitizer
        build reserves terabytes of shadow memory up front, so there the limit is left to the plain
        build; its frames are also many times larger, so deep values get the stack they need."""
        if SANITIZED:
            soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
            wanted = 1 << 30 if hard == resource.RLIM_INFINITY else min(hard, 1 << 30)
            resource.setrlimit(resource.RLIMIT_STACK, (wanted, hard))
        elif self.address_space:
            resource.setrlimit(resource.RLIMIT_AS, (self.address_space, self.address_space))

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
    return binary_plist(objects, ref_size=4)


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


def check_damaged(name, data, address_space=None):
    """A damaged suite: defaults, no crash, and the next write keeps the bytes aside."""
    phone = Phone(address_space)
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

def readable_encodings():
    check_readable("600 deep, binary", binary(with_deep), with_deep)
    check_readable("600 deep, XML", xml(with_deep), with_deep)
    check_readable("XML in UTF-16 with a mark", xml(HOST).decode().replace('encoding="UTF-8"', 'encoding="UTF-16"').encode("utf-16"), HOST)
    check_readable("XML in UTF-8 with a mark", b"\xef\xbb\xbf" + xml(HOST), HOST)
    check_readable("XML in ISO-8859-1", xml(dict(HOST, accents="é")).decode().replace('encoding="UTF-8"', 'encoding="ISO-8859-1"').encode("latin-1"),
                   dict(HOST, accents="é"))
    check_readable("unsigned above 2^63, binary", binary(unsigned), unsigned)
    check_readable("unsigned above 2^63, XML", xml(unsigned), unsigned)
    check_readable("dates far and near, binary", binary(dates), dates)


def readable_values():
    check_readable("strings with NUL and UTF-16, binary", binary(strings), strings)
    check_readable("40,000 strings, binary", binary(dict(HOST, many=[f"s{i}" for i in range(40000)])), dict(HOST, many=[f"s{i}" for i in range(40000)]))
    utf32 = xml(HOST).decode().replace('encoding="UTF-8"', 'encoding="UTF-32"')
    check_readable("XML in UTF-32 with a mark", utf32.encode("utf-32"), HOST)
    check_readable("XML in UTF-32BE, no mark", utf32.encode("utf-32-be"), HOST)
    check_readable("XML in UTF-32LE, no mark", utf32.encode("utf-32-le"), HOST)
    check_readable("XML in EBCDIC (cp500)", xml(dict(HOST, accents="é")).decode().replace('encoding="UTF-8"', 'encoding="IBM500"').encode("cp500"),
                   dict(HOST, accents="é"))
    xml_dates = {k: (v.replace(microsecond=0) if isinstance(v, datetime.datetime) else v) for k, v in dates.items()}
    check_readable("dates far and near, XML", xml(xml_dates), xml_dates)


def overlapping_arrays(levels, size):
    """A binary file of `size` bytes whose `levels` nested arrays share their references' bytes:
    each claims all the references to the end of the objects, and the last contains itself."""
    objects = b""
    for i in range(levels):
        count = (size - 12 - 6 * i) // 2
        objects += b"\xaf\x11" + struct.pack(">HH", count, min(i + 1, levels - 1))
    objects += b"\0" * (size - 8 - len(objects))
    table = b"".join(struct.pack(">H", 8 + 6 * i) for i in range(levels))
    return b"bplist00" + objects + table + b"\0" * 6 + bytes([2, 2]) + struct.pack(">QQQ", levels, 0, size)


def xml_nested(arrays, inner):
    """XML of HOST with "deep": `arrays` arrays around `inner`, by hand (deeper than plistlib's writer goes)."""
    return xml(dict(HOST, deep="DEEP")).replace(b"<string>DEEP</string>", b"<array>" * arrays + inner + b"</array>" * arrays)


def damaged_suites():
    check_damaged("100,000 deep, binary", binary_chain(100000))
    check_damaged("entities declared", b'<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY a "b">]><plist><dict><key>kWidget_bg_color</key><string>&a;</string></dict></plist>')
    check_damaged("top is an array", binary(["2"]))
    # plistlib writes one string once however often it is referenced: 100 KB that would decode to 2.5 GB.
    check_damaged("one 50,000-byte string referenced 50,000 times", binary(dict(HOST, shared=["x" * 50000] * 50000)), address_space=1 << 30)
    # 70 KB whose 2,048 arrays would reserve 1.3 MB each before reading an item: the file is damaged,
    # not too large for 1 GB.
    check_damaged("2,048 arrays sharing their references", overlapping_arrays(2048, 65536), address_space=1 << 30)
    for day in ("2001-02-29T00:00:00Z", "2001-04-31T12:00:00Z", "2001-01-01T-1:00:00Z", "2100-02-29Z"):
        check_damaged(f"XML date {day}", xml(dict(HOST, when=datetime.datetime(2001, 1, 1))).replace(b"2001-01-01T00:00:00Z", day.encode()))
    # Only the entity declaration is wrong here: the same subset without it reads (below).
    check_damaged("an unused entity declared", xml(HOST).replace(b"<plist", b'<!DOCTYPE plist [<!ENTITY a "b">]>\n<plist', 1)
                  .replace(b'<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n', b""))
    check_readable("an internal subset without entities", xml(HOST).replace(b'"http://www.apple.com/DTDs/PropertyList-1.0.dtd"',
                                                                             b'"http://www.apple.com/DTDs/PropertyList-1.0.dtd" [<!-- note -->]'), HOST)
    # The top dictionary is the first level: 2,047 arrays around <array/> make 2,049.
    check_damaged("2,049 levels ending in <array/>", xml_nested(2047, b"<array/>"))
    check_readable("2,048 levels ending in <array/>", xml_nested(2046, b"<array/>"), dict(HOST, deep=deep(2046, [])))
    check_readable("2,048 levels ending in <array></array>", xml_nested(2046, b"<array></array>"), dict(HOST, deep=deep(2046, [])))
    check_damaged("cut short", binary(HOST)[:-40])


def text_not_utf8():
    bad_bg = binary(dict(HOST, kWidget_bg_color="XX")).replace(b"\x52XX", b"\x52\xe9\xff")
    check_text("bg colour with bytes E9 FF", bad_bg, b"\x52\xe9\xff")
    bad_devices = binary(dict(HOST, kWidget_devices=["YY", "1"])).replace(b"\x52YY", b"\x52\xff\xfe")
    check_text("device label with bytes FF FE", bad_devices, b"\x52\xff\xfe")
    surrogates = binary(dict(HOST, kWidget_bg_color="ABCDEF")).replace(b"\x56ABCDEF", b"\x56\xed\xa0\xbd\xed\xb3\xb7")
    check_text("bg colour with two surrogate halves apart", surrogates, b"\x56\xed\xa0\xbd\xed\xb3\xb7")
    check_text("XML with &#xD800;", xml(dict(HOST, kWidget_bg_color="ZZ")).replace(b"ZZ", b"&#xD800;"), b"\x61\xd8\x00")


# What `settings set` takes: exactly what it is given, or a refusal that leaves the file alone.
def settings_set():
    phone = Phone()
    phone.write(binary(HOST))
    before = phone.read()
    proc = phone.run("settings", "set", "k", '"a\\u0000b"')
    expect(proc.returncode == 0 and plistlib.loads(phone.read())["k"] == "a\x00b", "set keeps NUL")
    # Every refused value is a wrong command line: exit 2, one line, the file as it was.
    for args, why in ((["k", '{"data":"Q"}'], "data not base64"), ([b"bad\xffkey", '"x"'], "key not UTF-8"),
                      (["k", '{"date": 1e300}'], "date beyond the year 9999"), (["k", "[" * 60000 + "]" * 60000], "60,000 levels"),
                      (["k", json.dumps(deep(2047, []))], "2,049 levels with the top dictionary"), (["k", "null"], "null"),
                      (["k", "[1, null]"], "null inside an array"), (["k", "1e999"], "a number past a double")):
        before = phone.read()
        proc = phone.run("settings", "set", *args)
        expect(proc.returncode == 2 and len(proc.stderr.strip().splitlines()) == 1 and phone.read() == before,
               f"{why}: exit {proc.returncode} {proc.stderr[:300]!r}")
    proc = phone.run("settings", "set", "k", json.dumps(deep(2046, [])))
    expect(proc.returncode == 0 and plistlib.loads(phone.read())["k"] == deep(2046, []), f"2,048 levels are stored {proc.stderr[:300]!r}")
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


# show and get print what Python's json module prints for the same values, byte for byte, in both
# forms (the output is written piece by piece, so its escaping and layout are checked here).
def show_and_get():
    phone = Phone()
    awkward = {"s": 'q"\\\x00\x01\x1f\x7f\b\f\n\r\t/é📷', "n": -5, "u": 2**64 - 1, "r": 2.5, "b": False, "d": b"\x00\x01\xff" * 5,
               "when": datetime.datetime(2024, 5, 1, 12), "a": [], "o": {}, "nested": {"x": [1, {"y": "z", "e": b""}]}, "é": "key"}
    phone.write(binary(awkward))
    pretty = lambda v: json.dumps(v, indent=2, sort_keys=True, ensure_ascii=False) + "\n"
    compact = lambda v: json.dumps(v, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    proc = phone.run("--json", "settings", "show")
    expected = pretty({"damagedCopies": [], "suite": "group.quorvel", "values": shown(awkward)})
    expect(proc.stdout.decode() == expected, f"show --json differs from Python's json: {proc.stdout[:400]!r}")
    proc = phone.run("settings", "show")
    expected = "suite group.quorvel\n" + "".join(f"{k} = {compact(shown(awkward[k]))}\n" for k in sorted(awkward))
    expect(proc.stdout.decode() == expected, f"show differs from Python's json: {proc.stdout[:400]!r}")
    for k in ("s", "d", "nested", "absent"):
        proc = phone.run("--json", "settings", "get", k)
        value = shown(awkward[k]) if k in awkward else None
        expect(proc.stdout.decode() == pretty({"key": k, "value": value}), f"get --json {k}: {proc.stdout[:300]!r}")
        proc = phone.run("settings", "get", k)
        expect(proc.stdout.decode() == f"{k} = {compact(value)}\n", f"get {k}: {proc.stdout[:300]!r}")


# Large values are written out as they go: with address space for about three times the file (and
# the program itself), show and get answer in full, in both forms.
def large_values():
    large = {"blob": bytes(range(256)) * (128 << 10), "text": "t" * (16 << 20)}
    phone = Phone()
    phone.write(binary(large))
    phone.address_space = 3 * len(phone.read()) + (48 << 20)
    for args in (["--json", "settings", "show"], ["settings", "show"], ["--json", "settings", "get", "blob"]):
        proc = phone.run(*args)
        ok = proc.returncode == 0
        if ok and args[0] == "--json":
            answer = json.loads(proc.stdout)
            got = answer["values"] if "show" in args else {"blob": answer["value"]}
            ok = all(got[k] == shown(large[k]) for k in got) and len(got) == (2 if "show" in args else 1)
        elif ok:
            ok = proc.stdout.decode().endswith(f"text = {json.dumps(large['text'])}\n")
        expect(ok, f"{' '.join(args)} of {len(phone.read()) >> 20} MB: exit {proc.returncode} {proc.stderr[-200:]!r}")


# A suite that is there but cannot be read (a folder in its place): every command says so and exits 1.
def unreadable_suites():
    phone = Phone()
    os.makedirs(phone.suite)
    for args in (["settings", "get", "kWidget_bg_color"], ["settings", "show"], ["settings", "set", "k", '"x"'], ["settings", "unset", "k"]):
        proc = phone.run("--json", *args)
        expect(proc.returncode == 1 and proc.stdout == b"" and len(proc.stderr.strip().splitlines()) == 1 and b"group.quorvel.plist" in proc.stderr,
               f"{args[1]} on an unreadable suite: exit {proc.returncode} {proc.stdout[:100]!r} {proc.stderr!r}")
    expect(os.path.isdir(phone.suite), "the unreadable suite was replaced")
    # A damaged suite is readable, only empty: get answers null and says why.
    phone = Phone()
    phone.write(b"garbage bytes here")
    got, proc = phone.json("settings", "get", "kWidget_bg_color")
    expect(got is not None and got["value"] is None and "damaged" in got, f"get on a damaged suite {got} {proc.stderr!r}")


# Parts of about the same cost, that ctest runs side by side.
PARTS = [[readable_encodings, settings_set], [readable_values, show_and_get, large_values],
         [damaged_suites], [text_not_utf8, unreadable_suites]]
for section in selected_part(PARTS):
    section()
check.finish()
