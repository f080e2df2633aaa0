#!/usr/bin/env python3
"""`settings show` reads a binary suite where it lies; it must print exactly what it prints for the
same values parsed. Each suite of the table is written twice by Python's plistlib, binary and XML
(the XML file is parsed into values first), and both files must give the same text and JSON, whose
values must also be plistlib's. Files plistlib cannot write (repeated keys, bytes that are not
UTF-8, a container named twice) and damaged files are made by hand, with what the rules say
they show.
    settings_show_in_place.py QUORVEL"""
import datetime
import json
import os
import plistlib
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

from bplist_bytes import binary_plist
from checks import Checks, selected_part

sys.setrecursionlimit(20000)
quorvel = sys.argv[1]
check = Checks()
expect = check.expect


class Phone:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quorvel-show-")
        self.env = dict(os.environ, QUORVEL_DEVICE=self.dir)
        self.run("settings", "show")
        self.suite = os.path.join(self.dir, "Containers/Shared/AppGroup/group.quorvel/Library/Preferences/group.quorvel.plist")
        os.makedirs(os.path.dirname(self.suite), exist_ok=True)

    def run(self, *args):
        return subprocess.run([quorvel, *args], env=self.env, capture_output=True, timeout=120)

    def show(self, data):
        with open(self.suite, "wb") as f:
            f.write(data)
        text = self.run("settings", "show")
        shown = self.run("--json", "settings", "show")
        return text, shown


def shown(value):
    """What `settings show --json` gives for a plistlib value."""
    if isinstance(value, bytes):
        import base64
        return {"data": base64.b64encode(value).decode()}
    if isinstance(value, datetime.datetime):
        return {"date": (value - datetime.datetime(1970, 1, 1)).total_seconds()}
    if isinstance(value, list):
        return [shown(v) for v in value]
    if isinstance(value, dict):
        return {k: shown(v) for k, v in value.items()}
    return value


def nested(levels):
    value = {"leaf": [1, "x", {}]}
    for i in range(levels):
        value = {"level": value, "n": i} if i % 2 else [value, []]
    return value


rng = random.Random(29)
SUITES = [
    ("one key", {"kWidget_bg_color": "2"}),
    ("nothing", {}),
    ("nesting, empty containers", {"a": [{"b": [], "c": {}}, [[["deep"]]]], "z": {"y": {"x": [True, False]}}}),
    ("500 levels", {"deep": nested(500)}),
    ("dates", {"epoch": datetime.datetime(1970, 1, 1), "reference": datetime.datetime(2001, 1, 1),
               "before": datetime.datetime(1901, 12, 13, 20, 45, 52), "later": datetime.datetime(2026, 12, 14, 21, 5, 0),
               "list": [datetime.datetime(9999, 12, 31, 23, 59, 59), datetime.datetime(1, 1, 1)]}),
    ("data", {"empty": b"", "small": b"\x00\xff\x10", "large": bytes(rng.getrandbits(8) for _ in range(150000)),
              "in a list": [b"abc", b"abcd", b"abcde"]}),
    ("unicode keys", {"Z": 1, "a": 2, "é": 3, "日本": 4, "\U0001F600": 5, "\uFFFD": 6, "\uFFFF": 7, "\uE000": 8, "\u00ff": 9,
                      "nested": {"ключ": "значение", "\U0001F600\U0001F601": ["\U0001F602"]}}),
    ("strings to escape", {"quote\"": "a\"b\\c/d", "tab": "x\ty\nz", "long": "w" * 70000, "": "empty key"}),
    ("numbers", {"min": -2**63, "max": 2**63 - 1, "over": 2**64 - 1, "zero": 0, "byte": 255, "short": 65535, "int": 2**32,
                 "reals": [0.1, -0.0, 1e300, -2.5e-300, 3.0, 1.5], "flags": [True, False]}),
    ("2,000 short strings", {f"k{i:05d}": f"v{i}" for i in range(2000)}),
    ("one string named everywhere", {f"key{i}": "same value" for i in range(300)}),
]

phone = Phone()


def generated_suites():
    for name, value in SUITES:
        binary = plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)
        xml = plistlib.dumps(value, fmt=plistlib.FMT_XML)
        (btext, bjson), (xtext, xjson) = phone.show(binary), phone.show(xml)
        expect(btext.returncode == 0 and btext.stdout == xtext.stdout and btext.stderr == xtext.stderr,
               f"{name}: binary and XML text differ: {btext.stdout[:300]!r} / {xtext.stdout[:300]!r} {btext.stderr[-200:]!r}")
        expect(bjson.returncode == 0 and bjson.stdout == xjson.stdout,
               f"{name}: binary and XML JSON differ: {bjson.stdout[:300]!r} / {xjson.stdout[:300]!r} {bjson.stderr[-200:]!r}")
        if bjson.returncode == 0:
            got = json.loads(bjson.stdout)["values"]
            expect(got == shown(value), f"{name}: values differ from plistlib's")


