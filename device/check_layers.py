#!/usr/bin/env python3
"""The device tool's include rules: each room (a folder of device/) includes only the rooms below it.

Run with the device folder (default: this script's own). Prints one line per include that runs up or
sideways, naming the file and the room it includes, and exits 1; prints nothing and exits 0 when every
include runs down. Includes of platform/ and of the system are not the tool's business here.
"""
import os
import re
import sys

# Each room and the rooms it may include (besides itself, platform/ and hostapp/).
ALLOWED = {
    "kit": set(),
    "phone": {"kit"},
    "drawing": {"kit", "phone"},
    "gallery": {"kit", "phone", "drawing"},
    "snapshot": {"kit", "phone", "drawing"},
    "audit": {"kit", "phone", "drawing"},
    "serve": {"kit", "phone", "drawing"},
    "commands": {"kit", "phone", "drawing", "gallery", "snapshot", "audit", "serve"},
    "programs": {"kit", "phone", "drawing", "gallery", "snapshot", "audit", "serve", "commands"},
}
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp", ".c", ".cc", ".cpp", ".cxx", ".in")
# Quoted or angled, with or without a space after the word: the compiler takes each.
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.S)


def room_at(device, path):
    """The room a path inside device/ stands in; "" for device/ itself, None outside it."""
    relative = os.path.relpath(os.path.normpath(path), device)
    if relative == "." or relative.startswith(".."):
        return None if relative.startswith("..") else ""
    return relative.split(os.sep, 1)[0] if os.sep in relative else ""


def room_of_include(device, including_room, including_dir, name):
    """The room an include names, or None when it is not one of the tool's files. The compiler looks
    beside the including file first, then in device/ (and, for the server's files, device/serve/)."""
    for base in (including_dir, device, os.path.join(device, "serve")):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.exists(candidate):
            room = room_at(device, candidate)
            return room if room != "" else None
    # A name that is no file yet still says which room it means, as the compiler would look.
    first = os.path.normpath(name).split(os.sep, 1)[0]
    if first in ALLOWED:
        return first
    # A bare name of another room's file, reached through an include folder of the build.
    for room in ALLOWED:
        if os.path.exists(os.path.join(device, room, os.path.basename(name))) and "/" not in name:
            return room
    return None


def violations(device):
    found = []
    rooms = ", ".join(sorted(ALLOWED))
    for name in sorted(os.listdir(device)):
        path = os.path.join(device, name)
        if os.path.isdir(path) and name not in ALLOWED and not name.startswith("."):
            found.append(f"device/{name}/ is no room: put its files in one of {rooms}")
        elif os.path.isfile(path) and name.endswith(SOURCE_SUFFIXES):
            found.append(f"device/{name} stands in no room: put it in one of {rooms}")
    for room in sorted(ALLOWED):
        top = os.path.join(device, room)
        for folder, _, files in os.walk(top):
            for file in sorted(files):
                if not file.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, file)
                with open(path, encoding="utf-8", errors="replace") as source:
                    # Comments are blanked, keeping the lines where they were.
                    text = BLOCK_COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), source.read())
                    for number, line in enumerate(text.splitlines(), 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        included = room_of_include(device, room, folder, match.group(1))
                        if included is None or included == room or included in ALLOWED[room]:
                            continue
                        shown = os.path.relpath(path, os.path.dirname(device))
                        may = ", ".join(sorted(ALLOWED[room])) or "only platform/ and hostapp/"
                        found.append(f"{shown}:{number} includes {included}/ ({match.group(1)}): "
                                     f"{room}/ may include {may}")
    return found


def main():
    device = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(__file__))
    found = violations(device)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
