"""The web-installer run as a user meets it: a web installer made by qnpack
downloads a signed full installer from a local server, runs it with
/webinstall and waits for it; failed attempts are offered for retry, and a
downloaded installer that fails ends the run with 55 without a question."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import web_server  # noqa: E402
import web_support  # noqa: E402
import window_support as ws  # noqa: E402
from extract_support import installer_with_body, payload_body  # noqa: E402
from install_support import CAPTION, IDOK, IDRETRY, IDCANCEL, InstallCase, pack_full, sample_files  # noqa: E402

EN = ws.lang_texts("en")


class WebInstallerRun(InstallCase):
    def setUp(self):
        super().setUp()
        self.server = web_server.DownloadServer()
        self.addCleanup(self.server.close)
        self.signer = web_support.Signer(os.path.join(self.work, "certs"), "Quarnel Test Publisher")
        full = pack_full(sample_files(), os.path.join(self.work, "full.exe"), work=self.work)
        self.full = self.signer.sign(full, os.path.join(self.work, "full-signed.exe"))
        web = web_support.web_installer(os.path.join(self.work, "web.exe"), self.server.url("/setup.exe"))
        self.web = self.prefix.put_installer("QuarnelBetaWebSetup.exe", source=web)

    def data(self, path):
        with open(path, "rb") as f:
            return f.read()

    def start(self, *args):
        # silent is not in force for a web installer; the window and the
        # questions come all the same.
        return self.prefix.start(self.web, "/silent", *args, asuser=True, env={"QN_CLIENT_MODE": "exit"})

    def assertInstalled(self):
        m = self.machine
        got = m.files(m.per_user_dir)
        for name, data in sample_files().items():
            self.assertEqual(got.get(name), data, name)
        self.assertEqual([n for n in got if n.lower().startswith("qnwebinst")], [], "the download is deleted")

    def test_download_runs_the_full_installer_which_installs(self):
        m = self.machine
        self.server.script("/setup.exe", [web_server.body(self.data(self.full))])
        p = self.start("/foo")
        self.assertEqual(p.wait(180), 0, p.stderr[-2000:])
        self.assertInstalled()
        # The full installer got /webinstall and the forwarded argument, and
        # handed the argument on to the client.
        self.assertEqual(m.wait_client_log(m.per_user_dir), ['QuarnelBeta.exe "/foo"'])
        self.assertEqual(self.server.count("/setup.exe"), 1)

    def test_failed_attempt_is_offered_for_retry(self):
        # Every download of the first attempt fails (three, with the
        # countdowns between them); the second attempt gets the installer.
        self.server.script("/setup.exe", [web_server.status(404)] * 3 + [web_server.body(self.data(self.full))])
        p = self.start()
        self.ui.wait(cls="QuarnelBetaInstaller", timeout=60)
        box = self.ui.message_box(CAPTION, timeout=120)
        self.assertEqual(box.text, f"{EN[12]}\n\n({EN[8]}51)")
        self.assertEqual([b[0] for b in box.buttons], [IDRETRY, IDCANCEL])
        self.ui.press(box.hwnd, IDRETRY)
        self.assertEqual(p.wait(180), 0, p.stderr[-2000:])
        self.assertEqual(self.server.count("/setup.exe"), 4)
        self.assertInstalled()

    def test_downloaded_installer_that_fails_ends_with_55_without_a_question(self):
        body = bytearray(payload_body(self.full))
        body[40] ^= 0x01
        damaged = installer_with_body(bytes(body), os.path.join(self.work, "damaged.exe"))
        signed = self.signer.sign(damaged, os.path.join(self.work, "damaged-signed.exe"))
        self.server.script("/setup.exe", [web_server.body(self.data(signed))])
        p = self.start()
        # The downloaded installer's own dialog: its payload is damaged.
        box = self.ui.message_box(CAPTION, timeout=120)
        self.assertEqual(box.text, f"{EN[9]}\n\n({EN[8]}2)")
        self.ui.press(box.hwnd, IDOK)
        # No question follows: a second box would keep the run waiting.
        self.assertEqual(p.wait(60), 55, p.stderr[-2000:])
        self.assertEqual(self.server.count("/setup.exe"), 1)


if __name__ == "__main__":
    winetest.main()
