#!/usr/bin/env python3
"""The ./quorvel wrapper on a checkout of its own: it builds when a source the tool needs changed
(edited, added, removed, deep or shallow), and only then; it runs the tool with the arguments
exactly as given; a failed build is one error and is tried again next time; a link to the wrapper
finds its checkout; a link loop in the sources does not trap it. The build script and the tool are
stand-ins that leave a trace, so each run shows whether it built.

    python3 tests/wrapper_check.py
"""
import os
import shutil
import stat
import subprocess
import tempfile
import time

from checks import Checks

WRAPPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "quorvel")
SOURCE_DIRS = ["platform", "hostapp", "intents", "widget", "share", "TessiqLockedExtension", "device"]
WAIT = 60  # seconds any one run may take

checks = Checks()
work = tempfile.mkdtemp(prefix="quorvel-wrapper-check-")
root = os.path.join(work, "checkout")
builds = os.path.join(work, "builds.log")
runs = os.path.join(work, "runs.log")


def write(path, text, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if mode:
        os.chmod(path, mode)


def age():
    """Sets every file and folder of the checkout well in the past, and the last build's stamp after
    them: what was there is older than the build, and whatever a case then touches is newer."""
    now = time.time()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            os.utime(os.path.join(folder, name), (now - 100, now - 100), follow_symlinks=False)
    os.utime(root, (now - 100, now - 100))
    stamp = os.path.join(root, "build", ".quorvel-built")
    if os.path.exists(stamp):
        os.utime(stamp, (now - 50, now - 50))


def touch(path):
    os.utime(path)


EXECUTABLE = stat.S_IRWXU
# The build script: writes one line per build and makes the tool; fails while FAIL exists.
write(os.path.join(root, "scripts", "build.sh"), f"""#!/bin/sh
echo "$*" >> {builds}
[ -e {work}/FAIL ] && {{ echo "compiler says no"; exit 2; }}
[ -e {work}/SIGNAL ] && {{ rm {work}/SIGNAL; kill -TERM $PPID; }}
mkdir -p "$(dirname "$0")/../build/bin"
cat > "$(dirname "$0")/../build/bin/quorvel" <<'TOOL'
#!/bin/sh
for a in "$@"; do printf '[%s]' "$a"; done >> {runs}
echo >> {runs}
TOOL
chmod +x "$(dirname "$0")/../build/bin/quorvel"
# An edit while the build runs: the build's stamp, taken before it, is a second older than the edit.
if [ -e {work}/EDIT_DURING_BUILD ]; then
  rm {work}/EDIT_DURING_BUILD
  touch -d "@$(( $(date +%s) - 1 ))" "$(dirname "$0")"/../build/.quorvel-built.*
  touch "$(dirname "$0")/../device/Tool.cpp"
fi
exit 0
""", EXECUTABLE)
shutil.copy(WRAPPER, os.path.join(root, "quorvel"))
write(os.path.join(root, "CMakeLists.txt"), "project(x)\n")
for folder in SOURCE_DIRS:
    write(os.path.join(root, folder, "CMakeLists.txt"), "\n")
write(os.path.join(root, "device", "Tool.cpp"), "\n")
write(os.path.join(root, "platform", "Foundation", "deep", "deeper", "Deepest.cpp"), "\n")
write(os.path.join(root, "device", ".Tool.cpp.swp"), "\n")
write(os.path.join(root, "tests", "SomeTests.cpp"), "\n")
write(os.path.join(root, "README.md"), "\n")


def lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def run(*args, via=None):
    """Runs the wrapper; returns (whether it built, exit code, stderr)."""
    before = len(lines(builds))
    result = subprocess.run([via or os.path.join(root, "quorvel"), *args], capture_output=True, text=True, timeout=WAIT, cwd=work)
    return len(lines(builds)) > before, result.returncode, result.stderr


built, code, err = run("widget", "list")
checks("the first run builds, then runs the tool", built and code == 0 and lines(runs)[-1] == "[widget][list]", (built, code, err))
checks("the first run says it builds", "building the tool" in err, err)
checks("only the tool's target is built", lines(builds)[-1] == "--target quorvel", lines(builds))

built, code, err = run("--json", "a b", "", "$HOME", "*")
checks("nothing changed: no build, and the arguments reach the tool as given",
              not built and code == 0 and err == "" and lines(runs)[-1] == "[--json][a b][][$HOME][*]", (built, code, err, lines(runs)[-1:]))

# What changes and what does not.
cases = [
    ("an edited file deep in a folder", lambda: touch(os.path.join(root, "platform", "Foundation", "deep", "deeper", "Deepest.cpp")), True),
    ("an edited top-level CMakeLists.txt", lambda: touch(os.path.join(root, "CMakeLists.txt")), True),
    ("an edited file in the last folder walked", lambda: touch(os.path.join(root, "device", "Tool.cpp")), True),
    ("a new file", lambda: write(os.path.join(root, "widget", "New.cpp"), "\n"), True),
    ("a removed file", lambda: os.remove(os.path.join(root, "widget", "New.cpp")), True),
    ("an edited test", lambda: touch(os.path.join(root, "tests", "SomeTests.cpp")), False),
    ("an edited README", lambda: touch(os.path.join(root, "README.md")), False),
    ("an edited hidden file", lambda: touch(os.path.join(root, "device", ".Tool.cpp.swp")), False),
]
for name, change, should_build in cases:
    age()
    change()
    built, code, err = run("widget", "list")
    checks(f"{name}: {'builds' if should_build else 'no build'}", built == should_build and code == 0, (built, code, err))
    if should_build:
        checks(f"{name}: it says what changed", "changed; building the tool" in err, err)
        built, code, err = run("widget", "list")
        checks(f"{name}: the run after needs no build", not built and code == 0, (built, code, err))

# A link loop among the sources is not followed.
os.symlink("..", os.path.join(root, "share", "loop"))
age()
try:
    built, code, err = run("widget", "list")
    checks("a link loop among the sources: no build, and the tool runs", not built and code == 0, (built, code, err))
except subprocess.TimeoutExpired:
    checks("a link loop among the sources: the wrapper finishes", False, "it did not finish")

# A source saved while the build runs is still a change the next time.
write(os.path.join(work, "EDIT_DURING_BUILD"), "")
age()
touch(os.path.join(root, "hostapp", "CMakeLists.txt"))
built, code, err = run("x")
checks("a change during a build: that run builds", built and code == 0, (built, code, err))
built, code, err = run("x")
checks("a change during a build: the next run builds again", built and code == 0, (built, code, err))

# A failed build: one error, the old tool is not run, and the next run tries again.
write(os.path.join(work, "FAIL"), "")
age()
touch(os.path.join(root, "device", "Tool.cpp"))
runs_before = len(lines(runs))
built, code, err = run("widget", "list")
checks("a failed build is exit 1 with the build's output and the log's path",
              built and code == 1 and "compiler says no" in err and "the build failed (full log in" in err, (built, code, err))
checks("a failed build does not run the tool", len(lines(runs)) == runs_before, lines(runs)[-1:])
built, code, err = run("widget", "list")
checks("after a failed build, the next run tries again", built and code == 1, (built, code, err))
os.remove(os.path.join(work, "FAIL"))
built, code, err = run("widget", "list")
checks("once the build works again, the tool runs", built and code == 0 and lines(runs)[-1] == "[widget][list]", (built, code, err))


def stray_stamps():
    return [name for name in os.listdir(os.path.join(root, "build")) if name.startswith(".quorvel-built.")]


# A run that ends before its build does leaves no half-made stamp, and the next run builds.
for name, setup, env in [
    ("a log folder that does not exist", lambda: None, {"TMPDIR": os.path.join(work, "no such folder")}),
    ("a signal during the build", lambda: write(os.path.join(work, "SIGNAL"), ""), {}),
]:
    age()
    touch(os.path.join(root, "device", "Tool.cpp"))
    setup()
    result = subprocess.run([os.path.join(root, "quorvel"), "x"], capture_output=True, text=True, timeout=WAIT, cwd=work,
                            env={**os.environ, **env})
    checks(f"{name}: a failure", result.returncode != 0, (result.returncode, result.stderr))
    checks(f"{name}: no half-made stamp is left", stray_stamps() == [], stray_stamps())
    built, code, err = run("x")
    checks(f"{name}: the next run builds", built and code == 0, (built, code, err))

# A tree deeper than the shell's 1000 nested calls is left to the build, not the end of the wrapper.
# (Made and aged one level at a time: Python's own walks recurse and would stop first.)
age()
levels = [os.path.join(root, "platform", "d")]
for _ in range(1100):
    os.mkdir(levels[-1])
    levels.append(os.path.join(levels[-1], "d"))
for folder in [os.path.join(root, "platform")] + levels[:-1]:
    os.utime(folder, (time.time() - 100, time.time() - 100))
built, code, err = run("deep")
checks("a very deep folder: it builds and runs the tool", built and code == 0 and lines(runs)[-1] == "[deep]", (built, code, err))
subprocess.run(["rm", "-rf", levels[0]], check=True)
built, code, err = run("after")
checks("a very deep folder removed: it builds", built and code == 0, (built, code, err))

# A link to the wrapper, from another folder, finds the checkout it belongs to.
link = os.path.join(work, "bin", "quorvel")
os.makedirs(os.path.dirname(link))
os.symlink(os.path.join(root, "quorvel"), link)
built, code, err = run("via", "link", via=link)
checks("started through a link, it runs its checkout's tool without a build",
              not built and code == 0 and lines(runs)[-1] == "[via][link]", (built, code, err))

# A missing tool is built again, even when the stamp says nothing changed.
os.remove(os.path.join(root, "build", "bin", "quorvel"))
built, code, err = run("again")
checks("a removed tool is built again", built and code == 0 and lines(runs)[-1] == "[again]", (built, code, err))

shutil.rmtree(work)
checks.finish()
