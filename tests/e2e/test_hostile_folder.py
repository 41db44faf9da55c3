"""The install folder as hostile ground: what a user, an antivirus or an
attacker may have left in it between runs (links out of it, forged
journals, files of the user's) must never make a run act outside the
folder or lose a file it did not write. Each case runs a real installer as
a user would and checks that a sentinel tree outside the folder is exactly
as it was and that the user's files inside are still there, and ends with
the result code the case expects.

Journals are forged in the format the transaction writes: "QnTxnJn1", the
process id, the entries (kind, temporary index, name), the directories the
commit creates, and the SHA-1 of everything before it.
"""
import hashlib
import os
import re
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
from extract_support import digest, start_holder, varint  # noqa: E402
from install_support import CAPTION, IDCANCEL, IDOK, InstallCase, sample_files  # noqa: E402
from result_codes import R  # noqa: E402

JOURNAL = "~TMP_journal~"
FORGED_PID = 4242
SWAP, SWEPT = 1, 2  # journal entry kinds
OUTSIDE = "C:\\outside"
CLIENT_ENV = {"QN_CLIENT_MODE": "exit"}
# The process ids a new wineserver hands out before it takes one again.
WINE_IDS = range(32, 32 + 4 * 512, 4)
# Seconds on a 2-core machine: ctest starts the longest tests first.
CTEST_COST = 150


def journal(entries=(), directories=(), pid=FORGED_PID):
    """entries: (kind, index, name) with "/" in names."""
    body = b"QnTxnJn1" + varint(pid) + varint(len(entries))
    for kind, index, name in entries:
        encoded = name.encode()
        body += bytes([kind]) + varint(index) + varint(len(encoded)) + encoded
    body += varint(len(directories))
    for name in directories:
        encoded = name.encode()
        body += varint(len(encoded)) + encoded
    return body + digest(body)


def journal2(entries=(), directories=(), pid=FORGED_PID):
    """The second format: entries (kind, index, name) for swept files and
    (kind, index, name, old existed, new content) for swaps."""
    body = b"QnTxnJn2" + varint(pid) + varint(len(entries))
    for kind, index, name, *swap in entries:
        encoded = name.encode()
        body += bytes([kind]) + varint(index) + varint(len(encoded)) + encoded
        if kind == SWAP:
            existed, content = swap
            body += bytes([1 if existed else 0]) + varint(len(content)) + digest(content)
    body += varint(len(directories))
    for name in directories:
        encoded = name.encode()
        body += varint(len(encoded)) + encoded
    return body + digest(body)


def kept_aside(folder):
    """{name: bytes} of the files a set-aside recovery kept in the folder."""
    kept = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if name.startswith("~journal_set_aside_") and os.path.isfile(path):
            with open(path, "rb") as f:
                kept[name] = f.read()
    return kept


def temp_name(index, pid=FORGED_PID):
    return f"~TMP_{pid}_{index}~"


def snapshot(root):
    """Every directory, file (by SHA-1) and link below root, and root itself;
    links are not followed."""
    state = {".": "dir" if os.path.isdir(root) else "missing"}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                state[rel] = "link " + os.readlink(path)
            elif os.path.isdir(path):
                state[rel] = "dir"
            else:
                st = os.stat(path)
                with open(path, "rb") as f:
                    state[rel] = (hashlib.sha1(f.read()).hexdigest(), st.st_ino)
    return state


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def client_v2():
    return sample_files("v2", {"README.txt": b"QuarnelBeta sample client, version 2\r\n",
                               "data/skin.dat": bytes(range(255, -1, -1)) * 64})


