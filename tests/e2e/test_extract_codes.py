"""Every result code of an extraction, from a real installer under Wine, and
what the target directory holds afterwards: nothing written for a bad
payload, everything rolled back when a file cannot be written or moved."""
import os
import random
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
from extract_support import (  # noqa: E402
    archive_digest, archive_of, delta_archive, delta_installer, digest, full_archive, full_installer, installer_with_body,
    payload_body, pseudo_code, read_tree, read_varint, run_extract, split_delta, start_extract, start_holder,
    stored_body, temp_names, varint, write_tree)
import trees  # noqa: E402
import wineprefix  # noqa: E402
from result_codes import R  # noqa: E402

TARGET = r"C:\t\app"

RNG = random.Random(20240601)
V1 = {"client.exe": pseudo_code(RNG, 60000), "lib/core.dll": pseudo_code(RNG, 40000),
      "data/skin.dat": pseudo_code(RNG, 9000), "data/old-only.dat": b"gone in v2"}
V2 = {"client.exe": V1["client.exe"][:50000] + pseudo_code(RNG, 12000), "lib/core.dll": V1["lib/core.dll"],
      "data/skin.dat": pseudo_code(RNG, 9500), "lib/new.dll": pseudo_code(RNG, 7000)}


class ExtractionCase(winetest.WineTestCase):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="qn-extract-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])
        self.target = self.prefix.unix_path(TARGET)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def tree_dir(self, name, files):
        root = self.path(name)
        write_tree(root, files)
        return root

    def install(self, files):
        write_tree(self.target, files)

    def extract(self, installer, timeout=300):
        return run_extract(self.prefix, installer, TARGET, timeout)

    def rewrapped(self, name, archive, filter_value=0):
        """An installer of the archive in a stored body."""
        return installer_with_body(stored_body(archive, filter_value), self.path(name))


class BadPayloads(ExtractionCase):
    """Codes 1 to 9: each payload is refused before anything is written."""

    def payloads(self):
        v1 = full_installer(self.tree_dir("v1", V1), self.path("v1.exe"))
        delta = delta_installer(self.path("v1"), self.tree_dir("v2", V2), self.path("delta.exe"))
        body = payload_body(v1)
        self.assertNotEqual(read_varint(body, 20)[0], 0, "the full installer must be LZMA-compressed")
        flipped = bytearray(body)
        flipped[30] ^= 0x40
        rest = body[20:-200]  # LZMA stream cut short, digest made to fit
        d_digest, d_list, d_patch = split_delta(archive_of(delta))
        sequence = b"".join(varint(len(n)) + n + varint(5) + b"12345" for n in [b"a.txt"])
        return [
            ("body shorter than its digest", installer_with_body(b"x" * 19, self.path("1.exe")), 1),
            ("archive header truncated", self.rewrapped("1b.exe", varint(0x201) + b"\0" * 10), 1),
            ("digest mismatch", installer_with_body(bytes(flipped), self.path("2.exe")), 2),
            ("LZMA stream truncated", installer_with_body(digest(rest) + rest, self.path("3.exe")), 3),
            ("filter 2", self.rewrapped("4.exe", full_archive([(b"a.txt", b"a")]), filter_value=2), 4),
            ("archive type 0x301", self.rewrapped("4b.exe", varint(0x301) + digest(sequence) + sequence), 4),
            ("delta patch with a wrong tag",
             self.rewrapped("5.exe", delta_archive(d_digest, d_list, b"GBSDIF43" + d_patch[8:])), 5),
            ("delta patch yielding other bytes",
             self.rewrapped("6.exe", delta_archive(d_digest, d_list, d_patch[:-1] + bytes([d_patch[-1] ^ 1]))), 6),
            ("old-file list truncated",
             self.rewrapped("7.exe", delta_archive(d_digest, d_list[:-3], d_patch)), 7),
            ("entry data cut short", self.rewrapped("8.exe", full_archive([(b"a.txt", b"a")])[:-1] + b""), 8),
        ]

    def test_codes_1_to_8_write_nothing(self):
        for what, installer, code in self.payloads():
            with self.subTest(what):
                subprocess.run(["rm", "-rf", self.target])
                self.install(V1)
                before = read_tree(self.target)
                result = self.extract(installer)
                self.assertEqual(result.code, code, result)
                self.assertEqual(read_tree(self.target), before)

    def test_bad_payloads_do_not_even_make_the_target(self):
        installer = installer_with_body(b"x" * 19, self.path("1.exe"))
        self.assertEqual(self.extract(installer).code, R.kResultPayloadTruncated)
        bad_entry = self.rewrapped("8.exe", full_archive([(b"ok.txt", b"1"), (b"a.txt", b"a")])[:-1])
        self.assertEqual(self.extract(bad_entry).code, R.kResultArchiveEntry)
        self.assertFalse(os.path.exists(self.target))

    def test_code_9_for_a_changed_installed_file(self):
        delta = delta_installer(self.tree_dir("v1", V1), self.tree_dir("v2", V2), self.path("delta.exe"))
        changed = dict(V1)
        changed["lib/core.dll"] = V1["lib/core.dll"][:-1] + b"?"
        for what, files in [("changed", changed), ("missing", {k: v for k, v in V1.items() if k != "client.exe"}),
                            ("longer", dict(V1, **{"data/skin.dat": V1["data/skin.dat"] + b"!"}))]:
            with self.subTest(what):
                subprocess.run(["rm", "-rf", self.target])
                self.install(files)
                result = self.extract(delta)
                self.assertEqual(result.code, R.kResultNoPreviousVersion, result)
                self.assertEqual(read_tree(self.target), files)


