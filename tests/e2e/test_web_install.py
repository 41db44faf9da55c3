"""One web-install attempt (RunWebInstall through web_tool.exe, as the
web-installer run makes it) under Wine as a normal user, against a local
HTTP server with real sockets. The downloaded "full installer" is the
stand-in that logs how it was started and ends with a chosen code; it is
signed with osslsigncode and certificates made at test time."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import web_server  # noqa: E402
import web_support  # noqa: E402

CAPTION = "Quarnel Installer"
WINDOW_CLASS = "QuarnelBetaInstaller"
STATUS_LINE = 50
RETRY_TEXT = "Unable to download Quarnel... will try again in {} second(s)"
CANCEL_QUESTION = "The installation of Quarnel is not complete. Do you want to cancel?"
IDYES = 6


class WebInstall(winetest.WineTestCase):
    def setUp(self):
        super().setUp()
        self.server = web_server.DownloadServer()
        self.addCleanup(self.server.close)
        self.work = os.path.join(self.prefix.files, "web")
        os.makedirs(self.work)
        self.ours = web_support.Signer(os.path.join(self.work, "certs"), "Quarnel Test Publisher")
        self.stand_in = winetest.win_tool("stand_in_setup")
        self.signed = self.ours.sign(self.stand_in, os.path.join(self.work, "signed.exe"))
        self.log = os.path.join(self.prefix.drive_c, "stand-in.log")
        self.installer = self.web_installer("http://127.0.0.1:1/not-this-one.exe", self.server.url("/setup.exe"))

    # --- helpers

    def web_installer(self, *urls, name="web.exe"):
        return web_support.web_installer(os.path.join(self.work, name), *urls)

    @property
    def install_dir(self):
        return f"C:\\users\\{self.prefix.user_name}\\AppData\\Roaming\\QuarnelBeta"

    def unix(self, windows_path):
        return self.prefix.unix_path(windows_path)

    def start(self, *args, installer=None, tool=None, exit_code=0, sleep_ms=0):
        env = {"QN_STAND_IN_LOG": "C:\\stand-in.log", "QN_STAND_IN_EXIT": str(exit_code),
               "QN_STAND_IN_SLEEP": str(sleep_ms)}
        return self.prefix.start(tool or web_support.web_tool(), "install",
                                 self.prefix.windows_path(installer or self.installer), *args,
                                 asuser=True, env=env)

    def finish(self, process, timeout=web_support.TOOL_TIMEOUT):
        r = process.result(timeout)
        f = web_support.fields(r.stdout)
        self.assertEqual(r.code, f["result"], r)
        return f

    def started(self):
        """(path, command line, mutex) of each start of the stand-in."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [tuple(line.split("\t")) for line in f.read().splitlines()]

    def downloaded_files(self):
        folder = self.unix(self.install_dir)
        if not os.path.isdir(folder):
            return []
        return sorted(n for n in os.listdir(folder) if n.lower().startswith("qnwebinst"))

    def serve(self, *responses):
        self.server.script("/setup.exe", list(responses))

    def signed_body(self):
        with open(self.signed, "rb") as f:
            return f.read()

    # --- cases

    def test_success_runs_the_checked_installer_with_the_forwarded_arguments(self):
        self.serve(web_server.body(self.signed_body()))
        p = self.start("/mu", "2", "/uid", "u1", "/extra", sleep_ms=3000)
        deadline = time.monotonic() + 60
        while not self.started() and time.monotonic() < deadline:
            time.sleep(0.1)
        windows = [w for w in self.ui.windows() if w.cls == WINDOW_CLASS]
        self.assertTrue(windows and not any(w.visible for w in windows),
                        f"the progress window is hidden while the installer runs: {windows}")
        f = self.finish(p)
        self.assertEqual(f["result"], 0)
        directory = self.install_dir + "-2"
        self.assertEqual(self.started(), [(directory + "\\QnWebInst0.exe",
                                           'QnWebInst0.exe "/mu" "2" /webinstall "/extra"', "free")])
        self.assertEqual(f["exitCode"], 0)
        self.assertGreaterEqual(f["runMs"], 2900)
        self.assertEqual(f["retries"], 0)
        self.assertEqual(f["phaseOver"], 1)
        self.assertEqual(f["mutexHeld"], 0)
        self.assertEqual(f["contentLength"], len(self.signed_body()))
        self.assertFalse(os.path.exists(self.unix(directory + "\\QnWebInst0.exe")))
        self.assertEqual(self.server.count("/setup.exe"), 1)
        self.assertEqual(self.server.count("/not-this-one.exe"), 0)

    def test_installer_exit_code_other_than_0(self):
        self.serve(web_server.body(self.signed_body()))
        f = self.finish(self.start(exit_code=5))
        self.assertEqual(f["result"], 55)
        self.assertEqual(f["exitCode"], 5)
        self.assertEqual(len(self.started()), 1)
        self.assertEqual(self.downloaded_files(), [])

    def test_download_that_fails_the_signature_check_never_runs(self):
        theirs = web_support.Signer(os.path.join(self.work, "certs"), "Someone Else")
        # The web installer itself signed by us: the download must be ours too.
        our_tool = self.ours.sign(web_support.web_tool(), os.path.join(self.work, "web_tool_signed.exe"))
        cases = [
            ("unsigned", self.stand_in, None, 53),
            ("tampered", web_support.tamper(self.signed, os.path.join(self.work, "tampered.exe")), None, 53),
            ("foreign subject", theirs.sign(self.stand_in, os.path.join(self.work, "theirs.exe")), our_tool, 53),
            ("same subject", self.signed, our_tool, 0),
            ("signed, web installer unsigned", theirs.sign(self.stand_in, os.path.join(self.work, "t2.exe")),
             None, 0),
        ]
        for what, download, tool, result in cases:
            with self.subTest(what):
                if os.path.exists(self.log):
                    os.remove(self.log)
                with open(download, "rb") as f:
                    self.serve(web_server.body(f.read()))
                f = self.finish(self.start(tool=tool))
                self.assertEqual(f["result"], result)
                self.assertEqual(len(self.started()), 0 if result else 1)
                self.assertEqual(self.downloaded_files(), [])
                self.assertEqual(f["mutexHeld"], 1 if result else 0, "the mutex stays held for a retry")

    def test_bad_bodies_end_the_attempt_without_a_retry(self):
        body = self.signed_body()
        cases = [
            ("not an executable", web_server.body(b"<html>" + body[6:]), 54),
            ("closed early", web_server.body(body[:len(body) // 2], length=len(body)), 54),
        ]
        for what, response, result in cases:
            with self.subTest(what):
                self.serve(response)
                before = self.server.count("/setup.exe")
                f = self.finish(self.start())
                self.assertEqual(f["result"], result)
                self.assertEqual(f["retries"], 0)
                self.assertEqual(self.server.count("/setup.exe") - before, 1)
                self.assertEqual(self.started(), [])
                self.assertEqual(self.downloaded_files(), [])

    def test_404_then_200_after_ten_seconds(self):
        self.serve(web_server.status(404), web_server.body(self.signed_body()))
        f = self.finish(self.start())
        self.assertEqual(f["result"], 0)
        self.assertEqual(f["retries"], 1)
        first, second = self.server.times("/setup.exe")
        self.assertGreaterEqual(second - first, 9.5)
        self.assertLess(second - first, 15)
        self.assertEqual(len(self.started()), 1)

    def test_unreachable_three_times_with_countdowns(self):
        installer = self.web_installer(f"http://127.0.0.1:{web_server.closed_port()}/setup.exe", name="dead.exe")
        began = time.monotonic()
        p = self.start(installer=installer)
        window = self.ui.wait(caption=CAPTION, cls=WINDOW_CLASS)
        seen = set()
        while p.poll() is None and time.monotonic() - began < 90:
            try:
                seen.add(self.ui.text(window, STATUS_LINE))
            except Exception:  # the window goes when the tool ends
                pass
            time.sleep(0.3)
        f = self.finish(p)
        elapsed = time.monotonic() - began
        self.assertEqual(f["result"], 52)
        self.assertEqual(f["retries"], 3)
        self.assertEqual(f["downloadError"], 12029)
        self.assertGreaterEqual(elapsed, 30)
        self.assertLess(elapsed, 60)
        for seconds in (10, 20, 1):
            self.assertIn(RETRY_TEXT.format(seconds), seen)
        self.assertEqual(self.downloaded_files(), [])

    def test_cancel_during_a_countdown(self):
        self.serve(web_server.status(404))
        p = self.start()
        window = self.ui.wait(caption=CAPTION, cls=WINDOW_CLASS)
        deadline = time.monotonic() + 60
        while not self.ui.text(window, STATUS_LINE).startswith("Unable to download") \
                and time.monotonic() < deadline:
            time.sleep(0.2)
        self.ui.close(window)
        box = self.ui.message_box(CAPTION)
        self.assertEqual(box.text, CANCEL_QUESTION)
        self.ui.press(box.hwnd, IDYES)
        f = self.finish(p)
        self.assertEqual(f["result"], 19)
        self.assertGreaterEqual(f["cancelMs"], 0)
        self.assertLessEqual(f["cancelMs"], 1100)  # the rest of the countdown's second at most
        self.assertEqual(self.server.count("/setup.exe"), 1)
        self.assertEqual(self.downloaded_files(), [])

    def test_url_option_bypasses_an_invalid_address_list(self):
        full = os.path.join(self.work, "full.exe")
        tree = os.path.join(self.work, "tree")
        os.makedirs(tree)
        with open(os.path.join(tree, "readme.txt"), "w") as f:
            f.write("not an address list\n")
        web_support.qnpack("full", "--stub", winetest.win_file("QuarnelBetaSetup.exe"), "--in", tree, "-o", full)
        broken = web_support.with_web_flag(full, os.path.join(self.work, "broken.exe"))
        self.serve(web_server.body(self.signed_body()))
        self.assertEqual(self.finish(self.start(installer=broken))["result"], 4)
        f = self.finish(self.start("/url", self.server.url("/setup.exe"), installer=broken))
        self.assertEqual(f["result"], 0)
        self.assertEqual(len(self.started()), 1)
        self.assertEqual(self.started()[0][1], "QnWebInst0.exe /webinstall")

    def test_locked_first_name_uses_the_second(self):
        held = self.install_dir + "\\QnWebInst0.exe"
        os.makedirs(self.unix(self.install_dir), exist_ok=True)
        with open(self.unix(held), "wb") as f:
            f.write(b"MZ old")
        release = os.path.join(self.prefix.drive_c, "release")
        holder = self.prefix.start(winetest.win_tool("holdfile"), "--release", "C:\\release", held)
        self.assertTrue(holder.wait_for_output("held", stream="stdout"), holder.stderr)
        self.serve(web_server.body(self.signed_body()))
        f = self.finish(self.start())
        self.assertEqual(f["result"], 0)
        self.assertEqual(self.started()[0][0], self.install_dir + "\\QnWebInst1.exe")
        self.assertTrue(self.started()[0][1].startswith("QnWebInst1.exe "))
        pending = self.prefix.reg_value(
            "HKLM\\System\\CurrentControlSet\\Control\\Session Manager", "PendingFileRenameOperations", [])
        self.assertTrue(any(held.lower() in str(item).lower() for item in pending), pending)
        open(release, "w").close()
        self.assertEqual(holder.wait(60), 0)
        self.assertEqual(self.downloaded_files(), ["QnWebInst0.exe"])


if __name__ == "__main__":
    winetest.main()
