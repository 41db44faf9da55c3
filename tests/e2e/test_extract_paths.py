"""Names that could reach outside the target directory, in installers made
by hand (the release tool refuses them), and links under "data": nothing is
ever written, moved or deleted outside the target."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
from result_codes import R  # noqa: E402
from extract_support import (  # noqa: E402
    archive_digest, delta_archive, digest, entries, full_archive, full_installer, installer_with_body, old_list,
    read_tree, run_extract, stored_body, varint, write_tree)

TARGET = r"C:\t\app"

ESCAPING = [
    b"../escaped.txt", b"..\\escaped.txt", b"sub/../../escaped.txt", b"sub\\..\\..\\escaped.txt",
    b"C:\\escaped.txt", b"C:escaped.txt", b"\\escaped.txt", b"/escaped.txt", b"\\\\?\\C:\\escaped.txt",
    b"\\\\localhost\\c$\\escaped.txt", b"sub//x.txt", b"sub/./x.txt", b"x.txt:stream", b"x.txt::$DATA",
    b"CON", b"nul.txt", b"sub/COM1", b"LPT9.log", b"aux ", b"prn.",
    b"a.", b"b ", b"data./x", "COM\u00b9".encode(), "lpt\u00b3.txt".encode(), b"CONIN$", b"sub/conout$",
]


class Paths(winetest.WineTestCase):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="qn-paths-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])
        self.target = self.prefix.unix_path(TARGET)
        self.escaped = [self.prefix.unix_path(p) for p in (r"C:\t\escaped.txt", r"C:\escaped.txt")]

    def installer(self, name, archive):
        return installer_with_body(stored_body(archive), os.path.join(self.work, name))

    def assertNothingOutside(self):
        for path in self.escaped:
            self.assertFalse(os.path.exists(path), path)

    def test_escaping_entry_names_give_8_and_nothing_is_written(self):
        for name in ESCAPING:
            with self.subTest(name=name):
                archive = full_archive([(b"first.txt", b"1"), (name, b"evil"), (b"last.txt", b"3")])
                result = run_extract(self.prefix, self.installer("e.exe", archive), TARGET)
                self.assertEqual(result.code, R.kResultArchiveEntry, result)
                self.assertFalse(os.path.exists(self.target), "not even the target is made")
                self.assertNothingOutside()

    def test_escaping_old_file_names_give_7_and_nothing_is_read_or_written(self):
        # The record names a real file outside the target, with its true size
        # and digest: only the name check stands between it and the rebuild.
        secret = b"a file outside the target"
        write_tree(self.prefix.unix_path("C:\\t"), {"secret.txt": secret})
        write_tree(self.target, {"a.txt": b"a"})
        new = entries([(b"a.txt", b"b")])
        for name in [b"../secret.txt", b"..\\secret.txt", b"C:\\t\\secret.txt", b"\\t\\secret.txt"]:
            with self.subTest(name=name):
                records = old_list([(b"a.txt", b"a"), (name, secret)])
                archive = delta_archive(digest(new), records, b"GBSDIF42")
                result = run_extract(self.prefix, self.installer("d.exe", archive), TARGET)
                self.assertEqual(result.code, R.kResultOldFileList, result)
                self.assertEqual(read_tree(self.target), {"a.txt": b"a"})

    def test_a_directory_link_under_data_is_not_followed(self):
        # Wine shows a Unix symbolic link to a directory inside drive_c as a
        # directory with the reparse-point attribute, as Windows shows a
        # junction. Wine 8's CreateSymbolicLinkW returns success without
        # making a link and FSCTL_SET_REPARSE_POINT fails with 50, so the link
        # is made from the Unix side.
        outside = self.prefix.unix_path(r"C:\outside")
        write_tree(outside, {"o.txt": b"outside", "deep/p.txt": b"outside too"})
        write_tree(self.target, {"data/stale.dat": b"stale", "data/sub/stale2.dat": b"stale",
                                 "QuarnelBeta.exe": b"old"})
        os.symlink(outside, os.path.join(self.target, "data", "link"))
        os.symlink(outside, os.path.join(self.target, "data", "sub", "link2"))
        write_tree(os.path.join(self.work, "new"), {"QuarnelBeta.exe": b"new", "data/skin.dat": b"skin"})
        installer = full_installer(os.path.join(self.work, "new"), os.path.join(self.work, "new.exe"))

        result = run_extract(self.prefix, installer, TARGET)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(read_tree(outside), {"o.txt": b"outside", "deep/p.txt": b"outside too"})
        self.assertTrue(os.path.islink(os.path.join(self.target, "data", "link")))
        self.assertTrue(os.path.islink(os.path.join(self.target, "data", "sub", "link2")))
        installed = {k: v for k, v in read_tree(self.target).items() if "link" not in k}
        self.assertEqual(installed, {"QuarnelBeta.exe": b"new", "data/skin.dat": b"skin",
                                     "inst_ver.dat": archive_digest(installer)})

    def test_names_of_one_file_are_refused_and_the_old_file_kept(self):
        # Win32 drops trailing dots and spaces, and NTFS folds case beyond
        # ASCII, by the one-letter upper case also where the full one has
        # two letters (U+1F80 and U+1F88): each pair names one file, and the
        # locked z.txt would make the run roll back over it.
        for first, second in [(b"a", b"a."), ("\u00e4.txt".encode(), "\u00c4.txt".encode()),
                              ("\u1f80.txt".encode(), "\u1f88.txt".encode()),
                              ("\u1ff3".encode(), "\u1ffc".encode())]:
            with self.subTest(second=second):
                write_tree(self.target, {first.decode(): b"old", "z.txt": b"old z"})
                archive = full_archive([(first, b"new"), (second, b"newer"), (b"z.txt", b"new z")])
                result = run_extract(self.prefix, self.installer("a.exe", archive), TARGET)
                self.assertEqual(result.code, R.kResultArchiveEntry, result)
                self.assertEqual(read_tree(self.target), {first.decode(): b"old", "z.txt": b"old z"})
                subprocess.run(["rm", "-rf", self.target])

    def test_links_inside_the_target_are_not_written_through(self):
        outside = self.prefix.unix_path(r"C:\outside")
        for label, link, names in [("lib", "lib", [b"lib/x.dll"]), ("data", "data", [b"data/x.dat"]),
                                   ("deeper", "plugins/third", [b"plugins/third/x.dll"])]:
            with self.subTest(label):
                subprocess.run(["rm", "-rf", self.target, outside])
                write_tree(outside, {"x.dll": b"outside", "x.dat": b"outside"})
                write_tree(self.target, {"client.exe": b"old"})
                os.makedirs(os.path.dirname(os.path.join(self.target, link)), exist_ok=True)
                os.symlink(outside, os.path.join(self.target, link))
                archive = full_archive([(b"client.exe", b"new")] + [(n, b"evil") for n in names])
                result = run_extract(self.prefix, self.installer("l.exe", archive), TARGET)
                self.assertEqual(result.code, R.kResultArchiveEntry, result)
                self.assertEqual(read_tree(outside), {"x.dll": b"outside", "x.dat": b"outside"})
                self.assertEqual(read_file_bytes(os.path.join(self.target, "client.exe")), b"old")

    def test_a_linked_data_directory_is_not_swept_and_a_directory_is_not_replaced(self):
        outside = self.prefix.unix_path(r"C:\outside")
        write_tree(outside, {"documents.txt": b"the user's", "sub/more.txt": b"the user's too"})
        write_tree(self.target, {"client.exe": b"old", "plugins/p.dll": b"p"})
        os.symlink(outside, os.path.join(self.target, "data"))
        result = run_extract(self.prefix, self.installer("d.exe", full_archive([(b"client.exe", b"new")])), TARGET)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(read_tree(outside), {"documents.txt": b"the user's", "sub/more.txt": b"the user's too"})
        self.assertTrue(os.path.islink(os.path.join(self.target, "data")))

        # An entry named as an existing directory: refused, the folder stays.
        result = run_extract(self.prefix, self.installer("p.exe", full_archive([(b"plugins", b"file")])), TARGET)
        self.assertEqual(result.code, R.kResultArchiveEntry, result)
        self.assertEqual(read_file_bytes(os.path.join(self.target, "plugins", "p.dll")), b"p")

    def test_file_links_are_neither_written_through_nor_moved(self):
        # Wine lists a symbolic link to a file as a plain file, and moving it
        # moves the file it points to: only opening it shows what it is.
        outside = self.prefix.unix_path(r"C:\outside")
        write_tree(outside, {"t.txt": b"outside"})
        write_tree(self.target, {"client.exe": b"old"})
        os.makedirs(os.path.join(self.target, "data"))
        os.symlink(os.path.join(outside, "t.txt"), os.path.join(self.target, "README.txt"))
        os.symlink(os.path.join(outside, "t.txt"), os.path.join(self.target, "data", "link.txt"))
        archive = full_archive([(b"client.exe", b"new"), (b"README.txt", b"readme")])
        result = run_extract(self.prefix, self.installer("r.exe", archive), TARGET)
        self.assertEqual(result.code, R.kResultArchiveEntry, result)
        self.assertEqual(read_tree(outside), {"t.txt": b"outside"})
        self.assertEqual(read_file_bytes(os.path.join(self.target, "client.exe")), b"old")

        # Without the link in the way, the stale link under data is left alone.
        os.remove(os.path.join(self.target, "README.txt"))
        result = run_extract(self.prefix, self.installer("r.exe", archive), TARGET)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(read_tree(outside), {"t.txt": b"outside"})
        self.assertTrue(os.path.islink(os.path.join(self.target, "data", "link.txt")))

    def test_a_journal_naming_files_through_a_link_is_set_aside(self):
        outside = self.prefix.unix_path(r"C:\outside")
        write_tree(outside, {"victim.txt": b"outside", "d/x.txt": b"outside"})
        write_tree(self.target, {"client.exe": b"old"})
        os.symlink(outside, os.path.join(self.target, "lnk"))
        # A forged journal: new content of lnk/victim.txt in place, nothing
        # under the temporary names, and a directory behind the link.
        name = b"lnk/victim.txt"
        entry = b"\x01" + varint(0) + varint(len(name)) + name + b"\x00" + varint(7) + digest(b"outside")
        body = b"QnTxnJn2" + varint(4242) + varint(1) + entry + varint(1) + varint(5) + b"lnk/d"
        with open(os.path.join(self.target, "~TMP_journal~"), "wb") as f:
            f.write(body + digest(body))
        result = run_extract(self.prefix, self.installer("j.exe", full_archive([(b"client.exe", b"new")])), TARGET)
        self.assertEqual(result.code, R.kResultJournalSetAside, result)
        self.assertEqual(read_tree(outside), {"victim.txt": b"outside", "d/x.txt": b"outside"})
        self.assertEqual(read_file_bytes(os.path.join(self.target, "client.exe")), b"new")


def read_file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


if __name__ == "__main__":
    winetest.main()
