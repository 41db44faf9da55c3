"""unittest support for tests that run programs under Wine.

    import winetest

    class Box(winetest.WineTestCase):
        windows_version = "win7"          # optional personality

        def test_something(self):
            r = self.prefix.run(winetest.win_file("QuarnelBetaSetup.exe"), "/silent")
            self.assertEqual(r.code, 0, r)

    if __name__ == "__main__":
        winetest.main()

Every test gets a private prefix in setUp; it is killed (wineserver -k) and
removed after the test, also when the test failed. QN_KEEP_PREFIX=1 keeps it
(the path is printed), QN_WINEDEBUG sets WINEDEBUG (default -all).
"""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import skips  # noqa: E402
import trees  # noqa: E402
import wineprefix  # noqa: E402
from trees import win_file, win_tool, host_tool  # noqa: E402,F401


class WineTestCase(unittest.TestCase):
    windows_version = None  # e.g. "winxp", "win7", "win10"; None keeps the template's (10)

    def setUp(self):
        self.prefix = wineprefix.Prefix(self.id().split(".", 1)[-1])
        self.addCleanup(self._close_prefix)
        self.prefix.open()
        if self.windows_version:
            self.prefix.set_windows_version(self.windows_version)

    def _close_prefix(self):
        if self._failed():
            self._report_calls()
        self.prefix.close()

    def _report_calls(self):
        """After a failure: every Wine call of the test with the end of its
        output, then where the logs are."""
        out = [f"\n=== {self.id()} failed; its Wine calls:"]
        for process in self.prefix._processes:
            status = process.popen.poll()
            out.append(f"--- {process.label}: " +
                       ("still running" if status is None else f"exit status {status}"))
            for name, text in (("stdout", process.stdout), ("stderr", process.stderr)):
                if text.strip():
                    out.append(f"    {name}: " + text[-800:].rstrip().replace("\n", "\n    "))
        out.append(f"=== logs in {self.prefix.files}" +
                   (" (kept)" if self.prefix.keep else " (removed; QN_KEEP_PREFIX=1 keeps them)"))
        sys.stderr.write("\n".join(out) + "\n")

    def _failed(self):
        outcome = getattr(self, "_outcome", None)
        return outcome is not None and not getattr(outcome, "success", True)

    @property
    def ui(self):
        return self.prefix.ui

    def skip_unless_32bit(self, reason):
        """Skips the case where the x86-64 build is under test, recording
        the reason for the run's summary; runs it everywhere else."""
        if trees.is_64bit():
            skips.record(self.id(), reason)
            self.skipTest(reason)


def shard():
    """(k, n) from QN_SHARD=k/n: this process runs the k-th of n shares of a
    module's work (ctest runs each share as its own test); (1, 1) without."""
    text = os.environ.get("QN_SHARD", "1/1")
    try:
        k, n = (int(part) for part in text.split("/"))
    except ValueError:
        raise ValueError(f"QN_SHARD must be k/n, not {text!r}")
    if not 1 <= k <= n:
        raise ValueError(f"QN_SHARD {text!r}: k must be 1 to n")
    return k, n


def long_mode():
    """QN_LONG=1: the long runs (more kills and seeds), e.g. nightly."""
    return os.environ.get("QN_LONG", "") not in ("", "0")


class _TimedResult(unittest.TextTestResult):
    """Prints each case's time after its outcome, so that a slow case shows
    in the ctest log."""

    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        if self.showAll:
            self.stream.writeln(f"    {test.id().split('.', 1)[-1]}: {time.monotonic() - self._started:.1f} s")
            self.stream.flush()


def main():
    unittest.main(verbosity=2, testRunner=unittest.TextTestRunner(resultclass=_TimedResult, verbosity=2))
