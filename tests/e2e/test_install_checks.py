"""The checks that guard an install, each with its box and exit code as a
user meets them: the system version (22), a second installer (20), the
administrator token (23), an installed client of the same or a newer version
(25, or OK and the install goes on), an update in progress (21) and a
running client (26, or OK closes it and the install goes on). Nothing is
written when a check stops the run."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import window_support as ws  # noqa: E402
from install_support import (  # noqa: E402
    CAPTION, IDCANCEL, IDOK, STARTED_MUTEX, InstallCase, sample_files)
from result_codes import R  # noqa: E402

EN = ws.lang_texts("en")
TOO_OLD, IN_PROGRESS, NORMAL_ACCOUNT, REPLACE, CLOSE_CLIENT = EN[3], EN[17], EN[23], EN[1], EN[4]
BUTTONS_OK, BUTTONS_OK_CANCEL = [IDOK], [IDOK, IDCANCEL]


class CheckCase(InstallCase):
    def setUp(self):
        super().setUp()
        self.setup = self.installer()

    def start(self, *args, asuser=True):
        return self.prefix.start(self.setup, *args, asuser=asuser, env={"QN_CLIENT_MODE": "exit"})

    def expect_box(self, process, text, buttons, press):
        box = self.ui.message_box(CAPTION, timeout=60)
        self.assertEqual(box.text, text)
        self.assertEqual([b[0] for b in box.buttons], buttons)
        self.assertIsNone(process.poll(), "the run waits for the answer")
        self.ui.press(box.hwnd, press)
        return box

    def assertNoBox(self):
        self.assertEqual([w for w in self.ui.windows() if w.cls == "#32770"], [])

    def assertNothingInstalled(self, before=None):
        m = self.machine
        self.assertEqual(m.files(m.per_user_dir) if os.path.exists(m.unix(m.per_user_dir)) else {}, before or {})
        self.assertIsNone(m.uninstall_entry("HKCU"))


class OlderSystem(CheckCase):
    windows_version = "winxp"

    def test_xp_before_service_pack_2_gives_22(self):
        self.skip_unless_32bit("XP 5.1 with service pack 1 exists only as a 32-bit system; a 64-bit "
                               "prefix knows XP x64 (5.2), which is newer than XP SP2")
        # XP with service pack 1: the two values the system reads it from.
        self.prefix.reg_add(r"HKLM\System\CurrentControlSet\Control\Windows", "CSDVersion", 1 << 8,
                            kind="REG_DWORD")
        self.prefix.reg_add(r"HKLM\Software\Microsoft\Windows NT\CurrentVersion", "CSDVersion", "Service Pack 1")
        p = self.start()
        self.expect_box(p, TOO_OLD, BUTTONS_OK, IDOK)
        self.assertEqual(p.wait(60), R.kResultSystemTooOld)
        self.assertEqual(self.start("/silent").wait(60), R.kResultSystemTooOld)
        self.assertNoBox()
        self.assertNothingInstalled()


class SecondInstaller(CheckCase):
    def test_a_second_installer_while_the_first_waits_in_a_box_gives_20(self):
        m = self.machine
        m.lay_down(m.per_user_dir, sample_files())
        before = m.files(m.per_user_dir)
        first = self.start()
        question = self.ui.message_box(CAPTION, timeout=60)
        self.assertEqual(question.text, REPLACE)

        second = self.start("/silent")
        self.assertEqual(second.wait(60), R.kResultInteractiveRunActive)
        self.assertEqual(len([w for w in self.ui.windows() if w.cls == "#32770"]), 1, "no second box")

        third = self.start()
        boxes = ws.wait_for(lambda: [w for w in self.ui.windows() if w.cls == "#32770" and w.hwnd != question.hwnd],
                            timeout=60)
        self.assertEqual(len(boxes), 1)
        box = self.ui.message_box(CAPTION, pid=boxes[0].pid)
        self.assertEqual(box.text, IN_PROGRESS)
        self.assertEqual([b[0] for b in box.buttons], BUTTONS_OK)
        self.ui.press(box.hwnd, IDOK)
        self.assertEqual(third.wait(60), R.kResultInteractiveRunActive)

        self.ui.press(question.hwnd, IDCANCEL)
        self.assertEqual(first.wait(60), R.kResultReplaceDeclined)
        self.assertNothingInstalled(before)


class AdministratorToken(CheckCase):
    def test_per_user_install_from_the_elevated_token_gives_23_also_when_silent(self):
        for args in ([], ["/silent"]):
            with self.subTest(args=args):
                p = self.start(*args, asuser=False)
                self.expect_box(p, NORMAL_ACCOUNT, BUTTONS_OK, IDOK)
                self.assertEqual(p.wait(60), R.kResultElevatedPerUser)
        self.assertNothingInstalled()


class ReplaceQuestion(CheckCase):
    """A stand-in client whose version is not older than the installer's is
    installed (v1, 1.0.0.1093, against the installer's 1.0.0.1)."""

    def setUp(self):
        super().setUp()
        m = self.machine
        self.old = sample_files(changes={"README.txt": b"the installed one"})
        m.lay_down(m.per_user_dir, self.old)

    def test_cancel_gives_25_and_ok_replaces(self):
        m = self.machine
        p = self.start()
        self.expect_box(p, REPLACE, BUTTONS_OK_CANCEL, IDCANCEL)
        self.assertEqual(p.wait(60), R.kResultReplaceDeclined)
        self.assertEqual(m.files(m.per_user_dir), self.old)

        p = self.start()
        self.expect_box(p, REPLACE, BUTTONS_OK_CANCEL, IDOK)
        self.assertEqual(p.wait(120), 0)
        self.assertEqual(m.files(m.per_user_dir)["README.txt"], sample_files()["README.txt"])
        self.assertEqual(len(m.wait_client_log(m.per_user_dir)), 1)

    def test_flags_bit_1_and_webinstall_skip_the_question(self):
        m = self.machine
        no_question = self.installer(flags=2, name="NoQuestion.exe")
        for setup, args in ((no_question, []), (self.setup, ["/webinstall"])):
            with self.subTest(args=args, setup=setup):
                m.lay_down(m.per_user_dir, self.old)
                p = self.prefix.start(setup, *args, asuser=True, env={"QN_CLIENT_MODE": "exit"})
                self.assertEqual(p.wait(120), 0)
                self.assertEqual(m.files(m.per_user_dir)["README.txt"], sample_files()["README.txt"])


class UpdateInProgress(CheckCase):
    def test_started_mutex_held_elsewhere_gives_21(self):
        holder = self.prefix.start_wine([winetest.win_tool("probe"), "mutex", STARTED_MUTEX], label="holder")
        self.assertTrue(holder.wait_for_output(r"held", stream="stdout", timeout=60))
        p = self.start()
        self.expect_box(p, IN_PROGRESS, BUTTONS_OK, IDOK)
        self.assertEqual(p.wait(60), R.kResultUpdateInProgress)
        self.assertEqual(self.start("/silent").wait(60), R.kResultUpdateInProgress)
        self.assertNoBox()
        self.assertNothingInstalled()
        holder.kill()


class RunningClient(CheckCase):
    """The client runs from another folder, so that no replace question comes
    first (the check looks for its window only)."""

    def setUp(self):
        super().setUp()
        self.machine.lay_down("C:\\elsewhere", {"QuarnelBeta.exe": sample_files()["QuarnelBeta.exe"]})
        self.client = self.start_client("C:\\elsewhere")

    def test_silent_gives_26_and_the_client_keeps_running(self):
        self.assertEqual(self.start("/silent").wait(60), R.kResultClientRunning)
        self.assertNoBox()
        self.assertIsNone(self.client.poll())
        self.assertEqual(len(self.client_windows()), 1)
        self.assertNothingInstalled()

    def test_cancel_gives_26(self):
        p = self.start()
        self.expect_box(p, CLOSE_CLIENT, BUTTONS_OK_CANCEL, IDCANCEL)
        self.assertEqual(p.wait(60), R.kResultClientRunning)
        self.assertIsNone(self.client.poll())
        self.assertNothingInstalled()

    def test_ok_closes_the_client_and_installs(self):
        m = self.machine
        p = self.start()
        self.expect_box(p, CLOSE_CLIENT, BUTTONS_OK_CANCEL, IDOK)
        self.assertEqual(p.wait(120), 0)
        self.client.wait(30)  # the stand-in quits on the close request
        self.assertEqual(len(m.client_log("C:\\elsewhere")), 1, "that client was not started again")
        self.assertEqual(len(m.wait_client_log(m.per_user_dir)), 1)
        self.assertIn("QuarnelBeta.exe", m.files(m.per_user_dir))


if __name__ == "__main__":
    winetest.main()
