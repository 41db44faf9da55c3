"""DLLs planted where the installer is run from: a full install, a web
install and an update run load no DLL from the installer's folder (the
user's Downloads) or from the current directory, neither at process start
(the imports and their imports) nor later, also none that a system DLL
loads by bare name for itself.

The marker DLL (fixtures/marker/marker.dll) leaves "<its path>.loaded"
when its DllMain runs. It is copied into both folders under each name in
PLANTED: the DLLs that a loader trace (WINEDEBUG=+loaddll) shows loaded by
the runs, from process start on. Each run is traced the same way and
checks that the names of its own list were loaded, and as Wine's own
modules, so that a name that is no longer asked for shows up here."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import trees  # noqa: E402
import winetest  # noqa: E402
import web_server  # noqa: E402
import web_support  # noqa: E402
from install_support import InstallCase, pack_full, sample_files  # noqa: E402

# Loaded by name once the installer runs (the installer's own imports and
# theirs are resolved before it starts, so no call of its own can guard
# them): the theme library and the display driver of the first window in
# every run; in a web install also the download's and the signature
# check's, and what those load in turn. Under Wine the planted copies of
# the first two are never run in any case (it loads its own module in their
# place); the security packages of the download are: there a missing
# restriction shows.
WINDOW = ("uxtheme.dll", "winex11.drv")
FULL_INSTALL = WINDOW
UPDATE_RUN = WINDOW
WEB_INSTALL = WINDOW + ("bcrypt.dll", "crypt32.dll", "dbghelp.dll", "dnsapi.dll", "imagehlp.dll", "iphlpapi.dll",
                        "kerberos.dll", "mpr.dll", "msv1_0.dll", "netapi32.dll", "nsi.dll", "rsaenh.dll",
                        "schannel.dll", "secur32.dll", "wininet.dll", "wintrust.dll", "ws2_32.dll")
# Every DLL a loader trace of a full install shows from process start,
# before any line of the installer runs: its static imports and theirs. A
# planted one of these runs its DllMain unless the import is one the system
# finds among its known DLLs (SHELL32 once drew shcore in that way).
STARTUP = ("actxprxy.dll", "advapi32.dll", "combase.dll", "comctl32.dll", "dnsapi.dll", "gdi32.dll", "imm32.dll",
           "iphlpapi.dll", "kernel32.dll", "kernelbase.dll", "msvcrt.dll", "nsi.dll", "ole32.dll", "oleaut32.dll",
           "propsys.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
           "ucrtbase.dll", "user32.dll", "userenv.dll", "version.dll", "win32u.dll", "windowscodecs.dll",
           "ws2_32.dll", "zlib1.dll")
PLANTED = sorted(set(STARTUP + FULL_INSTALL + WEB_INSTALL + UPDATE_RUN))

OLD_DIR = r"C:\Program Files\QuarnelBeta"
_LOADED = re.compile(r'trace:loaddll:\w+ Loaded L"((?:[^"\\]|\\.)*)" at \S+: (\w+)')


def loaded(trace):
    """{lower-case file name: [(Windows path, "builtin" or "native")]} of
    every module load in a +loaddll trace."""
    found = {}
    for m in _LOADED.finditer(trace):
        path = m.group(1).replace("\\\\", "\\")
        found.setdefault(path.rsplit("\\", 1)[-1].lower(), []).append((path, m.group(2)))
    return found


class Planted(InstallCase):
    def setUp(self):
        super().setUp()
        marker = trees.win_file(os.path.join("fixtures", "marker", "marker.dll"))
        downloads = f"C:\\users\\{self.prefix.user_name}\\Downloads"
        # The programs of a test start in the prefix's harness folder.
        self.folders = [self.prefix.unix_path(downloads), self.prefix.files]
        for folder in self.folders:
            for name in PLANTED:
                self.prefix.put_file(marker, self.prefix.windows_path(os.path.join(folder, name)))

    def assert_nothing_planted_loaded(self, run, code, names):
        marks = sorted(os.path.join(folder, name) for folder in self.folders
                       for name in os.listdir(folder) if name.endswith(".loaded"))
        self.assertEqual(marks, [], "planted DLLs ran")
        self.assertEqual(code, 0, run.stderr[-3000:])
        # Wine may find a planted file and still load its own module in its
        # place ("builtin", the file's code never runs); a "native" load of a
        # planted name is the planted file.
        modules = loaded(run.stderr)
        for name in names:
            with self.subTest(name):
                loads = modules.get(name, [])
                self.assertTrue(loads, f"{name} is no longer loaded: leave it out of the list")
                self.assertEqual([path for path, kind in loads if kind != "builtin"], [])

    def test_full_install(self):
        setup = self.installer()
        run = self.prefix.start(setup, "/silent", asuser=True, env={"QN_CLIENT_MODE": "exit"},
                                winedebug="+loaddll")
        self.assert_nothing_planted_loaded(run, run.wait(120), FULL_INSTALL)

    def test_web_install(self):
        server = web_server.DownloadServer()
        self.addCleanup(server.close)
        endpoint = web_support.ReportEndpoint(self.prefix, os.path.join(self.work, "tls"))
        self.addCleanup(endpoint.close)
        signer = web_support.Signer(os.path.join(self.work, "certs"), "Quarnel Test Publisher")
        full = signer.sign(pack_full(sample_files(), os.path.join(self.work, "full.exe"), work=self.work),
                           os.path.join(self.work, "full-signed.exe"))
        with open(full, "rb") as f:
            server.script("/setup.exe", [web_server.body(f.read())])
        web = web_support.web_installer(os.path.join(self.work, "web.exe"), server.url("/setup.exe"))
        setup = self.prefix.put_installer("QuarnelBetaWebSetup.exe", source=web)
        run = self.prefix.start(setup, asuser=True, env={"QN_CLIENT_MODE": "exit"}, winedebug="+loaddll")
        self.assert_nothing_planted_loaded(run, run.wait(180), WEB_INSTALL)

    def test_update_run(self):
        self.machine.lay_down(OLD_DIR, sample_files("v1"))
        setup = self.installer(sample_files("v2"), name="QuarnelBetaUpdate.exe")
        line = f'"{setup}" /update "{OLD_DIR}\\QuarnelBeta.exe" 2'
        run = self.prefix.start(setup, command_line=line, winedebug="+loaddll")
        self.assert_nothing_planted_loaded(run, run.wait(120), UPDATE_RUN)


if __name__ == "__main__":
    winetest.main()