# Binary files by hand: objects as bytes, the first is the top.
def marker(kind, count):
    if count < 15:
        return bytes([kind << 4 | count])
    return bytes([kind << 4 | 0xF, 0x12]) + struct.pack(">I", count)


def ascii_string(raw):
    return marker(0x5, len(raw)) + raw


def utf16_string(text):
    units = text.encode("utf-16-be")
    return marker(0x6, len(units) // 2) + units


def array(*refs):
    return marker(0xA, len(refs)) + b"".join(struct.pack(">H", r) for r in refs)


def dictionary(*pairs):
    return marker(0xD, len(pairs)) + b"".join(struct.pack(">H", k) for k, _ in pairs) + b"".join(struct.pack(">H", v) for _, v in pairs)


def bplist(objects, top=0):
    return binary_plist(objects, top)


def text_of(lines):
    return ("suite group.quorvel\n" + "".join(f"{k} = {v}\n" for k, v in lines)).encode()


REPLACED = "\ufffd"
HANDMADE = [
    # A key written twice: the later holds.
    ("a repeated key", bplist([dictionary((1, 2), (3, 4), (1, 5)), ascii_string(b"k"), ascii_string(b"first"), ascii_string(b"j"),
                                ascii_string(b"j value"), ascii_string(b"second")]),
     [("j", '"j value"'), ("k", '"second"')], {"j": "j value", "k": "second"}),
    # Stored keys differ only in bytes that are not UTF-8: text lists both, in byte order (EF BF BD
    # before FF); JSON holds one, the later's value.
    ("keys shown alike", bplist([dictionary((1, 2), (3, 4)), ascii_string(b"\xff"), ascii_string(b"from FF"),
                                  ascii_string("\ufffd".encode()), ascii_string(b"from EF BF BD")]),
     [(REPLACED, '"from EF BF BD"'), (REPLACED, '"from FF"')], {REPLACED: "from FF"}),
    # A UTF-16 key sorts by its UTF-8 bytes: U+FF61 (EF BD A1) before U+1F600 (F0 ...), the reverse of their UTF-16 order.
    ("UTF-16 keys", bplist([dictionary((1, 2), (3, 4)), utf16_string("\U0001F600"), ascii_string(b"smile"), utf16_string("\uff61"),
                             utf16_string("half-width")]),
     [("\uff61", '"half-width"'), ("\U0001F600", '"smile"')], {"\uff61": "half-width", "\U0001F600": "smile"}),
    # One array named under two keys is shown under both.
    ("a container named twice", bplist([dictionary((1, 3), (2, 3)), ascii_string(b"a"), ascii_string(b"b"), array(4, 4), b"\x10\x07"]),
     [("a", "[7,7]"), ("b", "[7,7]")], {"a": [7, 7], "b": [7, 7]}),
    # One long key named by every entry: shown once, with the last entry's value.
    ("one key named by 2,500 entries", bplist([dictionary(*[(1, 2)] * 2499, (1, 3)), utf16_string("ж" * 2000), ascii_string(b"v"),
                                               ascii_string(b"last")]),
     [("ж" * 2000, '"last"')], {"ж" * 2000: "last"}),
    # A carriage return, which XML would read as a line break, among characters to escape.
    ("control characters", bplist([dictionary((1, 2)), ascii_string(b"c"), ascii_string(b"a\x00b\x01\x1f\x7f\r\"\\")]),
     [("c", '"a\\u0000b\\u0001\\u001f\x7f\\r\\"\\\\"')], {"c": "a\x00b\x01\x1f\x7f\r\"\\"}),
]
def handmade_files():
    for name, data, lines, values in HANDMADE:
        text, shown_json = phone.show(data)
        expect(text.returncode == 0 and text.stdout == text_of(lines), f"{name}: text {text.stdout!r} {text.stderr[-200:]!r}")
        got = json.loads(shown_json.stdout) if shown_json.returncode == 0 else None
        expect(got is not None and got["values"] == values and "damaged" not in got, f"{name}: JSON {shown_json.stdout[:300]!r}")


def chain(levels):
    objects = [dictionary((1, 2))] + [ascii_string(b"deep")] + [array(3 + i) for i in range(levels)] + [ascii_string(b"leaf")]
    return bplist(objects)


DAMAGED = [
    ("too short", b"bplist00" + b"\0" * 20, "no header or trailer"),
    ("another version", plistlib.dumps({"a": 1}, fmt=plistlib.FMT_BINARY).replace(b"bplist00", b"bplist01", 1), "no header or trailer"),
    ("an array inside itself", bplist([dictionary((1, 2)), ascii_string(b"loop"), array(2)]), "a container contains itself"),
    ("2,049 levels", chain(2048), "nesting deeper than 2048 levels"),
    ("a number as a key", bplist([dictionary((1, 2)), b"\x10\x01", ascii_string(b"v")]), "a dictionary key is not a string"),
    ("a reference past the table", bplist([dictionary((1, 9)), ascii_string(b"k")]), "a reference names no object"),
    ("an unknown object type", bplist([dictionary((1, 2)), ascii_string(b"k"), b"\x70"]), "unsupported object type 7"),
    ("a string past the objects", bplist([dictionary((1, 2)), ascii_string(b"k"), b"\x5f\x12\x00\x10\x00\x00ab"]),
     "a string runs past the objects"),
    ("references that repeat", bplist([dictionary((1, 2)), ascii_string(b"k"), array(*([3] * 20)), array(*([4] * 20)), array(*([5] * 20)),
                                        array(*([6] * 20)), b"\x10\x01"]), "references repeat beyond the size of the file"),
    ("one string named beyond the budget", bplist([dictionary((1, 2)), ascii_string(b"k"), array(*([3] * 3000)), ascii_string(b"s" * 20000)]),
     "references repeat strings or data beyond 16 times the size of the file"),
]
def damaged_files():
    for name, data, reason in DAMAGED:
        text, shown_json = phone.show(data)
        expected = (f"suite group.quorvel\nthe suite's file is damaged (binary property list: {reason}): it reads as empty, and the next write "
                    f"keeps it beside the suite as group.quorvel.plist.damaged-<time>\n(no settings)\n").encode()
        expect(text.returncode == 0 and text.stdout == expected, f"{name}: text {text.stdout!r} {text.stderr[-200:]!r}")
        got = json.loads(shown_json.stdout) if shown_json.returncode == 0 else None
        expect(got is not None and got["values"] == {} and got.get("damaged", {}).get("reason") == "binary property list: " + reason,
               f"{name}: JSON {shown_json.stdout[:400]!r}")
    text, shown_json = phone.show(plistlib.dumps(["a"], fmt=plistlib.FMT_BINARY))
    expect(b"damaged (the top of the property list is not a dictionary)" in text.stdout, f"an array on top: {text.stdout!r}")


# Memory in proportion to the file: 400,000 short strings (about 11 MB) are shown within three times
# the file's size of address space beyond what a suite of one key needs (their parsed values alone
# took four times it). A sanitizer build reserves terabytes up front, so there the plain build checks.
with open(quorvel, "rb") as program:
    SANITIZED = any(marker in program.read() for marker in (b"__asan_init", b"__tsan_init"))


def shows_within(data, limit, mode):
    with open(phone.suite, "wb") as f:
        f.write(data)
    bound = lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    proc = subprocess.run([quorvel, *mode, "settings", "show"], env=phone.env, capture_output=True, timeout=120, preexec_fn=bound)
    return proc.returncode == 0


# Keys outside ASCII are stored as UTF-16 and decoded to be sorted: 400,000 of them, in a suite or
# in a dictionary inside it, and one long key that every entry names, are held within the same bound.
def memory_bounds():
    if not SANITIZED:
        LARGE = [
            ("400,000 strings", plistlib.dumps({"many": [f"lens-label-{i}" for i in range(400000)]}, fmt=plistlib.FMT_BINARY)),
            ("400,000 keys in Cyrillic", plistlib.dumps({f"ключ-{i}": "v" for i in range(400000)}, fmt=plistlib.FMT_BINARY)),
            ("a dictionary of 400,000 keys with accents", plistlib.dumps({"d": {f"é{i}": "v" for i in range(400000)}}, fmt=plistlib.FMT_BINARY)),
            # Decoded once, not once an entry: 5,000 copies of its 4,000 bytes would be 19 times the file,
            # which a megabyte of data makes large enough to be measured.
            ("one key of 2,000 Cyrillic letters named by 5,000 entries",
             bplist([dictionary(*[(1, 2)] * 5000, (3, 4)), utf16_string("ж" * 2000), ascii_string(b"v"), ascii_string(b"pad"),
                     marker(0x4, 1 << 20) + bytes(1 << 20)])),
        ]
        one = plistlib.dumps({"a": "b"}, fmt=plistlib.FMT_BINARY)
        for mode in ([], ["--json"]):
            low, high = 1 << 20, 1 << 32  # the least address space a suite of one key is shown in, to a MiB
            while high - low > 1 << 20:
                middle = (low + high) // 2
                low, high = (low, middle) if shows_within(one, middle, mode) else (middle, high)
            for name, many in LARGE:
                expect(shows_within(many, high + 3 * len(many), mode),
                       f"settings show {' '.join(mode)}: {name} ({len(many)} bytes) need more than {high >> 20} MiB and three times the file")


# Parts of about the same cost, that ctest runs side by side.
PARTS = [[generated_suites, handmade_files, damaged_files], [memory_bounds]]
for section in selected_part(PARTS):
    section()
shutil.rmtree(phone.dir, ignore_errors=True)
check.finish()
