"""Crash safety: an extraction of a multi-megabyte installer over an older
installed version is killed (SIGKILL of the Wine process, a real process
death) after a random delay. Right after the kill the directory holds the old
or the new version, or a commit in the middle with its journal beside it.
Then one of three things follows: the next run is killed too, soon after it
starts (while it recovers); or a run fails on a held file, and the directory
must be exactly the version the kill left (old while a journal was there);
or nothing. Last, a run to its end leaves exactly the new version without
temporary leftovers. At least one kill must land inside a commit.

The counts are printed. QN_CRASH_RUNS sets the number of kills of a first
run (default 50, or 200 with QN_LONG=1); QN_CRASH_SEED the random seed
(default: new each run, printed). ctest runs the kills in shards beside the
other tests (QN_SHARD=k/N takes every N-th kill from the k-th on, with a
random stream of its own); run alone, the module makes every kill.

Every other kill aims at the commit: it waits for the journal to appear and
kills within the time an uninterrupted commit took, the first of each shard
at once, so that a kill inside a commit never depends on the machine's load.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
from result_codes import R  # noqa: E402
from extract_support import (  # noqa: E402
    archive_digest, full_installer, pseudo_code, read_tree, run_extract, start_extract, start_holder, temp_names,
    write_tree)

TARGET = r"C:\t\app"
JOURNAL = "~TMP_journal~"
CTEST_SHARDS = 5
# Seconds on a 2-core machine: ctest starts the longest tests first.
CTEST_COST = 110


def versions(rng):
    """About 9 MB in 140 files, 3.5 MB packed (the decoded archive goes to a
    temporary-file block); every file of the old version outside "data" is in the new one
    too, so that the new version is all that may remain."""
    old = {"QuarnelBeta.exe": pseudo_code(rng, 1 << 20), "res/sounds.bin": rng.randbytes(3 << 19)}
    for i in range(100):
        old[f"lib/m{i:03d}.dll"] = pseudo_code(rng, rng.randint(30000, 80000))
    for i in range(20):
        old[f"data/d{i:02d}/res.dat"] = pseudo_code(rng, rng.randint(2000, 30000))
    new = {}
    for name, data in old.items():
        if name.startswith("data/") and rng.random() < 0.3:
            continue  # dropped: the sweep removes it
        new[name] = data if rng.random() < 0.2 else data[: len(data) // 2] + pseudo_code(rng, len(data) // 2 + 100)
    for i in range(10):
        new[f"lib/new/n{i:02d}.dll"] = pseudo_code(rng, rng.randint(5000, 30000))
        new[f"data/new/r{i:02d}.dat"] = pseudo_code(rng, 3000)
    return old, new


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class CrashSafety(winetest.WineTestCase):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="qn-crash-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.target = self.prefix.unix_path(TARGET)

    def reset_to(self, files):
        shutil.rmtree(self.target, ignore_errors=True)
        write_tree(self.target, files)

    def block_files(self):
        """The decoded archive's temporary-file blocks in the user's
        temporary folder."""
        temp = self.prefix.unix_path(rf"C:\users\{self.prefix.user_name}\AppData\Local\Temp")
        return [n for n in os.listdir(temp) if n.startswith("quar-")] if os.path.isdir(temp) else []

    def test_killed_extractions_recover_and_end_as_the_new_version(self):
        runs = int(os.environ.get("QN_CRASH_RUNS", "200" if winetest.long_mode() else "50"))
        seed = int(os.environ.get("QN_CRASH_SEED", str(random.randrange(1 << 30))))
        shard, shards = winetest.shard()
        mine = range(shard - 1, runs, shards)
        print(f"\ncrash test: kills {shard} to {runs} in steps of {shards} ({len(mine)} kills), "
              f"seed {seed} (QN_CRASH_SEED={seed} QN_SHARD={shard}/{shards} repeats it)", file=sys.stderr)
        rng = random.Random(seed * shards + shard - 1)
        old_files, new_files = versions(random.Random(1))
        write_tree(os.path.join(self.work, "old"), old_files)
        write_tree(os.path.join(self.work, "new"), new_files)
        old_installer = full_installer(os.path.join(self.work, "old"), os.path.join(self.work, "old.exe"))
        new_installer = full_installer(os.path.join(self.work, "new"), os.path.join(self.work, "new.exe"))
        self.assertGreater(os.path.getsize(new_installer), 2 << 20)

        # The old version as the installer itself leaves it.
        result = run_extract(self.prefix, old_installer, TARGET)
        self.assertEqual(result.code, 0, result)
        old_state = read_tree(self.target)
        new_state = dict(new_files, **{"inst_ver.dat": archive_digest(new_installer)})
        self.assertEqual(old_state, dict(old_files, **{"inst_ver.dat": archive_digest(old_installer)}))

        # How long an uninterrupted extraction works once the program runs,
        # until it has swapped in "inst_ver.dat" (the process ends later), and
        # when its commit starts (the journal appears).
        journal = os.path.join(self.target, JOURNAL)
        process = start_extract(self.prefix, new_installer, TARGET)
        self.assertTrue(process.wait_for_output(r"pid \d+", stream="stdout", timeout=60))
        started = time.monotonic()
        commit_seconds = None
        version_file = os.path.join(self.target, "inst_ver.dat")
        while process.poll() is None and read_file(version_file) != new_state["inst_ver.dat"]:
            if commit_seconds is None and os.path.exists(journal):
                commit_seconds = time.monotonic() - started
            time.sleep(0.005)
        work_seconds = time.monotonic() - started
        if commit_seconds is None:
            commit_seconds = work_seconds * 0.8
        self.assertEqual(process.wait(300), 0, process.stderr)
        self.assertEqual(read_tree(self.target), new_state)

        def after_kill(what):
            """The state a kill left: old, new, or in a commit (mixed is only
            allowed while the journal is there)."""
            state = read_tree(self.target, skip_temp=True)
            kind = "old" if state == old_state else "new" if state == new_state else "mixed"
            in_commit = os.path.exists(journal)
            self.assertTrue(kind != "mixed" or in_commit, f"{what}: a mixed tree without a journal")
            return kind, in_commit

        counts = {"old": 0, "new": 0, "mixed": 0}
        in_commit = with_temp_files = second_kills = second_in_commit = failing_runs = failing_in_commit = 0
        marker = os.path.join(self.work, "go")
        commit_length = max(work_seconds - commit_seconds, 0.01)
        aimed = 0
        for run in mine:
            self.reset_to(old_state)
            process = start_extract(self.prefix, new_installer, TARGET)
            self.assertTrue(process.wait_for_output(r"pid \d+", stream="stdout", timeout=60))
            if run % 2:
                # Aimed at the commit, which is a small part of the work: from
                # the moment its journal appears.
                deadline = time.monotonic() + 300
                while (not os.path.exists(journal) and process.poll() is None
                       and time.monotonic() < deadline):
                    time.sleep(0.002)
                time.sleep(rng.uniform(0, commit_length) if aimed else 0)
                aimed += 1
            else:
                time.sleep(rng.uniform(0, work_seconds * 1.1))
            process.kill()  # SIGKILL to the Wine process
            self.assertIsNotNone(process.popen.poll())
            kind, committing = after_kill(f"run {run}")
            counts[kind] += 1
            in_commit += committing
            with_temp_files += bool(temp_names(self.target))

            held_version = os.path.exists(version_file) and (
                not committing or read_file(version_file) == old_state["inst_ver.dat"])
            # After a kill inside a commit the next run is killed or fails in
            # turn; after others, now and then.
            fail_next = (in_commit % 2 == 0) if committing else run % 5 == 4
            kill_next = committing or run % 4 == 0
            if fail_next and held_version:
                # The version file held open: recovery never has to move it
                # here, the new run's commit does and fails.
                failing_runs += 1
                failing_in_commit += committing
                expected = old_state if committing or kind == "old" else new_state
                holder = start_holder(self.prefix, [TARGET + r"\inst_ver.dat"])
                try:
                    result = run_extract(self.prefix, new_installer, TARGET)
                finally:
                    holder.kill()
                self.assertEqual(result.code, R.kResultFilesInUse, f"run {run}: the failing run after a kill in state {kind}")
                self.assertEqual(read_tree(self.target, skip_temp=True), expected,
                                 f"run {run}: the failing run after a kill in state {kind}")
                self.assertFalse(os.path.exists(journal), f"run {run}")
            elif kill_next:
                # The next run is killed soon after it starts: in its
                # recovery, when there is one to do.
                if os.path.exists(marker):
                    os.remove(marker)
                process = start_extract(self.prefix, new_installer, TARGET, wait_for=self.prefix.windows_path(marker))
                self.assertTrue(process.wait_for_output(r"pid \d+", stream="stdout", timeout=60))
                open(marker, "w").close()
                time.sleep(rng.uniform(0, 0.15))
                process.kill()
                second_kills += 1
                second_in_commit += committing
                after_kill(f"run {run}, second kill")

            result = run_extract(self.prefix, new_installer, TARGET)
            self.assertEqual(result.code, 0, f"run {run} after a kill in state {kind}: {result}")
            self.assertEqual(temp_names(self.target), [], f"run {run}")
            self.assertEqual(read_tree(self.target), new_state, f"run {run} after a kill in state {kind}")
        print(f"crash test: {len(mine)} kills; state right after the kill: old {counts['old']}, new {counts['new']}, "
              f"mixed {counts['mixed']}; inside a commit (journal there) {in_commit}; "
              f"with temporary files left {with_temp_files}; second kills {second_kills} "
              f"({second_in_commit} of them after a kill inside a commit); failing runs on a held file {failing_runs} "
              f"({failing_in_commit} of them after a kill inside a commit); "
              f"uninterrupted extraction {work_seconds:.2f} s, its commit from {commit_seconds:.2f} s", file=sys.stderr)
        self.assertGreater(in_commit, 0, f"no kill landed inside a commit (seed {seed})")
        self.assertEqual(self.block_files(), [], "temporary-file blocks of killed processes are gone")


if __name__ == "__main__":
    winetest.main()
