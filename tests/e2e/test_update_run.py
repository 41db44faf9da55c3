"""The update run as the client starts it: a real installer packed with qnpack
from the stand-in client (version 2), started under Wine with "update", the
path of an installed stand-in client (version 1) and a flags number. The
stand-in logs every command line it is started with to QuarnelBeta.log
beside itself, which shows how the installer restarted it."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import trees  # noqa: E402
import winetest  # noqa: E402
import winetrace  # noqa: E402
from extract_support import full_installer, installer_with_body, payload_body, read_tree, start_holder, write_tree  # noqa: E402
from window_support import wait_for  # noqa: E402
from result_codes import R, update_run_exit_code  # noqa: E402

# Seconds on a 2-core machine: ctest starts the longest tests first.
CTEST_COST = 100
OLD_DIR = r"C:\Program Files\QuarnelBeta"
OLD_EXE = OLD_DIR + r"\QuarnelBeta.exe"
INSTALLER_NAME = "QuarnelBetaUpdate.exe"
CAPTION = "Quarnel Installer"  # the progress window's and the dialogs'
WINDOW_CLASS = "QuarnelBetaInstaller"
CLIENT_CLASS = "QuarnelBetaMainWindow"
LOG = "QuarnelBeta.log"
IDOK, IDCANCEL, IDRETRY = 1, 2, 4
CLIENT_QUIT_CODE = 3  # the stand-in's exit code after the close request
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuarnelBeta"


def fixture_client(version):
    with open(trees.win_file(os.path.join("fixtures", version, "QuarnelBeta.exe")), "rb") as f:
        return f.read()


def old_files():
    return {"QuarnelBeta.exe": fixture_client("v1"), "Data/locale.pak": b"old data"}


def new_files():
    return {"QuarnelBeta.exe": fixture_client("v2"), "Data/locale.pak": b"new data"}


_built = {}


def built_installer(kind="good"):
    """The update installer of the version 2 client, packed once per module;
    "corrupt" is the same with one byte of its body changed."""
    if kind not in _built:
        work = tempfile.mkdtemp(prefix="qn-update-installers-")
        tree = os.path.join(work, "v2")
        write_tree(tree, new_files())
        good = full_installer(tree, os.path.join(work, "good.exe"))
        _built["good"] = good
        body = bytearray(payload_body(good))
        body[len(body) // 2] ^= 0x20  # the digest no longer fits: result 2
        _built["corrupt"] = installer_with_body(bytes(body), os.path.join(work, "corrupt.exe"))
        _built["work"] = work
    return _built[kind]


def tearDownModule():
    if "work" in _built:
        shutil.rmtree(_built["work"], ignore_errors=True)


class UpdateCase(winetest.WineTestCase):
    """A prefix with the version 1 client installed in OLD_DIR and the update
    installer in the user's Downloads folder."""

    def setUp(self):
        super().setUp()
        self.frozen = []
        # Registered after the prefix's own clean-up, so it runs before it:
        # an immutable folder could not be removed.
        self.addCleanup(self.thaw)
        self.old_dir = self.prefix.unix_path(OLD_DIR)
        write_tree(self.old_dir, old_files())
        # The log exists from the start, so that a client started in a
        # read-only folder can still append to it.
        open(os.path.join(self.old_dir, LOG), "wb").close()
        self.installer = self.prefix.put_installer(INSTALLER_NAME, built_installer())
        self.standard_windows = rf"C:\users\{self.prefix.user_name}\AppData\Roaming\QuarnelBeta"
        self.standard_dir = self.prefix.unix_path(self.standard_windows)

    # --- the machine

    def freeze(self, path):
        """Makes a folder unwritable for everyone, root and Wine included."""
        subprocess.run(["chattr", "+i", path], check=True)
        self.frozen.append(path)

    def thaw(self):
        while self.frozen:
            subprocess.run(["chattr", "-i", self.frozen.pop()], check=False)

    def start_client(self, mode="quit"):
        """The installed version 1 client, running with its window."""
        client = self.prefix.start(OLD_EXE, env={"QN_CLIENT_MODE": mode})
        self.ui.wait(cls=CLIENT_CLASS, hidden=True, timeout=60)
        return client

    def hold_mutex(self, name):
        holder = self.prefix.start(self.prefix.tool("probe"), "mutex", name)
        self.assertTrue(holder.wait_for_output(r"held", timeout=60, stream="stdout"), holder.stderr)
        return holder

    # --- the update run

    def start_update(self, flags=None, target=OLD_EXE, before="", asuser=False, env=None, winedebug=None,
                     installer=None):
        """Starts the installer as the client would: options before /update
        (forwarded), the target path and the flags, on one exact command line."""
        line = f'"{installer or self.installer}"{before} /update "{target}"'
        if flags is not None:
            line += f" {flags}"
        return self.prefix.start(installer or self.installer, command_line=line, asuser=asuser, env=env,
                                 winedebug=winedebug)

    def run_update(self, flags=None, timeout=120, **options):
        return self.start_update(flags, **options).wait(timeout)

    def run_update_traced(self, flags=None, timeout=120):
        """Runs the update with its process starts traced: the exit code and
        the clients it started, known once it has ended."""
        run = self.start_update(flags, winedebug="+process")
        code = run.wait(timeout)
        return code, winetrace.started(run.stderr, "QuarnelBeta.exe")

    # --- what happened

    def client_files(self, path):
        """The tree without the client's log and the installed-version record."""
        return {k: v for k, v in read_tree(path).items() if k not in (LOG, "inst_ver.dat")}

    def log_lines(self, folder):
        path = os.path.join(folder, LOG)
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f]

    def wait_log(self, folder, count, timeout=30.0):
        """The log once it has count lines (asserts that it gets them)."""
        lines = wait_for(lambda: len(self.log_lines(folder)) >= count and self.log_lines(folder), timeout)
        self.assertTrue(lines, f"the client in {folder} never logged {count} line(s): {self.log_lines(folder)}")
        return lines

    def installer_windows(self):
        return [w for w in self.ui.windows() if w.cls == WINDOW_CLASS]

    def assert_old_install_untouched(self):
        self.assertEqual(self.client_files(self.old_dir), old_files())
        self.assertFalse(os.path.exists(os.path.join(self.old_dir, "QuarnelBeta.exe.redir")))