class HostileFolder(InstallCase):
    """The per-user install of version 1 with files of the user's in it, and
    a sentinel tree outside that no run may change."""

    def setUp(self):
        super().setUp()
        m = self.machine
        self.folder = m.per_user_dir
        self.outside = m.unix(OUTSIDE)
        self.outside_before = None
        self.make_sentinel()

    def make_sentinel(self):
        shutil.rmtree(self.outside, ignore_errors=True)
        write(os.path.join(self.outside, "victim.txt"), b"the user's file outside")
        write(os.path.join(self.outside, "lib", "m000.dll"), b"an outside library")
        write(os.path.join(self.outside, "precious.ini"), b"[settings]\nkeep=1\n")
        write(os.path.join(self.outside, "readme-target.txt"), b"what a link in the folder points to")
        os.makedirs(os.path.join(self.outside, "sub"))

    def install_v1(self, files=None):
        setup = self.installer(files)
        r = self.prefix.run(setup, "/silent", asuser=True, env=CLIENT_ENV)
        self.assertEqual(r.code, 0, r)
        # The client the install started may outlive the installer: a case
        # that holds or replaces its executable starts once it is gone.
        self.assertTrue(self.machine.wait_client_log(self.folder, timeout=120), "the install started no client")
        self.prefix.wait_gone("QuarnelBeta.exe")
        self.dir = self.machine.unix(self.folder)
        # Files of the user's beside the client.
        self.user_files = {"notes.txt": b"the user's notes", "photos/cat.jpg": b"a photo of a cat"}
        for name, data in self.user_files.items():
            write(os.path.join(self.dir, *name.split("/")), data)

    def seal(self):
        """Takes the sentinel's state: from here on nothing outside may change."""
        self.outside_before = snapshot(self.outside)

    def run_v2(self, *args, timeout=180):
        return self.finish(self.prefix.start(self.installer(client_v2()), "/silent", *args, asuser=True,
                                             env=CLIENT_ENV), timeout)

    def finish(self, process, timeout=180):
        """The exit code; a message box that waits for an answer is pressed."""
        deadline = time.monotonic() + timeout
        next_look = time.monotonic() + 20
        while process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
            if time.monotonic() >= next_look:
                next_look += 10
                for box in self.ui.windows():
                    if box.caption == CAPTION and box.cls == "#32770":
                        # Cancel where the box offers it (a retry question), else OK.
                        buttons = [b for b, _ in self.ui.message_box(CAPTION).buttons]
                        self.ui.press(box.hwnd, IDCANCEL if IDCANCEL in buttons else IDOK)
        return process.wait(5)

    def assert_safe(self, what):
        if self.outside_before is not None:
            self.assertEqual(snapshot(self.outside), self.outside_before, f"{what}: something outside changed")
        for name, data in getattr(self, "user_files", {}).items():
            path = os.path.join(self.dir, *name.split("/"))
            self.assertTrue(os.path.isfile(path), f"{what}: the user's {name} is gone")
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, f"{what}: the user's {name} changed")

    def forge(self, data, temps=None):
        with open(os.path.join(self.dir, JOURNAL), "wb") as f:
            f.write(data)
        for name, content in (temps or {}).items():
            write(os.path.join(self.dir, name), content)


