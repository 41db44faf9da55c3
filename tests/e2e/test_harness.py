"""The test machinery itself: the Win32 tools under Wine, the prefix helpers,
and the pure parts (registry reader, template clone guard) on the host."""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import registry  # noqa: E402
import trees  # noqa: E402
import uidriver  # noqa: E402
import winetest  # noqa: E402
import wineprefix  # noqa: E402
import winetrace  # noqa: E402

CAPTION = "Quarnel Installer"


def probe():
    return winetest.win_tool("probe")


class Tokens(winetest.WineTestCase):
    def test_asuser_runs_with_the_limited_token(self):
        for asuser, expected in ((False, "type=2 elevated=1"), (True, "type=3 elevated=0")):
            with self.subTest(asuser=asuser):
                r = self.prefix.run(probe(), "elevation", asuser=asuser)
                self.assertEqual((r.code, r.stdout.strip()), (0, expected), r)

    def test_limited_process_can_start_an_elevated_one(self):
        # asuser from a limited process uses the linked (elevated) token.
        r = self.prefix.run(winetest.win_tool("asuser"), probe(), "elevation", asuser=True)
        self.assertEqual((r.code, r.stdout.strip()), (0, "type=2 elevated=1"), r)


class Running(winetest.WineTestCase):
    def test_full_exit_codes_arrive(self):
        # Wine's own exit status keeps 8 bits; 1028 would arrive as 4.
        for code in (0, 28, 255, 256, 1028, 0xC0000005):
            with self.subTest(code=code):
                r = self.prefix.run(probe(), "exit", str(code))
                self.assertEqual(r.code, code, r)

    def test_command_line_is_passed_verbatim(self):
        lines = [
            'setup.exe cmdline "C:\\a b"x  /SILENT',
            'x cmdline /mu "unterminated',
            '"" cmdline -- "\\"',
        ]
        for line in lines:
            with self.subTest(line=line):
                r = self.prefix.run(probe(), command_line=line)
                self.assertEqual(uidriver.unescape(r.stdout.rstrip("\n")), line, r)

    def test_arguments_are_quoted_for_the_program(self):
        r = self.prefix.run(probe(), "cmdline", "a b", "", "c:\\d\\", 'x"y', "e f\\")
        self.assertTrue(uidriver.unescape(r.stdout.rstrip("\n")).endswith(
            'cmdline "a b" "" c:\\d\\ "x\\"y" "e f\\\\"'), r)

    def test_processes_end_with_the_prefix(self):
        p = self.prefix.start(probe(), "msgbox", "0", "waiting", CAPTION)
        self.ui.wait(caption=CAPTION)
        self.prefix.kill()
        p.popen.wait(30)
        with self.assertRaises(wineprefix.WineError):  # ended without an exit code
            p.wait(1)

    def test_a_program_is_seen_running_until_it_ends(self):
        # Started through asuser.exe, as installers are: the program is a
        # process of its own that the prefix must still find.
        p = self.prefix.start(probe(), "msgbox", "0", "waiting", CAPTION, asuser=True)
        box = self.ui.message_box(CAPTION)
        self.assertIn("probe.exe", [name for _, name in self.prefix.processes()])
        with self.assertRaises(wineprefix.WineTimeout):
            self.prefix.wait_gone("PROBE.EXE", timeout=1)
        self.ui.press(box.hwnd, 1)
        self.prefix.wait_gone("probe.exe")
        self.assertEqual(p.wait(60), 1)  # IDOK

    def test_process_and_shell_traces(self):
        target = self.prefix.put_file(probe(), "C:\\Program Files\\Q\\probe.exe")
        r = self.prefix.run(probe(), "shellexec", "runas", target, "cmdline /x \"y z\"",
                            winedebug="+process,+exec")
        self.assertEqual(r.code, 0, r)
        runs = [e for e in winetrace.shell_executes(r.stderr) if e.verb == "runas"]
        self.assertEqual(len(runs), 1, r.stderr[-3000:])
        self.assertEqual((runs[0].file, runs[0].parameters, runs[0].directory, runs[0].show),
                         (target, 'cmdline /x "y z"', None, 1))
        self.assertTrue(runs[0].mask & 0x40)  # SEE_MASK_NOCLOSEPROCESS
        started = [c for c in winetrace.created_processes(r.stderr)
                   if c.cmdline and c.cmdline.startswith(f'"{target}"')]
        self.assertEqual([c.cmdline for c in started], [f'"{target}" cmdline /x "y z"'])
        self.assertIsNotNone(started[0].pid)
        self.assertEqual(started[0].thread, runs[0].thread)

    def test_timeout_kills_and_reports(self):
        with self.assertRaises(wineprefix.WineTimeout):
            self.prefix.run(probe(), "sleep", "600000", timeout=3)