class WriteFailures(ExtractionCase):
    """Codes 10, 12, 13 and 14: the entry that cannot be written stops the
    run and every earlier entry is taken back."""

    INSTALLED = {"a.txt": b"old a", "sub/b.txt": b"old b", "x.txt": b"a file, not a directory"}

    def run_with_last_entry(self, last_name, last_data=b"last"):
        items = [(b"a.txt", b"new a"), (b"new/deep/c.txt", b"new c"), (b"sub/b.txt", b"new b"),
                 (last_name, last_data)]
        installer = self.rewrapped("w.exe", full_archive(items))
        self.install(self.INSTALLED)
        return installer

    def assertRolledBack(self):
        self.assertEqual(read_tree(self.target), self.INSTALLED)
        self.assertFalse(os.path.exists(os.path.join(self.target, "new")), "directories made for new files go")

    def test_code_10_for_a_path_too_long_for_260_units(self):
        name = "n" * (260 - len(TARGET) - 1)  # with the target and its separator: 260 units, no room for the NUL
        installer = self.run_with_last_entry(name.encode())
        result = self.extract(installer)
        self.assertEqual(result.code, R.kResultPathConversion, result)
        self.assertRolledBack()

    def test_code_13_when_the_file_cannot_be_created(self):
        installer = self.run_with_last_entry(b"x.txt/y.txt")
        result = self.extract(installer)
        self.assertEqual(result.code, R.kResultCreateFailed, result)
        self.assertRolledBack()

    def test_code_12_when_the_disk_takes_fewer_bytes(self):
        # A file size limit on the process makes the write fall short, as a
        # full disk would. The wineserver runs before, without the limit.
        installer = self.run_with_last_entry(b"big.bin", pseudo_code(random.Random(5), 2 << 20))
        subprocess.run([wineprefix.server(), "-p"], env=self.prefix.env(), timeout=60)
        limit = 1 << 20

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        with open(self.path("12.err"), "wb") as err:
            run = subprocess.run([wineprefix.loader(), trees.win_tool("extract_tool"), self.prefix.windows_path(installer),
                                  TARGET], env=self.prefix.env(), preexec_fn=limited, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err, timeout=300)
        with open(self.path("12.err"), "rb") as err:
            self.assertEqual(run.returncode, R.kResultWriteFailed, err.read().decode(errors="replace")[-2000:])
        self.assertRolledBack()
        self.assertFalse(os.path.exists(os.path.join(self.target, "big.bin")), "the partial file is deleted")

    def test_a_file_held_open_at_the_process_ids_temporary_name_is_passed_by(self):
        # Another process holds a file open without sharing at the name the
        # new a.txt would take if the names carried the process id alone.
        # The temporary files are made new under names with random bits: the
        # held file is neither opened nor changed, and the run goes on.
        installer = self.run_with_last_entry(b"z.txt")
        go = self.path("go")
        process = start_extract(self.prefix, installer, TARGET, wait_for=self.prefix.windows_path(go))
        pid = int(process.wait_for_output(r"pid (\d+)", stream="stdout").group(1))
        held = f"~TMP_{pid}_0~"
        holder = start_holder(self.prefix, [rf"{TARGET}\{held}"], create=True)
        open(go, "w").close()
        self.assertEqual(process.wait(120), R.kResultSuccess, process.stderr)
        holder.kill()
        with open(os.path.join(self.target, held), "rb") as f:
            self.assertEqual(f.read(), b"", "the held file was written")