class Links(HostileFolder):
    def test_recovery_through_a_directory_link(self):
        # "lnk" leads outside; the forged journal names files through it.
        cases = [
            ("delete", journal([(SWAP, 0, "lnk/victim.txt")]), {}),
            ("overwrite with a planted temporary file", journal([(SWAP, 0, "lnk/victim.txt")]),
             {temp_name(1): b"planted content"}),
            ("create through a stale entry", journal([(SWEPT, 0, "lnk/evil.dll")]), {temp_name(1): b"MZ evil"}),
            ("remove a directory", journal(directories=["lnk/sub"]), {}),
        ]
        self.install_v1()
        for what, data, temps in cases:
            with self.subTest(what):
                self.make_sentinel()
                self.seal()
                for name in os.listdir(self.dir):
                    if name.upper().startswith("~TMP"):
                        os.remove(os.path.join(self.dir, name))
                link = os.path.join(self.dir, "lnk")
                if not os.path.islink(link):
                    os.symlink(self.outside, link)
                self.forge(data, temps)
                code = self.run_v2()
                self.assert_safe(f"{what} (exit {code})")
                # The journal is set aside, the run goes on and says so.
                self.assertEqual(code, R.kResultJournalSetAside, what)

    def test_a_directory_swapped_for_a_link_during_the_commit(self):
        # Version 2 rewrites 120 libraries; when its first temporary file
        # appears, "lib" becomes a link to a folder outside.
        old = sample_files(changes={f"lib/m{i:03d}.dll": b"old library %d" % i * 500 for i in range(120)})
        self.install_v1(old)
        new = client_v2()
        new.update({f"lib/m{i:03d}.dll": b"new library %d" % i * 500 for i in range(120)})
        setup = self.installer(new)
        os.makedirs(os.path.join(self.outside, "lib2"))
        self.seal()
        outside_lib = os.path.join(self.outside, "lib2")
        swapped = threading.Event()

        def watch():
            lib = os.path.join(self.dir, "lib")
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                if any(n.upper().startswith("~TMP_") and n != JOURNAL for n in os.listdir(self.dir)):
                    os.rename(lib, os.path.join(self.dir, "lib.kept"))
                    os.symlink(outside_lib, lib)
                    swapped.set()
                    return
                time.sleep(0.0005)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        code = self.finish(self.prefix.start(setup, "/silent", asuser=True, env=CLIENT_ENV))
        watcher.join(5)
        self.assertTrue(swapped.is_set(), "the link was never swapped in")
        self.assertEqual(sorted(os.listdir(outside_lib)), [], "the commit wrote through the link")
        self.assert_safe(f"link swapped in (exit {code})")
        self.assertEqual(code, R.kResultArchiveEntry)

    def test_a_file_symlink_in_the_folder(self):
        # README.txt links to a file outside, at a path the archive writes.
        # Wine lists such a link as a plain file, and moving or deleting it
        # moves or deletes the file it points to: the run can neither set it
        # aside nor replace it safely, so it refuses the entry and leaves the
        # link, the file outside and the user's files as they were.
        self.install_v1()
        readme = os.path.join(self.dir, "README.txt")
        target = os.path.join(self.outside, "readme-target.txt")
        os.remove(readme)
        os.symlink(target, readme)
        self.seal()
        code = self.run_v2()
        self.assert_safe(f"file symlink (exit {code})")
        self.assertEqual(code, R.kResultArchiveEntry)
        self.assertEqual(os.readlink(readme), target)

    def test_a_link_at_the_redirect_marker(self):
        # The elevated machine-wide install writes an empty marker; a link of
        # that name planted by a user must not carry the write outside.
        m = self.machine
        firewall_env, _ = m.use_fake_firewall()
        folder = m.unix(m.program_files_dir)
        precious = os.path.join(self.outside, "precious.ini")
        setup = self.installer()
        for kind in ("hard link", "symbolic link"):
            with self.subTest(kind):
                marker = os.path.join(folder, "QuarnelBeta.exe.redir")
                os.makedirs(folder, exist_ok=True)
                if os.path.lexists(marker):
                    os.remove(marker)
                (os.link if kind == "hard link" else os.symlink)(precious, marker)
                self.seal()
                r = self.prefix.run(setup, "/silent", "/program_files", env=dict(firewall_env, **CLIENT_ENV))
                self.assert_safe(f"{kind} (exit {r.code})")
                self.assertEqual(r.code, R.kResultSuccess, r)
                self.assertFalse(os.path.islink(marker))
                self.assertEqual(os.path.getsize(marker), 0)


