"""The machine-integration layer where one prefix per case is needed: the
version questions under Wine's XP personality with service pack 1, 2 and 3,
and the portable install directory of an installer at a drive root. The
machine probe (fixtures/probe/machine_probe.exe) answers for the layer.

Wine's "winecfg -v winxp" gives XP with service pack 3. The service pack that
the system reports comes from two registry values, which the tests set after
switching: the number HKLM\\System\\CurrentControlSet\\Control\\Windows
CSDVersion (major << 8 | minor) and the text HKLM\\Software\\Microsoft\\
Windows NT\\CurrentVersion CSDVersion ("Service Pack 2"); the next process
started reads them."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import trees  # noqa: E402
import winetest  # noqa: E402


XP_ONLY_32BIT = ("XP 5.1 with its service packs exists only as a 32-bit system; a 64-bit prefix "
                 "knows XP x64 (5.2), which passes every 5.1 service-pack test")


def probe_path():
    return trees.win_file(os.path.join("fixtures", "probe", "machine_probe.exe"))


def answers(result):
    return dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)


class XpServicePacks(winetest.WineTestCase):
    windows_version = "winxp"

    def set_service_pack(self, major):
        self.prefix.reg_add(r"HKLM\System\CurrentControlSet\Control\Windows", "CSDVersion",
                            major << 8, kind="REG_DWORD")
        self.prefix.reg_add(r"HKLM\Software\Microsoft\Windows NT\CurrentVersion", "CSDVersion",
                            f"Service Pack {major}" if major else "")

    def test_at_least_xp_sp2(self):
        self.skip_unless_32bit(XP_ONLY_32BIT)
        cases = [  # service pack, IsOsAtLeast(5, 1, 1), (5, 1, 2), (5, 1, 3)
            (3, "1", "1", "1"),
            (2, "1", "1", "0"),
            (1, "1", "0", "0"),
            (0, "0", "0", "0"),
        ]
        for sp, sp1, sp2, sp3 in cases:
            with self.subTest(service_pack=sp):
                self.set_service_pack(sp)
                r = self.prefix.run(probe_path(), "os")
                self.assertEqual(r.code, 0, r)
                got = answers(r)
                self.assertEqual(got.get("version"), "Windows 5 1 2600 2", r)
                self.assertEqual((got.get("xpsp1"), got.get("xpsp2"), got.get("xpsp3")), (sp1, sp2, sp3), r)
                self.assertEqual(got.get("win7"), "0", r)
                # The token query works or fails; either way nothing breaks.
                self.assertIn("elevation", got, r)


class PortableAtDriveRoot(winetest.WineTestCase):
    def test_drive_root_keeps_its_backslash(self):
        root = os.path.join(self.prefix.path, "qn-drive-q")
        os.makedirs(root)
        os.symlink(root, os.path.join(self.prefix.path, "dosdevices", "q:"))
        shutil.copy2(probe_path(), os.path.join(root, "Setup.exe"))
        r = self.prefix.run("Q:\\Setup.exe", "dir", "--portable")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.stdout.splitlines(), ["first=Q:\\", "same=1"], r)


if __name__ == "__main__":
    winetest.main()