class LockedFiles(ExtractionCase):
    """Code 18: moves that still fail after six passes."""

    # An earlier install, its identity included: its stale file is swept.
    OLD = {"a.txt": b"old a", "b.txt": b"old b", "c.txt": b"old c", "data/stale.dat": b"stale",
           "inst_ver.dat": b"v" * 20}
    NEW = {"a.txt": b"new a", "b.txt": b"new b", "c.txt": b"new c"}

    def test_a_file_locked_through_every_pass_gives_18_and_nothing_changes(self):
        installer = full_installer(self.tree_dir("new", self.NEW), self.path("new.exe"))
        self.install(self.OLD)
        holder = start_holder(self.prefix, [TARGET + r"\c.txt"])
        start = time.monotonic()
        process = start_extract(self.prefix, installer, TARGET)
        pid = int(process.wait_for_output(r"pid (\d+)", stream="stdout").group(1))
        # While the commit waits for c.txt: the journal names the commit, a
        # and b are swapped with their old content at the odd names, c's new
        # content and the new version file wait at their even names, and the
        # stale file is not moved aside yet (it comes after them).
        # The names' first number is the process id with random bits mixed
        # in: it is read from the names themselves.
        def expected(tag):
            contents = {f"~TMP_{tag}_1~": b"old a", f"~TMP_{tag}_3~": b"old b", f"~TMP_{tag}_4~": b"new c"}
            return contents, sorted(list(contents) + [f"~TMP_{tag}_6~", "~TMP_journal~"])

        seen, tag = None, None
        while process.poll() is None and not (seen and tag and sorted(seen) == expected(tag)[1] and
                                              all(seen[n] == data for n, data in expected(tag)[0].items())):
            seen = {}
            for name in temp_names(self.target):
                try:
                    with open(os.path.join(self.target, name), "rb") as f:
                        seen[name] = f.read()
                except OSError:  # moved meanwhile
                    pass
            tags = {m.group(1) for m in (re.fullmatch(r"~TMP_(\d+)_\d+~", n) for n in seen) if m}
            tag = tags.pop() if len(tags) == 1 else None
            time.sleep(0.05)
        self.assertIsNotNone(tag, sorted(seen))
        contents, names = expected(tag)
        self.assertEqual(sorted(seen), names)
        for name, data in contents.items():
            self.assertEqual(seen[name], data, name)
        self.assertEqual(len(seen[f"~TMP_{tag}_6~"]), 20, "the new version file holds the archive's identity")
        self.assertEqual(process.wait(120), R.kResultFilesInUse, process.stderr)
        self.assertGreater(time.monotonic() - start, 6.2, "six passes with 0.1 + 0.2 ... 3.2 s of pauses")
        self.assertEqual(read_tree(self.target), self.OLD)
        self.assertEqual(temp_names(self.target), [])

        holder.kill()
        result = self.extract(installer)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(read_tree(self.target), dict(self.NEW, **{"inst_ver.dat": archive_digest(installer)}))

    def test_a_held_stale_file_under_data_rolls_everything_back(self):
        installer = full_installer(self.tree_dir("new", self.NEW), self.path("new.exe"))
        self.install(self.OLD)
        holder = start_holder(self.prefix, [TARGET + r"\data\stale.dat"])
        result = self.extract(installer)
        self.assertEqual(result.code, R.kResultFilesInUse, result)
        holder.kill()
        self.assertEqual(read_tree(self.target), self.OLD)


if __name__ == "__main__":
    winetest.main()
