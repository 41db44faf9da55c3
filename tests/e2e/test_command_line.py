"""The installer's command line as a user meets it: invalid option
combinations and a /mu value that is no plain folder name end in a message
box that names the option and exit code 28, and /program_files hands over to
an elevated copy of the installer when a normal user starts it on Vista and
later."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import winetrace  # noqa: E402
from result_codes import R  # noqa: E402

CAPTION = "Quarnel Installer"
INVALID_ARGUMENTS = ("Invalid arguments. /noautostart and /oem_referrer require /program_files.\n"
                     "/noautostart also requires /oem_referrer.")
INVALID_MU = "Invalid arguments. /mu requires a plain folder name (no \\, / or :)."
EXIT_INVALID_ARGUMENTS = 28
SEE_MASK_NOCLOSEPROCESS = 0x40
SW_SHOWNORMAL = 1


class InvalidArguments(winetest.WineTestCase):
    def test_box_then_exit_code_28(self):
        installer = self.prefix.put_installer()
        cases = (
            (["/noautostart"], INVALID_ARGUMENTS),
            (["/silent", "/noautostart"], INVALID_ARGUMENTS),
            (["/mu", "a\\b"], INVALID_MU),
            (["/silent", "-MU", "C:"], INVALID_MU),
            # Both rules broken: the suffix is checked first.
            (["/mu", "x/y", "/noautostart"], INVALID_MU),
        )
        for args, text in cases:
            with self.subTest(args=args):
                p = self.prefix.start(installer, *args)
                box = self.ui.message_box(CAPTION)
                self.assertEqual(box.text, text)
                self.assertEqual(box.buttons, [(1, "OK")])
                self.ui.press(box.hwnd, 1)
                self.assertEqual(p.wait(60), EXIT_INVALID_ARGUMENTS)


class HandOverCase(winetest.WineTestCase):
    """Starts the installer with /program_files and WINEDEBUG=+process,+exec.
    Wine's "runas" does not elevate: the copy gets the caller's token again
    and would hand over once more, so a test reads the first hand-over from
    the traces and then ends the chain by killing the prefix."""

    def start_traced(self, asuser):
        installer = self.prefix.put_installer()
        # The complete command line, exactly as the first copy will get it.
        line = f'"{installer}" /program_files'
        p = self.prefix.start(installer, command_line=line, asuser=asuser,
                              winedebug="+process,+exec")
        return installer, line, p

    def assert_no_hand_over(self, asuser):
        installer, line, p = self.start_traced(asuser=asuser)
        # The run goes on as a program-files install; the bare stub has no
        # payload, so it ends at the damaged-installer dialog with code 1.
        box = self.ui.message_box(CAPTION, timeout=60)
        self.ui.press(box.hwnd, 1)
        self.assertEqual(p.wait(60), R.kResultPayloadTruncated, p.stderr[-3000:])
        trace = p.stderr
        self.assertEqual([e for e in winetrace.shell_executes(trace) if e.verb == "runas"], [])
        images = [c for c in winetrace.created_processes(trace)
                  if installer.lower() in ((c.app or "") + (c.cmdline or "")).lower()]
        self.assertEqual(len(images), 1, images)  # only the start by the test


class ProgramFilesOnWindows7(HandOverCase):
    windows_version = "win7"

    def test_normal_user_hands_over_through_runas(self):
        installer, line, p = self.start_traced(asuser=True)
        self.assertEqual(p.wait(60), 0, p.stderr[-3000:])
        self.assertIsNotNone(p.wait_for_output(r"trace:exec:SHELL_ExecuteW returning", timeout=30),
                             p.stderr[-3000:])
        self.prefix.kill()
        trace = p.stderr
        runas = [e for e in winetrace.shell_executes(trace) if e.verb == "runas"]
        self.assertTrue(runas, trace[-3000:])
        first = runas[0]
        self.assertEqual(first.file.lower(), installer.lower())
        self.assertEqual(first.parameters, line)
        self.assertIsNone(first.directory)
        self.assertEqual(first.show, SW_SHOWNORMAL)
        self.assertTrue(first.mask & SEE_MASK_NOCLOSEPROCESS, first)
        # The shell started the copy of our image with that command line.
        copies = [c for c in winetrace.created_processes(trace)
                  if c.thread == first.thread and c.cmdline and line in c.cmdline]
        self.assertTrue(copies and copies[0].pid is not None, trace[-3000:])

    def test_elevated_run_does_not_hand_over(self):
        self.assert_no_hand_over(asuser=False)


class ProgramFilesOnXp(HandOverCase):
    windows_version = "winxp"

    def test_normal_user_does_not_hand_over(self):
        self.assert_no_hand_over(asuser=True)


if __name__ == "__main__":
    winetest.main()