class InPlace(UpdateCase):
    def test_flags_0_window_then_client_restarted_with_updatecomplete(self):
        # The client answers the close request but stays: it is terminated
        # after 5 s, which keeps the progress window up long enough to see.
        client = self.start_client("stay")
        run = self.start_update(0, before=' /mu work /installer_name Setup.exe')
        self.ui.wait(caption=CAPTION, cls=WINDOW_CLASS, timeout=60)
        self.assertEqual(run.wait(120), 0)
        self.assertEqual(client.wait(30), 0)  # terminated
        self.assertEqual(self.client_files(self.old_dir), new_files())
        lines = self.wait_log(self.old_dir, 2)
        self.assertEqual(lines[1], 'QuarnelBeta.exe "/mu" "work" /UPDATECOMPLETE "/installer_name" "Setup.exe"')
        self.assertEqual(self.prefix.reg_value(UNINSTALL_KEY, "InstallLocation"), OLD_DIR)
        self.assertFalse(os.path.exists(self.standard_dir + "-work"))

    def test_flags_2_one_attempt_without_restart_or_question(self):
        client = self.start_client()
        code, clients = self.run_update_traced(2)
        self.assertEqual(code, 0)
        self.assertEqual(client.wait(30), CLIENT_QUIT_CODE)  # asked to quit, and it did
        self.assertEqual(self.client_files(self.old_dir), new_files())
        self.assertEqual(clients, [])  # not restarted

        # A failed attempt is the exit code at once: no dialog waits for an answer.
        self.prefix.put_installer(INSTALLER_NAME, built_installer("corrupt"))
        self.assertEqual(self.run_update(2), R.kResultPayloadDigest)
        self.assertEqual(self.installer_windows(), [])

    def test_flags_3_failure_starts_the_client_with_update_err_and_the_code(self):
        self.prefix.put_installer(INSTALLER_NAME, built_installer("corrupt"))
        self.assertEqual(self.run_update(3, before=" -portable"), R.kResultPayloadDigest)
        self.assert_old_install_untouched()
        lines = self.wait_log(self.old_dir, 1)
        self.assertEqual(lines, ['QuarnelBeta.exe "-portable" /UPDATE_ERR 2'])

    def test_flags_1_failure_asks_then_reports_to_the_client(self):
        self.prefix.put_installer(INSTALLER_NAME, built_installer("corrupt"))
        run = self.start_update(1)
        box = self.ui.message_box(CAPTION, timeout=60)
        self.assertIn("The installer is corrupt.", box.text)
        self.assertIn("(Error code: 2)", box.text)
        self.assertEqual([b for b, _ in box.buttons], [IDOK])  # a damaged installer offers no retry
        self.ui.press(box.hwnd, IDOK)
        self.assertEqual(run.wait(60), R.kResultPayloadDigest)
        self.assertEqual(self.wait_log(self.old_dir, 1), ["QuarnelBeta.exe /UPDATE_ERR 2"])

    def test_flags_8_by_hand_writes_marker_and_files_without_waiting_on_mutexes(self):
        # The parent of a real copy holds this mutex: the copy must not wait for it.
        holder = self.hold_mutex("QuarnelBeta Update Started Mutex")
        self.assertEqual(self.run_update(8, timeout=60), R.kResultUpdateBase)
        self.assertEqual(self.client_files(self.old_dir),
                         dict(new_files(), **{"QuarnelBeta.exe.redir": b""}))
        self.assertFalse(os.path.exists(self.standard_dir))
        holder.kill()

    def test_flags_8_by_hand_leaves_the_running_client_alone_and_gives_1014(self):
        # The copy closes no client: the running one keeps its executable in
        # use, and the exclusive open is retried for about 12 s.
        client = self.start_client()
        run = self.start_update(8)
        started = time.monotonic()
        time.sleep(3)
        self.assertIsNone(run.poll())
        self.assertEqual(self.installer_windows(), [])
        self.assertEqual(run.wait(60), update_run_exit_code(R.kResultFileInUse))
        self.assertGreater(time.monotonic() - started, 10)
        self.assertIsNone(client.poll())
        self.assert_old_install_untouched()

    def test_flags_2_on_a_client_held_by_another_program_gives_14(self):
        holder = start_holder(self.prefix, [OLD_EXE])
        self.assertEqual(self.run_update(2), R.kResultFileInUse)
        holder.kill()
        self.assert_old_install_untouched()

    def test_flags_16_read_only_target_is_not_relocated(self):
        self.freeze(self.old_dir)
        run = self.start_update(16)
        box = self.ui.message_box(CAPTION, timeout=60)
        self.assertIn("(Error code: 13)", box.text)
        self.assertIn((IDRETRY, "&Retry"), box.buttons)
        self.ui.press(box.hwnd, IDCANCEL)
        self.assertEqual(run.wait(60), R.kResultCreateFailed)
        self.thaw()
        self.assert_old_install_untouched()
        self.assertFalse(os.path.exists(self.standard_dir))


