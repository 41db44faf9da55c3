"""A folder that holds no install belongs to its user: a portable install
run from Downloads writes the client's files there and sweeps nothing, and
an update pointed at Documents ends with 28 before anything is touched. The
small files the installer writes outside its transaction (the redirect
marker of a program-files install, the preload file, the update run's
"<target>.redir" and its write test) are written under a name of their own
and moved over whatever stands at their name, so that a symbolic or hard
link planted there is replaced and what it leads to stays as it was."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
from install_support import InstallCase, sample_files  # noqa: E402
from result_codes import R, update_run_exit_code  # noqa: E402

PROGRAM_DIR = r"C:\Program Files\QuarnelBeta"
PRECIOUS = b"[settings]\r\nkeep=this\r\n"

# A user's folder: a "data" of their own, a note whose name starts like a
# temporary file, and one named as the installer's leftovers are.
USER_FILES = {
    "data/thesis.docx": b"chapter one",
    "data/skin.dat": b"the user's own skin.dat",
    "data/photos/cat.jpg": b"\xff\xd8 cat",
    "~tmp notes.txt": b"remember the milk",
    "~TMP_4242_0~": b"not a leftover of any install",
}


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class UserFolder(InstallCase):
    def downloads(self):
        return f"C:\\users\\{self.prefix.user_name}\\Downloads"

    def test_portable_install_from_a_users_folder_keeps_every_file_of_theirs(self):
        m = self.machine
        m.lay_down(self.downloads(), USER_FILES)
        setup = self.installer()
        r = self.prefix.run(setup, "/silent", "/portable", asuser=True, env={"QN_CLIENT_MODE": "exit"})
        self.assertEqual(r.code, 0, r)
        got = m.files(self.downloads())
        for name, data in USER_FILES.items():
            if name != "data/skin.dat":  # the archive's own file of that name replaces it
                self.assertEqual(got.get(name), data, name)
        for name, data in sample_files().items():
            self.assertEqual(got.get(name), data, name)
        self.assertEqual(len(got["inst_ver.dat"]), 20)

    def test_update_of_a_folder_without_an_install_gives_28_and_touches_nothing(self):
        m = self.machine
        documents = f"C:\\users\\{self.prefix.user_name}\\Documents"
        m.lay_down(documents, USER_FILES)
        before = m.files(documents)
        setup = self.installer(name="QuarnelBetaUpdate.exe")
        target = documents + "\\QuarnelBeta.exe"
        for flags, code in [("0", R.kResultInvalidArguments), ("3", R.kResultInvalidArguments),
                            ("8", update_run_exit_code(R.kResultInvalidArguments))]:
            with self.subTest(flags=flags):
                run = self.prefix.start(setup, command_line=f'"{setup}" /update "{target}" {flags}')
                self.assertEqual(run.wait(60), code, run.stderr[-3000:])
                self.assertEqual(m.files(documents), before)
                self.assertFalse(os.path.exists(m.unix(m.per_user_dir)))
                self.assertIsNone(m.uninstall_entry("HKCU"))


class PlantedLinks(InstallCase):
    """Links to a file outside, planted at the names of the installer's
    markers before a run; the run replaces each link with its own file."""

    def plant(self, windows_path, kind):
        """A link of kind ("symlink" or "hard link") at windows_path to a new
        file outside every install folder; the outside file's host path."""
        outside = self.machine.unix("C:\\outside\\" + windows_path.rsplit("\\", 1)[-1] + ".ini")
        os.makedirs(os.path.dirname(outside), exist_ok=True)
        for path in (outside, self.machine.unix(windows_path)):
            if os.path.lexists(path):
                os.unlink(path)
        with open(outside, "wb") as f:
            f.write(PRECIOUS)
        link = self.machine.unix(windows_path)
        os.makedirs(os.path.dirname(link), exist_ok=True)
        if kind == "symlink":
            os.symlink(outside, link)
        else:
            os.link(outside, link)
        return outside

    def assert_replaced(self, windows_path, outside, content):
        self.assertEqual(read_bytes(outside), PRECIOUS, "the link's target was written")
        link = self.machine.unix(windows_path)
        self.assertFalse(os.path.islink(link))
        self.assertEqual(os.stat(link).st_nlink, 1)
        self.assertEqual(read_bytes(link), content)

    def test_program_files_install_replaces_links_at_the_redirect_marker_and_the_preload_file(self):
        m = self.machine
        setup = self.installer()
        firewall_env, _ = m.use_fake_firewall()
        for kind in ("symlink", "hard link"):
            with self.subTest(kind):
                marker = PROGRAM_DIR + "\\QuarnelBeta.exe.redir"
                outside_marker = self.plant(marker, kind)
                outside_preload = self.plant(m.preload, kind)
                r = self.prefix.run(setup, "/silent", "/program_files", "/oem_referrer", "acme",
                                    env=dict(firewall_env, QN_CLIENT_MODE="exit"))
                self.assertEqual(r.code, 0, r)
                self.assert_replaced(marker, outside_marker, b"")
                self.assert_replaced(m.preload, outside_preload, b"referrer = acme\n")

    def test_update_run_replaces_links_at_its_marker_and_its_write_test(self):
        m = self.machine
        m.lay_down(PROGRAM_DIR, sample_files("v1"))
        target = PROGRAM_DIR + "\\QuarnelBeta.exe"
        setup = self.installer(sample_files("v2"), name="QuarnelBetaUpdate.exe")
        for kind in ("symlink", "hard link"):
            with self.subTest(kind):
                marker = target + ".redir"
                outside_marker = self.plant(marker, kind)
                write_test = PROGRAM_DIR + "\\~~QuarnelBeta_WRITE_TEST~~"
                outside_test = self.plant(write_test, kind)
                # Flags 8: the marker, then the files; flags 2: the write
                # test, then the files in place.
                for flags, code in [("8", R.kResultUpdateBase), ("2", 0)]:
                    run = self.prefix.start(setup, command_line=f'"{setup}" /update "{target}" {flags}')
                    self.assertEqual(run.wait(120), code, run.stderr[-3000:])
                self.assertEqual(read_bytes(outside_test), PRECIOUS, "the write test wrote through its link")
                self.assert_replaced(marker, outside_marker, b"")
                self.assertFalse(os.path.lexists(m.unix(write_test)))
                self.assertEqual(m.files(PROGRAM_DIR)["QuarnelBeta.exe"], sample_files("v2")["QuarnelBeta.exe"])


if __name__ == "__main__":
    winetest.main()
