#!/usr/bin/env python3
"""The device tool's include rules: each room (a folder of device/) includes only the rooms below it.

Run with the device folder (default: this script's own). Prints one line per include that runs up or
sideways, naming the file and the room it includes, and exits 1; prints nothing and exits 0 when every
include runs down. Includes of platform/ and of the system are not the tool's business here.
"""
import os
import re
import sys

# Each room and the rooms it may include (besides itself and platform/).
ALLOWED = {
    "phone": set(),
    "drawing": {"phone"},
    "gallery": {"phone", "drawing"},
    "snapshot": {"phone", "drawing"},
    "audit": {"phone", "drawing"},
    "serve": {"phone", "drawing"},
    "commands": {"phone", "drawing", "gallery", "snapshot", "audit", "serve"},
    "programs": {"commands", "serve"},
}
SOURCE_SUFFIXES = (".h", ".cpp", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def room_of_include(device, including_room, including_dir, name):
    """The room an include names, or None when it is not one of the tool's files."""
    first = name.split("/", 1)[0]
    if "/" in name and first in ALLOWED:
        return first
    if "/" not in name:
        if os.path.exists(os.path.join(including_dir, name)):
            return including_room
        for room in ALLOWED:
            if os.path.exists(os.path.join(device, room, name)):
                return room
    return None


def violations(device):
    found = []
    loose = [f for f in os.listdir(device) if f.endswith(SOURCE_SUFFIXES)]
    for name in sorted(loose):
        found.append(f"device/{name} stands in no room: put it in one of {', '.join(sorted(ALLOWED))}")
    for room in sorted(ALLOWED):
        top = os.path.join(device, room)
        for folder, _, files in os.walk(top):
            for file in sorted(files):
                if not file.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, file)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        included = room_of_include(device, room, folder, match.group(1))
                        if included is None or included == room or included in ALLOWED[room]:
                            continue
                        shown = os.path.relpath(path, os.path.dirname(device))
                        may = ", ".join(sorted(ALLOWED[room])) or "only platform/"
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