class Mutexes(UpdateCase):
    def test_update_failed_mutex_closes_the_client_and_changes_nothing(self):
        client = self.start_client()
        holder = self.hold_mutex("QuarnelBeta Update Failed Mutex")
        self.freeze(self.old_dir)  # would relocate if the veto were missed
        code, clients = self.run_update_traced(0)
        self.assertEqual(code, 0)
        self.assertEqual(client.wait(30), CLIENT_QUIT_CODE)
        self.thaw()
        self.assertEqual(clients, [])  # not restarted
        self.assert_old_install_untouched()
        self.assertFalse(os.path.exists(self.standard_dir))
        holder.kill()

    def test_update_waits_while_another_process_holds_the_started_mutex(self):
        client = self.start_client()
        holder = self.hold_mutex("QuarnelBeta Update Started Mutex")
        run = self.start_update(2)
        self.ui.wait(caption=CAPTION, cls=WINDOW_CLASS, timeout=60)
        time.sleep(3)
        self.assertIsNone(run.poll())
        self.assertIsNone(client.poll())  # nothing is closed before the wait is over
        self.assert_old_install_untouched()
        holder.kill()
        self.assertEqual(run.wait(60), 0)
        self.assertEqual(client.wait(30), CLIENT_QUIT_CODE)
        self.assertEqual(self.client_files(self.old_dir), new_files())

    def test_retry_runs_a_full_second_attempt_without_waiting_on_its_own_mutexes(self):
        self.freeze(self.old_dir)
        run = self.start_update(16)  # never relocate: the attempt fails in place
        box = self.ui.message_box(CAPTION, timeout=60)
        self.assertIn("(Error code: 13)", box.text)
        # While the question is open the run still holds its mutexes.
        for name in ("QuarnelBeta Update Mutex", "QuarnelBeta Update Started Mutex"):
            other = self.prefix.start(self.prefix.tool("probe"), "mutex", name)
            self.assertTrue(other.wait_for_output(r"existed", timeout=60, stream="stdout"), name)
            other.kill()
        # The client is started meanwhile; the second attempt must close it.
        self.thaw()
        client = self.start_client()
        self.ui.press(box.hwnd, IDRETRY)
        self.assertEqual(run.wait(90), 0)
        self.assertEqual(client.wait(30), CLIENT_QUIT_CODE)
        self.assertEqual(self.client_files(self.old_dir), new_files())
        self.assertEqual(self.wait_log(self.old_dir, 2)[1], "QuarnelBeta.exe /UPDATECOMPLETE")


