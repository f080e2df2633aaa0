"""The tally a scripted check keeps: each check passes or records why not; finish() prints the
failures and a summary line and exits 1 if anything failed."""
import sys


class Checks:
    def __init__(self):
        self.passed = 0
        self.failures = []

    def __call__(self, name, condition, detail=""):
        if condition:
            self.passed += 1
        else:
            self.failures.append(f"{name}: {detail}" if detail else name)
        return condition

    def finish(self):
        for failure in self.failures:
            print("FAIL:", failure)
        print(f"{self.passed} passed, {len(self.failures)} failed")
        sys.exit(1 if self.failures else 0)


def scratch_root(prefix):
    """One folder for everything this run makes in the temporary folder (tempfile's default from now
    on), removed when the run ends, whatever it left there."""
    import atexit
    import shutil
    import tempfile
    root = tempfile.mkdtemp(prefix=prefix)
    tempfile.tempdir = root
    atexit.register(shutil.rmtree, root, ignore_errors=True)
    return root
