#!/usr/bin/env python3
"""Prints the table of device/audit/UnicodeScripts.cpp from Unicode's Scripts.txt.

    python3 scripts/unicode-scripts.py /usr/share/unicode/Scripts.txt
    python3 scripts/unicode-scripts.py /usr/share/unicode/Scripts.txt --check device/audit/UnicodeScripts.cpp

With --check, says whether the table in that file gives each character of Scripts.txt the script
the file gives it (exit 1 when not). From another version of Scripts.txt than the table's, the
characters the table has no script for are left out: a newer Unicode adds characters.

Each script the audit names keeps its ranges; Inherited joins Common (marks that take the script of
the letter they sit on); every other script is one class. Ranges of one class that follow each other
are joined across code points no script has (they are unassigned, so no text holds them), which
keeps the table small.
"""
import bisect
import re
import sys

NAMED = {
    "Latin": "latin", "Common": "common", "Inherited": "common", "Greek": "greek", "Cyrillic": "cyrillic",
    "Armenian": "armenian", "Hebrew": "hebrew", "Arabic": "arabic", "Devanagari": "devanagari",
    "Bengali": "bengali", "Thai": "thai", "Georgian": "georgian", "Hangul": "hangul",
    "Hiragana": "hiragana", "Katakana": "katakana", "Han": "han", "Bopomofo": "bopomofo",
}


def listed(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split("#")[0].strip()
            if fields:
                points, script = (x.strip() for x in fields.split(";"))
                first, _, last = points.partition("..")
                yield int(first, 16), int(last or first, 16), NAMED.get(script, "other")


def version_of(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("# Scripts-"):
                return line[2:].strip()
    return "Scripts.txt"


def table(path):
    ranges = sorted(listed(path))
    version = version_of(path)
    joined = []
    for first, last, script in ranges:
        if joined and joined[-1][2] == script:
            joined[-1] = (joined[-1][0], last, script)
        else:
            joined.append((first, last, script))
    lines = [f"// From {version}: {len(joined)} ranges."]
    lines += [f"    {{0x{first:04X}, 0x{last:04X}, Script::{script}}}," for first, last, script in joined]
    return lines


def check(scripts_txt, source):
    with open(source, encoding="utf-8") as f:
        ranges = [(int(a, 16), int(b, 16), c) for a, b, c in re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+), Script::(\w+)\}", f.read())]
    if not ranges:
        sys.exit(f"{source}: no script table in it")
    starts = [r[0] for r in ranges]
    with open(source, encoding="utf-8") as f:
        same_version = f"// From {version_of(scripts_txt)}:" in f.read()
    wrong = []
    for first, last, script in listed(scripts_txt):
        for point in range(first, last + 1):
            i = bisect.bisect_right(starts, point) - 1
            found = ranges[i][2] if i >= 0 and point <= ranges[i][1] else None
            if found != script and (found or same_version):
                wrong.append(f"U+{point:04X} is {script}, the table says {found or 'no script'}")
    if wrong:
        sys.exit(f"{source}: {len(wrong)} characters in the wrong script, first {wrong[0]}; write the table again with this script")
    print(f"{source}: every character of its {len(ranges)} ranges has the script {scripts_txt} gives it")


def main(args):
    if len(args) == 3 and args[1] == "--check":
        check(args[0], args[2])
        return
    print("\n".join(table(args[0])))


if __name__ == "__main__":
    main(sys.argv[1:])
