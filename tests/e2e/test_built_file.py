"""The shipped QuarnelBetaSetup.exe of the i686 tree: a 32-bit GUI image
for XP SP2 and later, run as invoker, with only the system DLLs in its import
table that the system loads from its own directory, and a version resource
that Windows' own version API reads. These read the shipped file whichever
build the Windows layers run; a manifest names the architecture of the image
it sits in, in every tree."""
import os
import re
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import pe_image  # noqa: E402
import trees  # noqa: E402
import winetest  # noqa: E402

# A DLL outside this list would be searched for next to the installer first,
# where a downloaded file may lie; the rest is loaded at run time by full path.
# SHELL32 is left out: the system loads its own imports (shcore, no known DLL)
# by name before the installer can restrict the search path.
ALLOWED_IMPORTS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
    "ole32.dll", "oleaut32.dll", "msvcrt.dll", "comctl32.dll",
}


def installer_path():
    return trees.shipped_file("QuarnelBetaSetup.exe")


def manifest_of(image):
    manifests = image.resources_of_type(pe_image.RT_MANIFEST)
    return manifests, ET.fromstring(manifests[0][1]) if manifests else None


def architectures(manifest):
    return {e.get("processorArchitecture") for e in manifest.iter()
            if e.tag.rsplit("}", 1)[-1] == "assemblyIdentity"}


class Image(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.image = pe_image.load(installer_path())

    def test_32_bit_gui_image_for_xp(self):
        image = self.image
        self.assertEqual(image.machine, pe_image.MACHINE_I386)
        self.assertEqual(image.magic, pe_image.MAGIC_PE32)
        self.assertTrue(image.characteristics & pe_image.FILE_32BIT_MACHINE)
        self.assertEqual(image.subsystem, pe_image.SUBSYSTEM_GUI)
        self.assertEqual(image.subsystem_version, (5, 1))
        self.assertEqual(image.os_version, (5, 1))

    def test_imports_only_system_dlls(self):
        imported = [name.lower() for name in self.image.imported_dlls()]
        self.assertIn("kernel32.dll", imported)
        self.assertEqual(set(imported) - ALLOWED_IMPORTS, set(), f"import table: {imported}")
        delayed = [name.lower() for name in self.image.delay_imported_dlls()]
        self.assertEqual(set(delayed) - ALLOWED_IMPORTS, set(), f"delay imports: {delayed}")

    def test_manifest_runs_as_invoker(self):
        manifests, root = manifest_of(self.image)
        self.assertEqual([key[1] for key, _ in manifests], [1], "one manifest, id 1")
        self.assertEqual(architectures(root), {"x86"})
        levels = [e for e in root.iter() if e.tag.rsplit("}", 1)[-1] == "requestedExecutionLevel"]
        self.assertEqual(len(levels), 1)
        self.assertEqual(levels[0].get("level"), "asInvoker")
        self.assertIn(levels[0].get("uiAccess", "false"), ("false", None))


class ManifestOfTheTreeUnderTest(unittest.TestCase):
    def test_manifest_names_the_image_architecture(self):
        # Windows refuses, and Wine silently ignores, a manifest for another
        # architecture, and with it the system version and common controls.
        with open(trees.win_file("QuarnelBetaSetup.exe"), "rb") as f:
            image = pe_image.PeImage(f.read(), allow_pe32_plus=True)
        expected = {pe_image.MACHINE_I386: "x86", pe_image.MACHINE_AMD64: "amd64"}[image.machine]
        self.assertEqual(architectures(manifest_of(image)[1]), {expected})


class VersionUnderWine(winetest.WineTestCase):
    def test_product_version_reads_as_configured(self):
        configured = trees.cmake_cache(trees.shipped_win_dir())["QN_PRODUCT_VERSION"]
        r = self.prefix.run(winetest.win_tool("verinfo"), installer_path(), "ProductVersion")
        self.assertEqual(r.code, 0, r)
        values = dict(line.split("=", 1) for line in r.stdout.splitlines() if "=" in line)
        self.assertEqual(values.get("ProductVersion"), configured, r)
        numbers = re.match(r"(\d+)\.(\d+)\.(\d+)\.(\d+)", configured)
        if numbers:
            self.assertEqual(values.get("Fixed"), ".".join(numbers.groups()), r)


class ReaderRejectsBrokenImages(unittest.TestCase):
    """The reader must fail cleanly on truncated or bent images, so that a
    broken build shows as a failed check and not as a crash of the test."""

    def test_damaged_headers(self):
        with open(installer_path(), "rb") as f:
            good = f.read()
        pe = int.from_bytes(good[0x3C:0x40], "little")
        cases = {
            "empty": b"",
            "no MZ": b"ZM" + good[2:],
            "cut in the PE header": good[:pe + 30],
            "PE offset past the end": good[:0x3C] + (len(good) + 8).to_bytes(4, "little") + good[0x40:],
            "PE32+ magic": good[:pe + 24] + b"\x0b\x02" + good[pe + 26:],
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(pe_image.PeError):
                    image = pe_image.PeImage(data)
                    image.imported_dlls()
                    image.resources()


if __name__ == "__main__":
    winetest.main()