class MessageBoxes(winetest.WineTestCase):
    def test_read_and_answer_a_box(self):
        # (type, how to answer, expected buttons, expected result)
        cases = [
            (16, ("press", 1), [(1, "OK")], 1),
            (1, ("press", 2), [(1, "OK"), (2, "Cancel")], 2),
            (1, ("close", None), [(1, "OK"), (2, "Cancel")], 2),
            (5, ("press", 4), [(4, "&Retry"), (2, "Cancel")], 4),
        ]
        text = "Invalid arguments.\nSecond line \u00e9\u97f3"
        for box_type, (action, button), buttons, expected in cases:
            with self.subTest(type=box_type, action=action):
                p = self.prefix.start(probe(), "msgbox", str(box_type),
                                      text.replace("\n", "\\n"), CAPTION)
                box = self.ui.message_box(CAPTION)
                self.assertEqual(box.text, text)
                self.assertEqual(sorted(box.buttons), sorted(buttons))
                if action == "press":
                    self.ui.press(box.hwnd, button)
                else:
                    self.ui.close(box.hwnd)
                self.assertEqual(p.wait(30), expected)
                self.ui.wait_gone(box.hwnd)

    def test_missing_window_is_reported_with_the_visible_ones(self):
        with self.assertRaises(uidriver.UiTimeout) as caught:
            self.ui.wait(caption="No Such Window", timeout=1)
        self.assertIn("visible windows", str(caught.exception))


class SystemSettings(winetest.WineTestCase):
    def test_windows_version_personality(self):
        # GetVersionExW of a program without a manifest stops at 6.2 (as on
        # Windows 8.1 and later); the registry tells the real build.
        xp = wineprefix.xp_version()
        cases = (("winxp", ".".join(xp), xp[2]), ("win10", "6.2.9200", None), ("win7", "6.1.7601", "7601"))
        key = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion"
        for version, reported, build in cases:
            with self.subTest(version=version):
                self.prefix.set_windows_version(version)
                r = self.prefix.run(probe(), "version")
                self.assertEqual(r.stdout.strip(), reported + " platform=2", r)
                values = self.prefix.reg_values(key)
                if build:
                    self.assertEqual(values["CurrentBuildNumber"].data, build)
                else:
                    self.assertGreaterEqual(int(values["CurrentBuildNumber"].data), 10240)

    def test_registry_written_by_reg_add_reads_back(self):
        key = "HKCU\\Software\\Quarnel\\HarnessTest"
        self.prefix.reg_add(key, "Name", "J\u00f6rg \"quoted\" \\ back")
        self.prefix.reg_add(key, "Count", 1028, kind="REG_DWORD")
        self.prefix.reg_add(key, "Path", "%APPDATA%\\x", kind="REG_EXPAND_SZ")
        self.prefix.reg_add(key, None, "default")
        values = self.prefix.reg_values(key)
        self.assertEqual(values["Name"].data, "J\u00f6rg \"quoted\" \\ back")
        self.assertEqual(values["Count"], registry.RegValue(registry.REG_DWORD, 1028))
        self.assertEqual(values["Path"].data, "%APPDATA%\\x")
        self.assertEqual(values[""].data, "default")
        self.assertIsNone(self.prefix.reg_values(key + "\\Missing"))

    def test_paths_map_both_ways_and_stay_inside_the_prefix(self):
        desktop = self.prefix.run(probe(), "folder", "0x10").stdout.strip()  # CSIDL_DESKTOPDIRECTORY
        host = self.prefix.unix_path(desktop)
        self.assertTrue(os.path.realpath(host).startswith(os.path.realpath(self.prefix.drive_c)), host)
        self.assertEqual(self.prefix.windows_path(host).lower(), desktop.lower())
        target = desktop + "\\written.txt"
        self.assertEqual(self.prefix.run(probe(), "write", target, "x").code, 0)
        with open(self.prefix.unix_path(target)) as f:
            self.assertEqual(f.read(), "x")
        self.assertEqual(self.prefix.windows_path("/tmp/x y"), "Z:\\tmp\\x y")


