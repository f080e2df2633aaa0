#!/usr/bin/env python3
"""Prints the table of device/audit/UnicodeScripts.cpp from Unicode's Scripts.txt.

    python3 scripts/unicode-scripts.py /usr/share/unicode/Scripts.txt

Each script the audit names keeps its ranges; Inherited joins Common (marks that take the script of
the letter they sit on); every other script is one class. Ranges of one class that follow each other
are joined across code points no script has (they are unassigned, so no text holds them), which
keeps the table small.
"""
import sys

NAMED = {
    "Latin": "latin", "Common": "common", "Inherited": "common", "Greek": "greek", "Cyrillic": "cyrillic",
    "Armenian": "armenian", "Hebrew": "hebrew", "Arabic": "arabic", "Devanagari": "devanagari",
    "Bengali": "bengali", "Thai": "thai", "Georgian": "georgian", "Hangul": "hangul",
    "Hiragana": "hiragana", "Katakana": "katakana", "Han": "han", "Bopomofo": "bopomofo",
}


def main(path):
    ranges = []
    version = ""
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not version and line.startswith("# Scripts-"):
                version = line[2:].strip()
            fields = line.split("#")[0].strip()
            if not fields:
                continue
            points, script = (x.strip() for x in fields.split(";"))
            first, _, last = points.partition("..")
            ranges.append((int(first, 16), int(last or first, 16), NAMED.get(script, "other")))
    ranges.sort()
    joined = []
    for first, last, script in ranges:
        if joined and joined[-1][2] == script:
            joined[-1] = (joined[-1][0], last, script)
        else:
            joined.append((first, last, script))
    print(f"// From {version}: {len(joined)} ranges.")
    for first, last, script in joined:
        print(f"    {{0x{first:04X}, 0x{last:04X}, Script::{script}}},")


if __name__ == "__main__":
    main(sys.argv[1])
