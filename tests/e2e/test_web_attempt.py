"""One web-install attempt through web_tool.exe, which runs RunWebInstall as
the web-installer run does and reports what the installer does not show
outside: how soon a cancel during a countdown ends the attempt, and when the
interactive-run mutex is let go. The installer as a whole is tested in
test_web_install.py."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import web_server  # noqa: E402
import web_support  # noqa: E402
from result_codes import R  # noqa: E402

CAPTION = "Quarnel Installer"
WINDOW_CLASS = "QuarnelBetaInstaller"
STATUS_LINE = 50
CANCEL_QUESTION = "The installation of Quarnel is not complete. Do you want to cancel?"
IDYES = 6


class WebAttempt(winetest.WineTestCase):
    def setUp(self):
        super().setUp()
        self.server = web_server.DownloadServer()
        self.addCleanup(self.server.close)
        self.work = os.path.join(self.prefix.files, "web")
        os.makedirs(self.work)
        self.installer = web_support.web_installer(os.path.join(self.work, "web.exe"), self.server.url("/setup.exe"))

    def start(self):
        return self.prefix.start(web_support.web_tool(), "install", self.prefix.windows_path(self.installer),
                                 asuser=True, env={"QN_STAND_IN_LOG": "C:\\stand-in.log"})

    def finish(self, process):
        r = process.result(web_support.TOOL_TIMEOUT)
        f = web_support.fields(r.stdout)
        self.assertEqual(r.code, f["result"], r)
        return f

    def test_cancel_during_a_countdown_ends_within_a_second(self):
        self.server.script("/setup.exe", [web_server.status(404)])
        p = self.start()
        window = self.ui.wait(caption=CAPTION, cls=WINDOW_CLASS)
        deadline = time.monotonic() + 60
        while not self.ui.text(window, STATUS_LINE).startswith("Unable to download") \
                and time.monotonic() < deadline:
            time.sleep(0.2)
        self.ui.close(window)
        box = self.ui.message_box(CAPTION)
        self.assertEqual(box.text, CANCEL_QUESTION)
        left = int(re.search(r"in (\d+) second", self.ui.text(window, STATUS_LINE)).group(1))
        self.ui.press(box.hwnd, IDYES)
        f = self.finish(p)
        self.assertEqual(f["result"], R.kResultCancelled)
        self.assertGreaterEqual(f["cancelMs"], 0)
        # The countdown is not sat out: the run ends before the seconds still
        # shown when Yes was pressed had run down (it checks once a second).
        if left >= 3:
            self.assertLess(f["cancelMs"], (left - 1) * 1000)
        # On a loaded machine the countdown may run out before the close
        # reaches the window, and a second attempt starts: the report counts
        # exactly the attempts the server saw.
        self.assertGreaterEqual(f["retries"], 1)
        self.assertEqual(f["retries"], self.server.count("/setup.exe"))
        self.assertEqual((f["phaseOver"], f["mutexHeld"]), (0, 1))

    def test_interactive_mutex_is_let_go_only_to_start_a_checked_installer(self):
        signer = web_support.Signer(os.path.join(self.work, "certs"), "Quarnel Test Publisher")
        stand_in = winetest.win_tool("stand_in_setup")
        for what, download, held in (("unsigned", stand_in, 1),
                                     ("signed", signer.sign(stand_in, os.path.join(self.work, "s.exe")), 0)):
            with self.subTest(what):
                with open(download, "rb") as f:
                    self.server.script("/setup.exe", [web_server.body(f.read())])
                f = self.finish(self.start())
                self.assertEqual(f["result"], R.kResultInstallerNotStarted if held else 0)
                self.assertEqual((f["mutexHeld"], f["phaseOver"]), (held, 1))


if __name__ == "__main__":
    winetest.main()
