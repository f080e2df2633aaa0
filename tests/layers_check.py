#!/usr/bin/env python3
"""The device tool's include rules: the real tree passes, and each planted include that runs up or
sideways fails with the file and the room it reached named. Usage: layers_check.py DEVICE_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile

device = os.path.abspath(sys.argv[1])
checker = os.path.join(device, "check_layers.py")


def check(folder):
    done = subprocess.run([sys.executable, checker, folder], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stderr


failures = []
code, said = check(device)
if code != 0:
    failures.append(f"the tree itself breaks its rules: {said.strip()}")

# Each row: the file an include is planted in, the include, and the words the refusal must name.
PLANTED = [
    ("phone/Tool.h", '#include "drawing/Renderer.h"', ["device/phone/Tool.h", "drawing/"]),
    # The tool's kit stands below the phone: it knows nothing of extensions or their memory.
    ("kit/OrderedWork.h", '#include "phone/ExtensionMemory.h"', ["device/kit/OrderedWork.h", "phone/"]),
    ("drawing/Pictures.cpp", '#include "snapshot/SnapshotSuite.h"', ["device/drawing/Pictures.cpp", "snapshot/"]),
    ("snapshot/SnapshotSuite.cpp", '#include "audit/Audit.h"', ["device/snapshot/SnapshotSuite.cpp", "audit/"]),
    ("audit/AuditRun.cpp", '#include "commands/Commands.h"', ["device/audit/AuditRun.cpp", "commands/"]),
    ("serve/PhoneServer.cpp", '#include "gallery/Gallery.h"', ["device/serve/PhoneServer.cpp", "gallery/"]),
    ("commands/Demo.cpp", '#include "programs/quorvel.cpp"', ["device/commands/Demo.cpp", "programs/"]),
    # A bare name that is another room's file is that room, whatever the include folders say.
    ("phone/Surfaces.cpp", '#include "Gallery.h"', ["device/phone/Surfaces.cpp", "gallery/"]),
    # Every spelling the compiler takes: a path through "..", angle brackets, no space.
    ("phone/Tool.h", '#include "../drawing/Renderer.h"', ["device/phone/Tool.h", "drawing/"]),
    ("phone/Tool.h", '#include "phone/../commands/Commands.h"', ["device/phone/Tool.h", "commands/"]),
    ("phone/Tool.h", "#include <drawing/Renderer.h>", ["device/phone/Tool.h", "drawing/"]),
    ("phone/Tool.h", '#include"drawing/Renderer.h"', ["device/phone/Tool.h", "drawing/"]),
]
for file, include, named in PLANTED:
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, "device")
        shutil.copytree(device, copy, ignore=shutil.ignore_patterns("page", "*.md"))
        with open(os.path.join(copy, file), "a") as source:
            source.write("\n" + include + "\n")
        code, said = check(copy)
        if code != 1 or not all(word in said for word in named):
            failures.append(f"{include} in {file}: exit {code}, said {said.strip()!r}; expected exit 1 naming {named}")

# Files outside every room, and a header of another suffix that reaches up, are refused too; an
# include inside a comment is no include.
OUTSIDE = [
    ("Loose.cpp", "\n", ["device/Loose.cpp"]),
    ("util/Helper.h", '#include "commands/Commands.h"\n', ["device/util/"]),
    ("phone/Extra.hpp", '#include "commands/Commands.h"\n', ["device/phone/Extra.hpp", "commands/"]),
]
for file, text, named in OUTSIDE:
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, "device")
        shutil.copytree(device, copy, ignore=shutil.ignore_patterns("page", "*.md"))
        os.makedirs(os.path.dirname(os.path.join(copy, file)), exist_ok=True)
        open(os.path.join(copy, file), "w").write(text)
        code, said = check(copy)
        if code != 1 or not all(word in said for word in named):
            failures.append(f"{file}: exit {code}, said {said.strip()!r}; expected exit 1 naming {named}")
with tempfile.TemporaryDirectory() as work:
    copy = os.path.join(work, "device")
    shutil.copytree(device, copy, ignore=shutil.ignore_patterns("page", "*.md"))
    with open(os.path.join(copy, "phone", "Tool.h"), "a") as source:
        source.write('\n/* once:\n#include "commands/Commands.h"\n*/\n')
    code, said = check(copy)
    if code != 0:
        failures.append(f"an include inside a comment was taken for one: {said.strip()!r}")

for failure in failures:
    print("FAIL:", failure)
print(f"{len(PLANTED) + len(OUTSIDE) + 2 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