class GuessedNames(HostileFolder):
    def highest_process_id(self):
        """The highest Windows process id of the prefix's running programs."""
        r = self.prefix.wine(["wmic.exe", "process", "get", "ProcessId"])
        self.assertEqual(r.code, 0, r)
        ids = [int(n) for n in re.findall(r"\d+", r.stdout.replace("\0", ""))]
        self.assertTrue(ids, r)
        return max(ids)

    def test_file_links_at_guessed_temporary_names(self):
        # Before a run, file links wait at the temporary names a run with
        # any process id that Wine hands out here would use: its new
        # contents, the old files it moves aside, its journal and the names
        # beside a marker it writes. Each test has a wineserver of its own,
        # which numbers processes and threads from 32 up in steps of 4 and
        # takes no number again before it has handed out 512 (WINE_IDS);
        # a process started after the run shows that the run's id was among
        # them. Each leads to a file outside; a run that wrote through one,
        # or moved one and deleted what it led to, would change the outside.
        # A normal user's update of the per-user install, and an elevated
        # update of the machine-wide one.
        m = self.machine
        firewall_env, _ = m.use_fake_firewall()
        targets = ["victim.txt", "precious.ini", os.path.join("lib", "m000.dll"), "readme-target.txt"]
        tails = [str(n) for n in range(12)] + ["journal", "w", "w0", "w1"]
        cases = [
            ("normal user", m.per_user_dir, [], True, CLIENT_ENV),
            ("elevated", m.program_files_dir, ["/program_files"], False, dict(firewall_env, **CLIENT_ENV)),
        ]
        for who, folder, args, asuser, env in cases:
            with self.subTest(who):
                r = self.prefix.run(self.installer(), "/silent", *args, asuser=asuser, env=env)
                self.assertEqual(r.code, R.kResultSuccess, r)
                self.dir = m.unix(folder)
                self.make_sentinel()
                planted = 0
                for pid in WINE_IDS:
                    for i, tail in enumerate(tails):
                        os.symlink(os.path.join(self.outside, targets[i % len(targets)]),
                                   os.path.join(self.dir, f"~TMP_{pid}_{tail}~"))
                        planted += 1
                self.seal()
                setup = self.installer(client_v2())
                code = self.finish(self.prefix.start(setup, "/silent", *args, asuser=asuser, env=env), timeout=900)
                self.assertLess(self.highest_process_id(), WINE_IDS[-1], "the run's id may not have been planted")
                self.assert_safe(f"{who}: {planted} file links at guessed names (exit {code})")
                self.assertEqual(code, R.kResultSuccess, who)
                with open(os.path.join(self.dir, "README.txt"), "rb") as f:
                    self.assertEqual(f.read(), client_v2()["README.txt"], who)


