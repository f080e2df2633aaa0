#!/usr/bin/env python3
"""Writes the seed corpus of the property-list reader with Python's plistlib: every type, edge
values, deep and wide shapes, UTF-16 and other encodings, in both formats.
    fuzz/make_property_list_corpus.py OUT_DIR"""
import datetime
import os
import plistlib
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def deep(levels):
    value = "leaf"
    for _ in range(levels):
        value = [value]
    return value


values = {
    "suite": {"kWidget_bg_color": "2", "kWidget_devices": ["0.5", "1", "2", "3"]},
    "types": {"s": "澄屿 text", "i": -7, "u": 2**64 - 1, "big": 2**63, "r": 2.5, "b": True, "f": False,
              "d": b"\x00\x01\xff", "t": datetime.datetime(2024, 5, 1, 12, 0, 0, 250000),
              "a": [1, "x", {"k": "v"}], "empty": {}, "none": []},
    "dates": {"first": datetime.datetime(1, 1, 1), "early": datetime.datetime(1901, 12, 13, 20, 45, 52),
              "before2001": datetime.datetime(2000, 12, 31, 23, 59, 59, 500000),
              "late": datetime.datetime(2100, 1, 1), "last": datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)},
    "strings": {"nul": "a\x00b", "emoji": "📷", "surrogates": "\U0001F600 é", "long": "x" * 300},
    "ints": [0, 1, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**63 - 1, -1, -2**63, 2**63, 2**64 - 1],
    "wide": [str(i) for i in range(300)],
    "deep": deep(60),
}
for name, value in values.items():
    top = value if isinstance(value, dict) else {"k": value}
    with open(os.path.join(out, name + ".bplist"), "wb") as f:
        plistlib.dump(top, f, fmt=plistlib.FMT_BINARY, sort_keys=True)
    xml_value = top
    if name in ("types", "strings", "ints"):
        # XML cannot hold NUL or integers past 2^63 - 1 in plistlib's writer; keep the rest.
        xml_value = {k: v for k, v in top.items() if k not in ("nul", "u", "big")} if name != "ints" else {"k": value[:9]}
    with open(os.path.join(out, name + ".xml"), "wb") as f:
        plistlib.dump(xml_value, f, fmt=plistlib.FMT_XML)

xml = plistlib.dumps({"kWidget_bg_color": "é", "kWidget_devices": ["1", "2"]}, fmt=plistlib.FMT_XML)
with open(os.path.join(out, "utf16.xml"), "wb") as f:
    f.write(xml.decode("utf-8").replace('encoding="UTF-8"', 'encoding="UTF-16"').encode("utf-16"))
with open(os.path.join(out, "bom-utf8.xml"), "wb") as f:
    f.write(b"\xef\xbb\xbf" + xml)
with open(os.path.join(out, "latin1.xml"), "wb") as f:
    f.write(xml.decode("utf-8").replace('encoding="UTF-8"', 'encoding="ISO-8859-1"').encode("latin-1"))
with open(os.path.join(out, "entities.xml"), "wb") as f:
    f.write(b'<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY a "aaaa">]><plist><string>&a;</string></plist>')
# plistlib stores an equal string once and refers to it wherever it occurs: 60 KB that would decode
# to 800 MB of copies, were decoded bytes not charged per reference.
with open(os.path.join(out, "shared-string.bplist"), "wb") as f:
    plistlib.dump({"k": ["x" * 40000] * 20000}, f, fmt=plistlib.FMT_BINARY)
# The same shape well within what a file may decode to.
with open(os.path.join(out, "shared-string-small.bplist"), "wb") as f:
    plistlib.dump({"k": ["x" * 1000] * 1000}, f, fmt=plistlib.FMT_BINARY)
# Encodings that the first bytes tell apart, and an internal subset without entities.
with open(os.path.join(out, "utf32.xml"), "wb") as f:
    f.write(xml.decode("utf-8").replace('encoding="UTF-8"', 'encoding="UTF-32"').encode("utf-32"))
with open(os.path.join(out, "ebcdic.xml"), "wb") as f:
    f.write(xml.decode("utf-8").replace('encoding="UTF-8"', 'encoding="IBM500"').encode("cp500"))
with open(os.path.join(out, "subset.xml"), "wb") as f:
    f.write(xml.replace(b'PropertyList-1.0.dtd">', b'PropertyList-1.0.dtd" [<!-- no entities -->]>'))
