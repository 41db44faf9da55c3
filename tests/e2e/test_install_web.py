"""The web-installer run's retry loop as a user meets it: an attempt whose
downloads all fail is put to the user, Retry runs a complete new attempt,
which downloads the signed full installer and installs the client; the one
result report of the run then carries the result, the error shown, the
installer's name, the computed user id and the system version. (The single
attempts, their codes and reports are the web-install tests' subject.)"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import web_server  # noqa: E402
import web_support  # noqa: E402
import window_support as ws  # noqa: E402
from install_support import CAPTION, IDCANCEL, IDRETRY, PROGRESS_CLASS, InstallCase, pack_full, sample_files  # noqa: E402

EN = ws.lang_texts("en")
INSTALLER_NAME = "QuarnelBetaWebSetup.exe"


class WebInstallerRun(InstallCase):
    def setUp(self):
        super().setUp()
        self.server = web_server.DownloadServer()
        self.addCleanup(self.server.close)
        self.endpoint = web_support.ReportEndpoint(self.prefix, os.path.join(self.work, "tls"))
        self.addCleanup(self.endpoint.close)
        signer = web_support.Signer(os.path.join(self.work, "certs"), "Quarnel Test Publisher")
        full = pack_full(sample_files(), os.path.join(self.work, "full.exe"), work=self.work)
        self.full = signer.sign(full, os.path.join(self.work, "full-signed.exe"))
        web = web_support.web_installer(os.path.join(self.work, "web.exe"), self.server.url("/setup.exe"))
        self.web = self.prefix.put_installer(INSTALLER_NAME, source=web)

    def test_retry_after_a_failed_attempt_installs_and_reports_once(self):
        m = self.machine
        with open(self.full, "rb") as f:
            full = f.read()
        # The three downloads of the first attempt fail (with the countdowns
        # between them); the second attempt gets the installer.
        self.server.script("/setup.exe", [web_server.status(404)] * 3 + [web_server.body(full)])
        # silent is not in force for a web installer: window and questions come.
        p = self.prefix.start(self.web, "/silent", asuser=True, env={"QN_CLIENT_MODE": "exit"})
        self.ui.wait(cls=PROGRESS_CLASS, timeout=60)
        box = self.ui.message_box(CAPTION, timeout=120)
        self.assertEqual(box.text, f"{EN[12]}\n\n({EN[8]}51)")
        self.assertEqual([b[0] for b in box.buttons], [IDRETRY, IDCANCEL])
        self.assertEqual(self.endpoint.reports(), [], "no report before the run ends")
        self.ui.press(box.hwnd, IDRETRY)
        self.assertEqual(p.wait(180), 0, p.stderr[-2000:])

        self.assertEqual(self.server.count("/setup.exe"), 4)
        got = m.files(m.per_user_dir)
        for name, data in sample_files().items():
            self.assertEqual(got.get(name), data, name)
        self.assertEqual(len(m.wait_client_log(m.per_user_dir)), 1)

        reports = ws.wait_for(self.endpoint.reports, timeout=60)
        self.assertEqual(len(reports), 1, reports)
        r = reports[0]
        self.assertEqual((r["result"], r["errorShown"], r["installerName"]), ("0", "1", INSTALLER_NAME))
        self.assertRegex(r["uid"], r"^[0-9a-f]{40}$")
        # The prefix is Windows 10, and the installer's manifest lets it see so.
        self.assertRegex(r["osVersion"], r"^Windows 10 0 \d+ 2$")


if __name__ == "__main__":
    winetest.main()
