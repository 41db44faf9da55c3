"""A full install as a user meets it, per install mode: what lands in the
install directory, the uninstall entry, the links, the client started with
the forwarded arguments (per user) and the program-files extras (URL
protocol, firewall exceptions, redirect marker, preload file)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
from install_support import InstallCase, sample_files, read_lines, URL_PROTOCOL_KEY  # noqa: E402

INSTALLED_VERSION_FILE = "inst_ver.dat"


class PerUser(InstallCase):
    def test_files_entry_client_and_links(self):
        m = self.machine
        files = sample_files()
        setup = self.installer(files)
        r = self.prefix.run(setup, "/silent", "/foo", "two words", asuser=True, env={"QN_CLIENT_MODE": "exit"})
        self.assertEqual(r.code, 0, r)

        d = m.per_user_dir
        got = m.files(d)
        log = m.wait_client_log(d)
        got.pop("QuarnelBeta.log", None)
        self.assertEqual(len(got.pop(INSTALLED_VERSION_FILE, b"")), 20, "the archive's digest")
        self.assertEqual(got, files)

        # Started from the install directory with the forwarded arguments.
        self.assertEqual(log, ['QuarnelBeta.exe "/foo" "two words"'])

        entry = m.uninstall_entry("HKCU")
        self.assertIsNotNone(entry)
        self.assertEqual(entry["InstallLocation"], d)
        self.assertEqual(entry["DisplayIcon"], d + "\\QuarnelBeta.exe")
        self.assertEqual(entry["UninstallString"], f'"{d}\\QuarnelBeta.exe" /uninstall')
        self.assertIsNone(m.uninstall_entry("HKLM"))

        links = m.links()
        self.assertEqual(sorted(links), sorted(m.link_paths()))
        for link in links.values():
            self.assertEqual(link["target"].lower(), (d + "\\QuarnelBeta.exe").lower())
            self.assertEqual(link["working_dir"], d)
            self.assertIsNone(link["arguments"])
        # Nothing of program-files mode.
        self.assertNotIn("QuarnelBeta.exe.redir", m.files(d))
        self.assertFalse(os.path.exists(m.unix(m.preload)))
        self.assertIsNone(self.prefix.reg_values(URL_PROTOCOL_KEY))

    def test_interactive_install_shows_the_window_and_leftovers_go(self):
        m = self.machine
        m.lay_down(m.per_user_dir, {"QuarnelBeta_new.exe": b"left", "QuarnelBeta_new.exe.sig": b"sig"})
        setup = self.installer()
        p = self.prefix.start(setup, asuser=True, env={"QN_CLIENT_MODE": "exit"},
                              winedebug="+class")
        self.assertEqual(p.wait(120), 0, p.stderr[-3000:])
        self.assertIn("QuarnelBetaInstaller", p.stderr, "the progress window's class was registered")
        left = m.files(m.per_user_dir)
        self.assertNotIn("QuarnelBeta_new.exe", left)
        self.assertNotIn("QuarnelBeta_new.exe.sig", left)
        self.assertEqual(len(m.wait_client_log(m.per_user_dir)), 1)


class ProgramFiles(InstallCase):
    """Elevated, as the copy that the hand-over starts: no client start,
    links for all users to the launcher, the URL protocol, three firewall
    exceptions, the redirect marker and the preload file."""

    def run_program_files(self, *args, setup=None):
        firewall_env, self.firewall_store = self.machine.use_fake_firewall()
        env = dict(firewall_env, QN_CLIENT_MODE="exit")
        r = self.prefix.run(setup or self.installer(), "/silent", "/program_files", *args, env=env)
        self.assertEqual(r.code, 0, r)
        return r

    def test_machine_wide_install(self):
        m = self.machine
        self.run_program_files("/oem_referrer", "acme", "/noautostart")
        d = m.program_files_dir
        got = m.files(d)
        self.assertEqual(got.pop("QuarnelBeta.exe.redir"), b"")
        got.pop("inst_ver.dat")
        self.assertEqual(got, sample_files(), "no client start, so no client log either")

        entry = m.uninstall_entry("HKLM")
        self.assertEqual(entry["InstallLocation"], d)
        launcher = d + "\\QuarnelBetaLauncher.exe"
        links = m.links(common=True)
        self.assertEqual(sorted(links), sorted(m.link_paths(common=True)))
        for link in links.values():
            self.assertEqual(link["target"].lower(), launcher.lower())
        self.assertEqual(m.links(), {})

        protocol = self.prefix.reg_values(URL_PROTOCOL_KEY)
        self.assertEqual(protocol["URL Protocol"].data, "")
        self.assertEqual(self.prefix.reg_value(URL_PROTOCOL_KEY + r"\shell\open\command", ""),
                         f'"{launcher}" /uri %1')

        self.assertEqual(read_lines(self.firewall_store), [
            f"1|{d}\\QuarnelBeta.exe|QuarnelBeta",
            f"1|{d}\\QuarnelBetaWebHelper.exe|QuarnelBeta",
            f"1|{d}\\QuarnelBetaCrashService.exe|QuarnelBeta",
        ])

        with open(m.unix(m.preload), "rb") as f:
            preload = f.read()
        self.assertEqual(preload, b"referrer = acme\ndisableautostart = true\n")
        self.assertEqual(len(preload), 40)

    def test_preload_file_follows_the_referrer(self):
        m = self.machine
        setup = self.installer()
        cases = [
            (["/oem_referrer", "acme"], b"referrer = acme\n"),
            (["/oem_referrer", "\u00e4rger"], "referrer = \u00e4rger\n".encode()),
            ([], None),  # without a referrer the earlier file goes
        ]
        for args, content in cases:
            with self.subTest(args=args):
                if content is None:
                    self.assertTrue(os.path.exists(m.unix(m.preload)))
                self.run_program_files(*args, setup=setup)
                if content is None:
                    self.assertFalse(os.path.exists(m.unix(m.preload)))
                else:
                    with open(m.unix(m.preload), "rb") as f:
                        self.assertEqual(f.read(), content)


class Portable(InstallCase):
    def test_installs_beside_the_installer(self):
        m = self.machine
        folder = "C:\\Apps\\Quarnel"
        setup = self.installer(folder=folder)
        r = self.prefix.run(setup, "/silent", "/portable", asuser=True, env={"QN_CLIENT_MODE": "exit"})
        self.assertEqual(r.code, 0, r)
        got = m.files(folder)
        self.assertIn("QuarnelBetaSetup.exe", got)
        for name, data in sample_files().items():
            self.assertEqual(got.get(name), data, name)
        self.assertEqual(m.wait_client_log(folder), ['QuarnelBeta.exe "/portable"'])
        self.assertEqual(m.uninstall_entry("HKCU")["InstallLocation"], folder)
        self.assertFalse(os.path.exists(m.unix(m.per_user_dir)))
        links = m.links(name="QuarnelBeta Portable - Quarnel.lnk")
        self.assertEqual(len(links), 2, m.link_paths(name="QuarnelBeta Portable - Quarnel.lnk"))
        for link in links.values():
            self.assertEqual(link["target"].lower(), (folder + "\\QuarnelBeta.exe").lower())
            self.assertEqual(link["arguments"], "/portable")


if __name__ == "__main__":
    winetest.main()