class FlagWords(UpdateCase):
    """The flags argument read like a C decimal number."""

    def test_abc_reads_as_0(self):
        client = self.start_client("stay")  # holds the run up for 5 s: the window can be seen
        run = self.start_update("abc")
        self.ui.wait(caption=CAPTION, cls=WINDOW_CLASS, timeout=60)
        self.assertEqual(run.wait(120), 0)
        self.assertEqual(client.wait(30), 0)  # terminated
        self.assertEqual(self.wait_log(self.old_dir, 2)[1], "QuarnelBeta.exe /UPDATECOMPLETE")

    def test_3x_reads_as_3(self):
        code, clients = self.run_update_traced("3x")
        self.assertEqual(code, 0)
        self.assertEqual(self.client_files(self.old_dir), new_files())
        self.assertEqual(clients, [])  # bit 1: no restart

        self.prefix.put_installer(INSTALLER_NAME, built_installer("corrupt"))
        self.assertEqual(self.run_update("3x"), R.kResultPayloadDigest)  # bit 1: no question; bit 0: the client is told
        self.assertEqual(self.wait_log(self.old_dir, 1), ["QuarnelBeta.exe /UPDATE_ERR 2"])

    def test_minus_1_sets_every_bit_bit_3_included(self):
        self.assertEqual(self.run_update("-1"), R.kResultUpdateBase)
        self.assertEqual(self.client_files(self.old_dir),
                         dict(new_files(), **{"QuarnelBeta.exe.redir": b""}))
        self.assertFalse(os.path.exists(self.standard_dir))

    def test_no_flags_read_as_0(self):
        self.assertEqual(self.run_update(None), 0)
        self.assertEqual(self.wait_log(self.old_dir, 1), ["QuarnelBeta.exe /UPDATECOMPLETE"])


if __name__ == "__main__":
    winetest.main()