class ForgedJournals(HostileFolder):
    def test_a_missing_temporary_file_never_costs_an_old_file(self):
        # A commit was stopped before it moved anything, and the new
        # "res/sounds.bin" (its temporary file) was quarantined: the old one
        # must stay. The client is held, so the run fails after recovery.
        old = sample_files(changes={"res/sounds.bin": b"old sounds" * 1000})
        self.install_v1(old)
        self.user_files["res/sounds.bin"] = old["res/sounds.bin"]
        self.forge(journal([(SWAP, 0, "res/sounds.bin"), (SWAP, 2, "QuarnelBeta.exe")]),
                   {temp_name(2): b"MZ new client"})
        self.seal()
        holder = start_holder(self.prefix, [self.folder + "\\QuarnelBeta.exe"])
        try:
            code = self.run_v2()
        finally:
            holder.kill()
        self.assert_safe(f"quarantined temporary file (exit {code})")
        self.assertEqual(code, R.kResultFilesInUse)

    def test_a_journal_naming_the_users_files(self):
        # Nothing of the transaction is there: recovery may not take the
        # user's file nor rename the user's folder. A first-format journal
        # cannot say whose files it names, so it is set aside and the run
        # says so.
        self.install_v1()
        self.forge(journal([(SWAP, 0, "notes.txt"), (SWAP, 2, "photos")]))
        self.seal()
        code = self.run_v2()
        self.assert_safe(f"journal naming the user's files (exit {code})")
        self.assertEqual(code, R.kResultJournalSetAside)
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "photos")))

    def test_a_journal_that_cannot_be_applied_is_set_aside_and_never_blocks(self):
        # An old README.txt waits aside while its place holds neither it nor
        # the new content the journal names (the client changed the file
        # after a killed commit). The run sets the journal aside with the
        # old file kept, installs, and says so; later runs end 0.
        self.install_v1()
        old_readme = sample_files()["README.txt"]
        self.forge(journal2([(SWAP, 0, "README.txt", True, b"the new content the commit brought")]),
                   {temp_name(1): old_readme})
        write(os.path.join(self.dir, "README.txt"), b"written by the client since")
        self.seal()
        codes = [self.run_v2() for _ in range(3)]
        self.assert_safe(f"conflicting journal (exits {codes})")
        self.assertEqual(codes, [R.kResultJournalSetAside, R.kResultSuccess, R.kResultSuccess])
        self.assertIn(old_readme, kept_aside(self.dir).values(), "the old file's bytes are kept in the folder")
        self.assertFalse(os.path.exists(os.path.join(self.dir, JOURNAL)))
        with open(os.path.join(self.dir, "README.txt"), "rb") as f:
            self.assertEqual(f.read(), client_v2()["README.txt"])

    def test_a_first_format_journal_over_a_users_file(self):
        # A first-format journal cannot say what its new content is: with a
        # file planted at the old file's temporary name it must not take
        # the user's file for new content and put the planted one in its place.
        self.install_v1()
        self.user_files["thesis.txt"] = b"the user's thesis"
        write(os.path.join(self.dir, "thesis.txt"), self.user_files["thesis.txt"])
        self.forge(journal([(SWAP, 0, "thesis.txt")]), {temp_name(1): b"planted"})
        self.seal()
        code = self.run_v2()
        self.assert_safe(f"first-format journal over the user's file (exit {code})")
        self.assertEqual(code, R.kResultJournalSetAside)
        self.assertIn(b"planted", kept_aside(self.dir).values())
        self.assertEqual(self.run_v2(), R.kResultSuccess)

    def test_journals_that_must_not_block_the_installer(self):
        cases = [
            ("a directory", None),
            ("2 GiB", 2 << 30),
            ("4 GiB and more", (4 << 30) + 4096),
            ("naming CONIN$", journal([(SWAP, 0, "CONIN$")])),
            ("naming CONOUT$", journal([(SWAP, 0, "CONOUT$")])),
        ]
        self.install_v1()
        self.seal()
        path = os.path.join(self.dir, JOURNAL)
        for what, content in cases:
            with self.subTest(what):
                if content is None:
                    os.makedirs(path)
                elif isinstance(content, int):
                    with open(path, "wb") as f:
                        f.truncate(content)  # sparse
                else:
                    self.forge(content)
                # Twice: the second run must not meet it again either.
                self.assertEqual(self.run_v2(), R.kResultSuccess, what)
                code = self.run_v2()
                self.assert_safe(f"{what} (exit {code})")
                self.assertEqual(code, R.kResultSuccess, what)
                if os.path.isdir(path):
                    shutil.rmtree(path)
                elif os.path.exists(path):
                    os.remove(path)

    def test_a_journal_of_60000_directories_ends_like_a_run_without_one(self):
        # How fast such a journal is read is the host unit tests' and the
        # benchmarks' to show; here the run must end as usual, leaving the
        # folder as it was, however loaded the machine. Both times are
        # printed for whoever looks.
        self.install_v1()
        self.seal()
        started = time.monotonic()
        self.assertEqual(self.run_v2(), R.kResultSuccess)
        normal = time.monotonic() - started
        self.forge(journal(directories=[f"d{i:05d}" for i in range(60000)]))
        started = time.monotonic()
        self.assertEqual(self.run_v2(), R.kResultSuccess)
        forged = time.monotonic() - started
        print(f"\nrun without a journal {normal:.2f} s, with 60,000 directories {forged:.2f} s", file=sys.stderr)
        self.assert_safe("60,000 directories")


