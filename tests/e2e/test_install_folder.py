"""A folder that holds no install belongs to its user: a portable install
run from Downloads writes the client's files there and sweeps nothing, and
an update pointed at Documents ends with 28 before anything is touched."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
from install_support import InstallCase, sample_files  # noqa: E402
from result_codes import R, update_run_exit_code  # noqa: E402

# A user's folder: a "data" of their own, a note whose name starts like a
# temporary file, and one named as the installer's leftovers are.
USER_FILES = {
    "data/thesis.docx": b"chapter one",
    "data/skin.dat": b"the user's own skin.dat",
    "data/photos/cat.jpg": b"\xff\xd8 cat",
    "~tmp notes.txt": b"remember the milk",
    "~TMP_4242_0~": b"not a leftover of any install",
}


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


if __name__ == "__main__":
    winetest.main()