class RegistryReader(unittest.TestCase):
    def test_value_kinds(self):
        text = (
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Q]\r\n"
            '@="default"\r\n'
            '"S"="a \\"b\\" c\\\\d"\r\n'
            '"D"=dword:0000001c\r\n'
            '"B"=hex:01,02,\\\r\n  ff\r\n'
            '"E"=hex(2):25,00,41,00,25,00,00,00\r\n'
            '"M"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n'
            '"Q"=hex(b):01,00,00,00,00,00,00,00\r\n'
            "\r\n[HKEY_CURRENT_USER\\Software\\Q\\Sub]\r\n"
        )
        keys = registry.parse(text)
        values = registry.find_key(keys, "HKCU\\Software\\Q")
        expected = {
            "": "default", "S": 'a "b" c\\d', "D": 28, "B": b"\x01\x02\xff",
            "E": "%A%", "M": ["a", "b"], "Q": 1,
        }
        self.assertEqual({k: v.data for k, v in values.items()}, expected)
        self.assertEqual(registry.find_key(keys, "hkey_current_user\\software\\q\\sub"), {})
        self.assertIsNone(registry.find_key(keys, "HKCU\\Software\\Other"))

    def test_utf16_file(self):
        raw = "\ufeffWindows Registry Editor Version 5.00\r\n[HKEY_USERS\\X]\r\n\"A\"=\"\u00e9\"\r\n"
        keys = registry.parse(registry.decode_file(raw.encode("utf-16-le")))
        self.assertEqual(keys["HKEY_USERS\\X"]["A"].data, "\u00e9")


class TemplateGuard(unittest.TestCase):
    """Clone and damage check on a hand-made template (no Wine involved)."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qn-template-test-")
        self.addCleanup(lambda: __import__("shutil").rmtree(self.root, ignore_errors=True))
        self.template = wineprefix.Template(self.root)
        files = {"drive_c/windows/system32/a.dll": b"MZ", "system.reg": b"reg", "drive_c/x.ini": b"i"}
        for rel, data in files.items():
            path = os.path.join(self.template.path, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        os.symlink("../drive_c", os.path.join(self.template.path, "c_link"))
        st = os.stat(os.path.join(self.template.path, "drive_c/windows/system32/a.dll"))
        info = {"wine": wineprefix.wine_version(), "recipe": wineprefix.RECIPE, "arch": trees.win_arch(),
                "linked": {"drive_c/windows/system32/a.dll": [st.st_size, st.st_mtime_ns]}}
        with open(os.path.join(self.template.path, wineprefix.INFO_FILE), "w") as f:
            json.dump(info, f)

    def test_clone_links_only_listed_files_and_detects_writes_into_them(self):
        dest = os.path.join(self.root, "clone")
        self.assertEqual(self.template.clone(dest), (1, 2))
        self.assertEqual(os.readlink(os.path.join(dest, "c_link")), "../drive_c")
        self.assertFalse(os.path.exists(os.path.join(dest, wineprefix.INFO_FILE)))
        with open(os.path.join(dest, "system.reg"), "wb") as f:  # a copy: harmless
            f.write(b"changed")
        self.assertEqual(self.template.damaged_files(), [])
        with open(os.path.join(dest, "drive_c/windows/system32/a.dll"), "wb") as f:
            f.write(b"MZ changed")
        self.assertEqual(self.template.damaged_files(), ["drive_c/windows/system32/a.dll"])
        self.template.discard()
        self.assertIsNone(self.template.info())


if __name__ == "__main__":
    winetest.main()
