"""The update run when the client's folder cannot be written: the new files go
to the user's standard install folder, and the old folder is updated first by
a copy of the installer started through "runas" with flags 8.

The old folder is made unwritable with `chattr +i`: under Wine even root then
gets error 5 (Wine enforces no ACLs). Wine's "runas" does not elevate, so the
copy cannot write the old folder either; its exit code 1013 comes back as 13.
The codes 15 and 16 are produced by changing the installer's file while the
run waits for "QuarnelBeta Update Started Mutex", which a probe holds: the
file replaced by the stand-in client (a "copy" that ends with 5) or removed
(no process starts)."""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import trees  # noqa: E402
import winetest  # noqa: E402
import winetrace  # noqa: E402
import test_update_run as base  # noqa: E402
from extract_support import write_tree  # noqa: E402
from result_codes import R  # noqa: E402
from test_update_run import (  # noqa: E402
    CAPTION, IDCANCEL, IDRETRY, OLD_EXE, WINDOW_CLASS, UNINSTALL_KEY, CLIENT_QUIT_CODE, new_files, old_files)

TRACE = "+exec,+process"
SEE_MASK_NOCLOSEPROCESS = 0x40
SW_SHOWNORMAL = 1


def tearDownModule():
    base.tearDownModule()


class Relocation(base.UpdateCase):
    def setUp(self):
        super().setUp()
        self.freeze(self.old_dir)

    def runas_calls(self, trace):
        return [c for c in winetrace.shell_executes(trace) if c.verb == "runas"]

    def assert_old_folder_untouched(self):
        self.thaw()
        self.assert_old_install_untouched()

    def test_flags_4_writes_only_the_standard_folder_and_starts_the_client_there(self):
        client = self.start_client()
        run = self.start_update(4, asuser=True, winedebug=TRACE)
        result = run.result(120)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(client.wait(30), CLIENT_QUIT_CODE)
        self.assertEqual(self.runas_calls(result.stderr), [])
        self.assertEqual(self.client_files(self.standard_dir), new_files())
        self.assertEqual(self.wait_log(self.standard_dir, 1), ["QuarnelBeta.exe /UPDATECOMPLETE"])
        self.assertEqual(self.prefix.reg_value(UNINSTALL_KEY, "InstallLocation"), self.standard_windows)
        self.assertEqual(len(self.log_lines(self.old_dir)), 1)  # only the old client's own start
        self.assert_old_folder_untouched()

    def test_flags_0_starts_the_copy_through_runas_and_maps_its_exit_code(self):
        run = self.start_update(0, before=" /mu work /installer_name Setup.exe", asuser=True, winedebug=TRACE)
        box = self.ui.message_box(CAPTION, timeout=90)
        self.assertIn("(Error code: 13)", box.text)  # the copy ended with 1013
        self.ui.press(box.hwnd, IDRETRY)  # a full second attempt: the copy once more
        box = self.ui.message_box(CAPTION, timeout=90)
        self.assertIn("(Error code: 13)", box.text)
        self.ui.press(box.hwnd, IDCANCEL)
        result = run.result(60)
        self.assertEqual(result.code, R.kResultCreateFailed, result)

        calls = self.runas_calls(result.stderr)
        self.assertEqual(len(calls), 2, calls)
        for call in calls:
            self.assertEqual(call.file.lower(), self.installer.lower())
            self.assertEqual(call.parameters,
                             f' "/mu" "work" /UPDATE "{OLD_EXE}" 8 "/installer_name" "Setup.exe"')
            self.assertIsNone(call.directory)
            self.assertTrue(call.mask & SEE_MASK_NOCLOSEPROCESS, call)
            self.assertEqual(call.show, SW_SHOWNORMAL)
        copies = [c for c in winetrace.created_processes(result.stderr)
                  if c.cmdline and f'/UPDATE "{OLD_EXE}" 8' in c.cmdline]
        self.assertEqual(len(copies), 2, copies)
        self.assertTrue(all(c.pid for c in copies), copies)

        # The copy's failure is returned at once: the standard folder is not written.
        self.assertFalse(os.path.exists(self.standard_dir + "-work"))
        self.assertFalse(os.path.exists(self.standard_dir))
        self.assert_old_folder_untouched()

    def replace_installer_while_the_run_waits(self, replace, flags, env=None):
        """Starts the run while a probe holds the started mutex, lets replace
        change the installer's file once the run waits, then lets it go on."""
        holder = self.hold_mutex("QuarnelBeta Update Started Mutex")
        run = self.start_update(flags, asuser=True, env=env, winedebug=TRACE)
        self.ui.wait(caption=CAPTION, cls=WINDOW_CLASS, timeout=60)  # shown before the wait
        self.assertIsNone(run.poll())
        replace(self.prefix.unix_path(self.installer))
        holder.kill()
        return run

    def test_copy_ending_outside_1000_to_1100_gives_15(self):
        def stand_in_copy(path):
            # A new file at the same path: the running image keeps its own.
            fresh = path + ".new"
            shutil.copyfile(trees.win_file(os.path.join("fixtures", "v1", "QuarnelBeta.exe")), fresh)
            os.replace(fresh, path)

        run = self.replace_installer_while_the_run_waits(stand_in_copy, 2, env={"QN_CLIENT_MODE": "exit"})
        result = run.result(120)
        self.assertEqual(result.code, R.kResultCopyEndedAbnormally, result)
        # The stand-in got exactly the copy's parameters and ended with 5.
        lines = self.wait_log(os.path.dirname(self.prefix.unix_path(self.installer)), 1)
        self.assertTrue(lines[0].endswith(f' /UPDATE "{OLD_EXE}" 10'), lines)
        self.assertEqual(len(self.runas_calls(result.stderr)), 1)
        self.assertFalse(os.path.exists(self.standard_dir))
        self.assert_old_folder_untouched()

    def test_copy_that_does_not_start_gives_16(self):
        run = self.replace_installer_while_the_run_waits(os.remove, 0)
        # The shell reports the missing file in a box of its own first.
        shell_box = self.ui.message_box("Error", timeout=60)
        self.ui.press(shell_box.hwnd, shell_box.buttons[0][0])
        box = self.ui.message_box(CAPTION, timeout=60)
        self.assertIn("The installer is unable to get administrator privileges.", box.text)
        self.assertIn("(Error code: 16)", box.text)
        self.assertIn(IDRETRY, [b for b, _ in box.buttons])
        self.ui.press(box.hwnd, IDCANCEL)
        result = run.result(60)
        self.assertEqual(result.code, R.kResultCopyNotStarted, result)
        self.assertEqual(len(self.runas_calls(result.stderr)), 1)
        self.assertFalse(os.path.exists(self.standard_dir))
        self.assert_old_folder_untouched()

    def test_standard_folder_in_other_letter_case_is_not_relocated(self):
        # The client lives in the standard folder itself, named in capitals.
        write_tree(self.standard_dir, old_files())
        self.freeze(self.standard_dir)
        target = self.standard_windows.upper() + r"\QuarnelBeta.exe"
        result = self.start_update(2, target=target, asuser=True, winedebug=TRACE).result(120)
        self.assertEqual(result.code, R.kResultCreateFailed, result)  # the extraction failed in place
        self.assertEqual(self.runas_calls(result.stderr), [])
        self.thaw()
        self.assertEqual(self.client_files(self.standard_dir), old_files())


if __name__ == "__main__":
    winetest.main()