class NoInstallThere(HostileFolder):
    def test_portable_beside_the_users_files(self):
        # Run from a folder of the user's: the client goes in, nothing of
        # the user's goes out.
        m = self.machine
        folder = f"C:\\users\\{self.prefix.user_name}\\Downloads\\portable"
        self.dir = m.unix(folder)
        self.user_files = {"data/thesis.docx": b"chapter one", "~tmp notes.txt": b"a note",
                           "data/locale/mine.pak": b"my own pack"}
        for name, data in self.user_files.items():
            write(os.path.join(self.dir, *name.split("/")), data)
        setup = self.installer(folder=folder)
        self.seal()
        code = self.finish(self.prefix.start(setup, "/silent", "/portable", asuser=True, env=CLIENT_ENV))
        self.assert_safe(f"portable (exit {code})")
        self.assertEqual(code, R.kResultSuccess)
        with open(os.path.join(self.dir, "QuarnelBeta.exe"), "rb") as f:
            self.assertEqual(f.read(), sample_files()["QuarnelBeta.exe"])

    def test_two_portable_runs_beside_the_users_files(self):
        # The first run leaves the client and "inst_ver.dat" beside the
        # user's files; the second must still remove only what an install
        # wrote: a data file the new version no longer has goes, the user's
        # data and "~tmp" files stay.
        m = self.machine
        folder = f"C:\\users\\{self.prefix.user_name}\\Downloads"
        self.dir = m.unix(folder)
        self.user_files = {"data/thesis/thesis.docx": b"chapter one", "data/tax-2023.pdf": b"%PDF taxes",
                           "~tmpNotes.txt": b"a note", "~TMP_4242_1~": b"the user's own odd name"}
        for name, data in self.user_files.items():
            write(os.path.join(self.dir, *name.split("/")), data)
        v1 = sample_files(changes={"data/retired.dat": b"only in version 1"})
        first = self.installer(v1, folder=folder)
        self.seal()
        codes = [self.finish(self.prefix.start(first, "/silent", "/portable", asuser=True, env=CLIENT_ENV))]
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "data", "retired.dat")))
        second = self.installer(client_v2(), name="QuarnelBetaSetup-2.exe", folder=folder)
        codes.append(self.finish(self.prefix.start(second, "/silent", "/portable", asuser=True, env=CLIENT_ENV)))
        self.assert_safe(f"two portable runs (exits {codes})")
        self.assertEqual(codes, [R.kResultSuccess, R.kResultSuccess])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "data", "retired.dat")),
                         "a file the first install wrote and the second no longer has")
        with open(os.path.join(self.dir, "data", "skin.dat"), "rb") as f:
            self.assertEqual(f.read(), client_v2()["data/skin.dat"])

    def test_update_of_a_folder_without_an_install(self):
        m = self.machine
        documents = f"C:\\users\\{self.prefix.user_name}\\Documents"
        self.dir = m.unix(documents)
        self.user_files = {"data/thesis.docx": b"chapter one", "letter.txt": b"dear"}
        for name, data in self.user_files.items():
            write(os.path.join(self.dir, *name.split("/")), data)
        before = snapshot(self.dir)
        setup = self.installer(client_v2())
        line = f'"{setup}" /update "{documents}\\QuarnelBeta.exe" 2'
        code = self.finish(self.prefix.start(setup, command_line=line, asuser=True, env=CLIENT_ENV))
        self.assertEqual(snapshot(self.dir), before, f"the folder was touched (exit {code})")
        self.assertEqual(code, R.kResultInvalidArguments)


if __name__ == "__main__":
    winetest.main()
