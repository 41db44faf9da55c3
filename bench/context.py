"""What every figure shares: the paths of the built programs and the data,
the result rows, and the byte-for-byte checks of round trips."""
import filecmp
import os
import shutil

import measure

# The installer's payload adds a 4-byte header and a 16-byte trailer to the
# body it carries behind the stub.
PAYLOAD_FRAME = 4 + 16


class Row:
    """One figure: a ratio against a named baseline and its target; a row
    without a target is information only."""

    def __init__(self, name, measured, ratio, op=None, target=None, notes=()):
        self.name, self.measured, self.ratio = name, measured, ratio
        self.op, self.target, self.notes = op, target, list(notes)

    def ratio_text(self):
        return "%.3f" % self.ratio

    def target_text(self):
        return "info" if self.op is None else "%s %.2f" % (self.op, self.target)

    def verdict(self):
        if self.op is None:
            return ""
        met = {">=": self.ratio >= self.target, "<=": self.ratio <= self.target,
               "<": self.ratio < self.target}[self.op]
        return "PASS" if met else "MISS"


class Bench:
    def __init__(self, build, data):
        self.host = os.path.join(build, "host")
        self.qnpack = os.path.join(self.host, "qnpack")
        self.stub = os.path.join(build, "win", "QuarnelBetaSetup.exe")
        self.data = data
        self.work = os.path.join(build, "bench-work")
        os.makedirs(self.work, exist_ok=True)

    def program(self, name):
        return os.path.join(self.host, name)

    def path(self, name):
        return os.path.join(self.work, name)

    def body_size(self, installer):
        return os.path.getsize(installer) - os.path.getsize(self.stub) - PAYLOAD_FRAME

    def full_installer(self):
        """The full installer of the wine32 DLLs and its entry sequence, made
        now when no earlier run left them."""
        installer, sequence = self.path("full.exe"), self.path("full.seq")
        if not (os.path.exists(installer) and os.path.exists(sequence)):
            measure.run([self.qnpack, "full", "--quiet", "--stub", self.stub,
                         "--in", os.path.join(self.data, "wine32"), "-o", installer])
            measure.run([self.program("payload_dump"), "full", installer, sequence])
        return installer, sequence

    def check_extract(self, installer, expected, old=None):
        """qnpack extract (with --old for a delta) must give back exactly the
        files of the tree expected."""
        target = self.path("extract")
        shutil.rmtree(target, ignore_errors=True)
        command = [self.qnpack, "extract", installer, target, "--quiet"]
        if old:
            command += ["--old", old]
        measure.run(command)
        same_trees(expected, target)
        shutil.rmtree(target)


def tree_files(root):
    names = set()
    for directory, _, files in os.walk(root):
        for name in files:
            names.add(os.path.relpath(os.path.join(directory, name), root))
    return names


def same_trees(expected, actual):
    want, got = tree_files(expected), tree_files(actual)
    if want != got:
        raise measure.Failed("round trip into %s: missing %s, extra %s" % (
            actual, sorted(want - got)[:5], sorted(got - want)[:5]))
    for name in sorted(want):
        same_file(os.path.join(expected, name), os.path.join(actual, name))


def same_file(expected, actual):
    if not filecmp.cmp(expected, actual, shallow=False):
        raise measure.Failed("round trip: %s differs from %s" % (actual, expected))
