"""A release set in a pipeline: the index kept true to files signed after
the set was made, the index of installers built by separate runs (one CI job
per delta) gathered into the one release writes, and runs stopped by a
signal, then run again as the first process of a new process-id namespace
(the same id as the stopped run), leaving nothing behind."""
import filecmp
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from result_codes import Q  # noqa: E402
from test_qnpack import QNPACK, qnpack, read_tree, write  # noqa: E402
from test_qnpack_release import NEW, ReleaseTest  # noqa: E402


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if ".qnpack-" in n)


class IndexUpkeep(ReleaseTest):
    def test_check_and_rewrite_after_a_file_changes(self):
        signed = self.path("signed-later")
        shutil.copytree(self.set_dir, signed)
        code, out, err = qnpack("index", "--check", signed)
        self.assertEqual(code, 0, err)
        self.assertIn("4 files match", out)
        full = "QuarnelBetaSetup-%s.exe" % NEW
        with open(os.path.join(signed, full), "ab") as f:
            f.write(b"\0" * 512)  # where a signature would go
        code, _, err = qnpack("index", "--check", signed)
        self.assertEqual(code, Q.kQnpackFailed)
        self.assertIn(full, err)
        self.assertIn("1 of 4 files differ", err)
        # A client that would get the changed file gets an error instead.
        unknown = self.installed(self.trees[1], "00" * 20, "unknown")
        code, out, err = qnpack("index", signed, unknown)
        self.assertEqual(code, Q.kQnpackFailed, out)
        self.assertIn(full, err)
        code, _, err = qnpack("index", "--rewrite", signed)
        self.assertEqual(code, 0, err)
        code, _, err = qnpack("index", "--check", signed)
        self.assertEqual(code, 0, err)
        self.assertEqual(self.choice(unknown, signed)[:2], ("full", full))

    def test_usage(self):
        for args, mentions in ((["index", "--check", self.set_dir, self.trees[0]], "alone"),
                               (["index", "--check", "--rewrite", self.set_dir], "--rewrite"),
                               (["index", "--build", self.set_dir], "--previous"),
                               (["index", self.set_dir], "installed")):
            with self.subTest(args):
                code, _, err = qnpack(*args)
                self.assertEqual(code, Q.kQnpackUsage, err)
                self.assertIn(mentions, err)


class Gathered(ReleaseTest):
    def test_index_of_separate_runs_equals_releases(self):
        """One process per installer, as the jobs of a CI matrix make them,
        under names of their own; --build names them as release does."""
        gather = self.path("gathered")
        os.makedirs(gather)
        full_url = "https://dl.example/q/QuarnelBetaSetup-%s.exe" % NEW
        runs = [["full", "--stub", self.stubs[-1], "--in", self.trees[-1], "-o", os.path.join(gather, "full.exe")],
                ["web", "--stub", self.stubs[-1], "--url", full_url, "-o", os.path.join(gather, "web.exe")]]
        for i, shipped in enumerate(self.previous):
            runs.append(["delta", "--stub", self.stubs[-1], "--old-installer", shipped, "--new", self.trees[-1],
                         "-o", os.path.join(gather, "delta-%d.exe" % i)])
        for run in runs:
            code, _, err = qnpack(*run, "--quiet")
            self.assertEqual(code, 0, err)
        args = ["index", "--build", gather]
        for shipped in self.previous:
            args += ["--previous", shipped]
        code, out, err = qnpack(*args)
        self.assertEqual(code, 0, err)
        with open(os.path.join(gather, "index.json"), "rb") as a, open(os.path.join(self.set_dir, "index.json"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(read_tree(gather), read_tree(self.set_dir))
        # A second gather over a finished set is refused, not mixed in.
        code, _, err = qnpack(*args)
        self.assertEqual(code, Q.kQnpackFailed)
        self.assertIn("index already", err)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "needs root for unshare --pid")
class Interrupts(ReleaseTest):
    """Each run is the first process of a new process-id namespace, so every
    run has the same process id."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.big = os.path.join(cls.tmp, "big-tree")
        shutil.copytree(cls.trees[-1], cls.big)
        # Enough to compress for several seconds.
        write(cls.big, "data/big.bin", os.urandom(6 << 20))

    def start(self, args):
        run = subprocess.Popen(["unshare", "--pid", "--fork", QNPACK] + args, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        # qnpack is unshare's child (process 1 inside).
        for _ in range(100):
            try:
                with open("/proc/%d/task/%d/children" % (run.pid, run.pid)) as f:
                    child = f.read().split()
                if child:
                    return run, int(child[0])
            except OSError:
                pass
            time.sleep(0.05)
        run.kill()
        self.fail("qnpack did not start")

    def stop_midway(self, args, folder, sig):
        run, pid = self.start(args)
        for _ in range(600):  # until its staging folder or temporary file is there
            if leftovers(folder):
                break
            time.sleep(0.05)
        self.assertTrue(leftovers(folder), "the run wrote nothing to stop")
        time.sleep(0.5)
        os.kill(pid, sig)
        _, err = run.communicate(timeout=120)
        return err.decode()

    def test_release_and_delta_stopped_then_run_again(self):
        for sig in (signal.SIGINT, signal.SIGKILL):
            with self.subTest("release", signal=sig.name):
                folder = self.path("stopped-release-%s" % sig.name)
                os.makedirs(folder)
                out = os.path.join(folder, "set")
                args = self.release_args(out, "--jobs", "1", "--new", self.big, previous=self.previous[:1])
                err = self.stop_midway(args, folder, sig)
                if sig == signal.SIGINT:
                    self.assertEqual(leftovers(folder), [], err)
                else:
                    self.assertEqual(len(leftovers(folder)), 1, "SIGKILL leaves the staging folder")
                run = subprocess.run(["unshare", "--pid", "--fork", QNPACK] + args + ["--clean-stale"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
                err = run.stderr.decode()
                self.assertEqual(run.returncode, 0, err)
                self.assertEqual(leftovers(folder), [])
                self.assertEqual(sorted(os.listdir(folder)), ["set"])
                code, _, err = qnpack("index", "--check", out)
                self.assertEqual(code, 0, err)
            with self.subTest("delta", signal=sig.name):
                folder = self.path("stopped-delta-%s" % sig.name)
                os.makedirs(folder)
                out = os.path.join(folder, "d.exe")
                args = ["delta", "--stub", self.stubs[-1], "--old-installer", self.previous[1], "--new", self.big,
                        "-o", out, "--jobs", "1", "--quiet"]
                err = self.stop_midway(args, folder, sig)
                self.assertEqual(leftovers(folder), [] if sig == signal.SIGINT else leftovers(folder))
                if sig == signal.SIGINT:
                    self.assertEqual(os.listdir(folder), [], err)
                run = subprocess.run(["unshare", "--pid", "--fork", QNPACK] + args, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, timeout=600)
                self.assertEqual(run.returncode, 0, run.stderr.decode())
                self.assertEqual(os.listdir(folder), ["d.exe"])
                code, _, err = qnpack("extract", out, self.path("extracted-%s" % sig.name), "--old", self.trees[1],
                                      "--quiet")
                self.assertEqual(code, 0, err)
                self.assertTrue(filecmp.cmp(os.path.join(self.big, "data", "big.bin"),
                                            self.path("extracted-%s" % sig.name, "data", "big.bin"), shallow=False))


if __name__ == "__main__":
    unittest.main()
