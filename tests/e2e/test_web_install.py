"""The web install as a user meets it: a web installer made by qnpack from
the built installer, started under Wine as a normal user, downloads from a
local HTTP server with real sockets and runs what it got. The downloaded
"full installer" is the stand-in that logs how it was started and ends with
a chosen code, signed with osslsigncode and certificates made at test time.
Every run ends with its result report, which reaches a local HTTPS endpoint
through the prefix's proxy settings."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import wineprefix  # noqa: E402
import web_server  # noqa: E402
import web_support  # noqa: E402
import window_support as ws  # noqa: E402
from install_support import Machine, pack_full, sample_files  # noqa: E402
from result_codes import R  # noqa: E402

CAPTION = "Quarnel Installer"
WINDOW_CLASS = "QuarnelBetaInstaller"
INSTALLER_NAME = "QuarnelBetaWebSetup.exe"
STATUS_LINE = 50
IDCANCEL, IDYES = 2, 6
EN = ws.lang_texts("en")
RETRY_TEXT = EN[24]
NO_INTERNET, UNKNOWN_ERROR, CORRUPT, ERROR_CODE = EN[12], EN[16], EN[9], EN[8]
# Seconds on a 2-core machine: ctest starts the longest tests first.
CTEST_COST = 170


def files_in(folder):
    """(path, size) of every plain file below folder, links not followed."""
    for dirpath, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(dirpath, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path, os.path.getsize(path)


class WebInstallCase(winetest.WineTestCase):
    """A prefix with the download server, the report endpoint, our signing
    certificate and the signed stand-in."""

    def setUp(self):
        super().setUp()
        self.server = web_server.DownloadServer()
        self.addCleanup(self.server.close)
        self.work = os.path.join(self.prefix.files, "web")
        os.makedirs(self.work)
        self.endpoint = web_support.ReportEndpoint(self.prefix, os.path.join(self.work, "tls"))
        self.addCleanup(self.endpoint.close)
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

    def start(self, *args, installer=None, exit_code=0, sleep_ms=0):
        """Starts a web installer from the user's Downloads folder."""
        path = self.prefix.put_installer(INSTALLER_NAME, source=installer or self.installer)
        env = {"QN_STAND_IN_LOG": "C:\\stand-in.log", "QN_STAND_IN_EXIT": str(exit_code),
               "QN_STAND_IN_SLEEP": str(sleep_ms)}
        return self.prefix.start(path, *args, asuser=True, env=env)

    def report(self):
        """The one report of the run."""
        deadline = time.monotonic() + 60
        while not self.endpoint.https.requests and time.monotonic() < deadline:
            time.sleep(0.1)
        reports = self.endpoint.reports()
        self.assertEqual(len(reports), 1, reports)
        return reports[0]

    def cancel_dialog(self, code, message, timeout=120):
        """The error dialog of a failed attempt: checked and declined."""
        box = self.ui.message_box(CAPTION, timeout=timeout)
        self.assertEqual(box.text, f"{message}\n\n({ERROR_CODE}{code})")
        self.ui.press(box.hwnd, IDCANCEL)

    def started(self):
        """(path, command line, interactive mutex) of each start of the stand-in."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [tuple(line.split("\t")) for line in f.read().splitlines()]

    def downloaded_files(self, directory=None):
        folder = self.prefix.unix_path(directory or self.install_dir)
        if not os.path.isdir(folder):
            return []
        return sorted(n for n in os.listdir(folder) if n.lower().startswith("qnwebinst"))

    def wait_for_countdown(self, window, timeout=60):
        """Until the status line shows a retry countdown, at most timeout s."""
        deadline = time.monotonic() + timeout
        while not self.ui.text(window, STATUS_LINE).startswith(RETRY_TEXT.split("%d")[0]) \
                and time.monotonic() < deadline:
            time.sleep(0.2)

    def serve(self, *responses):
        self.server.script("/setup.exe", list(responses))

    def data(self, path):
        with open(path, "rb") as f:
            return f.read()



class WebInstall(WebInstallCase):
    def test_success_runs_the_checked_installer_and_reports(self):
        self.serve(web_server.body(self.data(self.signed)))
        p = self.start("/mu", "2", "/uid", "u1", "/extra", sleep_ms=3000)
        deadline = time.monotonic() + 60
        while not self.started() and time.monotonic() < deadline:
            time.sleep(0.1)
        windows = [w for w in self.ui.windows() if w.cls == WINDOW_CLASS]
        self.assertTrue(windows and not any(w.visible for w in windows),
                        f"the progress window is hidden while the installer runs: {windows}")
        self.assertEqual(p.wait(120), 0, p.stderr[-2000:])
        directory = self.install_dir + "-2"
        self.assertEqual(self.started(), [(directory + "\\QnWebInst0.exe",
                                           'QnWebInst0.exe "/mu" "2" /webinstall "/extra"', "free")])
        self.assertEqual(self.downloaded_files(directory), [])
        self.assertEqual(self.server.count("/setup.exe"), 1)
        self.assertEqual(self.server.count("/not-this-one.exe"), 0)
        r = self.report()
        self.assertEqual((r["name"], r["version"], r["result"], r["installerExitCode"]),
                         ("WebInstallerResult", "1", "0", "0"))
        self.assertEqual(r["contentLength"], str(len(self.data(self.signed))))
        self.assertEqual((r["downloadRetries"], r["downloadError"], r["errorShown"]), ("0", "0", "0"))
        self.assertGreaterEqual(int(r["installerRunMs"]), 2900)
        self.assertLess(int(r["downloadMs"]), 30000)
        self.assertEqual((r["installerName"], r["uid"]), (INSTALLER_NAME, "u1"))

    def test_signed_full_installer_installs_the_client_and_one_report_is_sent(self):
        full = pack_full(sample_files(), os.path.join(self.work, "full.exe"), work=self.work)
        signed_full = self.ours.sign(full, os.path.join(self.work, "full-signed.exe"))
        self.serve(web_server.body(self.data(signed_full)))
        path = self.prefix.put_installer(INSTALLER_NAME, source=self.installer)
        p = self.prefix.start(path, "/extra", asuser=True, env={"QN_CLIENT_MODE": "exit"})
        self.assertEqual(p.wait(180), 0, p.stderr[-2000:])
        m = Machine(self.prefix)
        installed = m.files(m.per_user_dir)
        for name, data in sample_files().items():
            self.assertEqual(installed.get(name), data, name)
        self.assertEqual(self.downloaded_files(m.per_user_dir), [])
        # The full installer got /webinstall and the forwarded argument and
        # handed the argument on to the client it started.
        self.assertEqual(m.wait_client_log(m.per_user_dir), ['QuarnelBeta.exe "/extra"'])
        r = self.report()
        self.assertEqual((r["result"], r["installerExitCode"], r["downloadRetries"]), ("0", "0", "0"))
        self.assertEqual(r["contentLength"], str(len(self.data(signed_full))))
        self.assertEqual(len(r["uid"]), 40)
        # Windows 10 as it is: the manifest names the system, so the
        # installer is not given the 6.2 of a program without one.
        self.assertEqual(r["osVersion"].split()[:3], ["Windows", "10", "0"], r["osVersion"])

    def test_installer_exit_code_other_than_0_ends_with_55_without_a_question(self):
        self.serve(web_server.body(self.data(self.signed)))
        self.assertEqual(self.start(exit_code=5).wait(120), R.kResultDownloadedInstallerFailed)
        self.assertEqual(len(self.started()), 1)
        self.assertEqual(self.downloaded_files(), [])
        r = self.report()
        self.assertEqual((r["result"], r["installerExitCode"], r["errorShown"]), ("55", "5", "0"))

    def test_download_that_fails_the_signature_check_never_runs(self):
        theirs = web_support.Signer(os.path.join(self.work, "certs"), "Someone Else")
        # Our subject name, but from another authority.
        lookalike = web_support.Signer(os.path.join(self.work, "lookalike"), "Quarnel Test Publisher",
                                       authority="Another Authority")
        # A web installer signed by us accepts only downloads signed by us.
        ours_web = self.ours.sign(self.installer, os.path.join(self.work, "web-signed.exe"))
        cases = [
            ("unsigned", self.stand_in, self.installer, 53),
            ("tampered", web_support.tamper(self.signed, os.path.join(self.work, "tampered.exe")),
             self.installer, 53),
            ("foreign subject", theirs.sign(self.stand_in, os.path.join(self.work, "theirs.exe")), ours_web, 53),
            ("same subject from another issuer",
             lookalike.sign(self.stand_in, os.path.join(self.work, "lookalike.exe")), ours_web, 53),
            ("same subject", self.signed, ours_web, 0),
            ("any signer for an unsigned web installer",
             theirs.sign(self.stand_in, os.path.join(self.work, "theirs2.exe")), self.installer, 0),
        ]
        for what, download, installer, result in cases:
            with self.subTest(what):
                if os.path.exists(self.log):
                    os.remove(self.log)
                self.endpoint.https.requests.clear()
                self.serve(web_server.body(self.data(download)))
                p = self.start(installer=installer)
                if result:
                    self.cancel_dialog(result, UNKNOWN_ERROR)
                self.assertEqual(p.wait(120), result)
                self.assertEqual(len(self.started()), 0 if result else 1)
                self.assertEqual(self.downloaded_files(), [])
                self.assertEqual(self.report()["result"], str(result))

    def test_bad_bodies_end_the_attempt_without_a_retry(self):
        body = self.data(self.signed)
        cases = [
            ("not an executable", web_server.body(b"<html>" + body[6:])),
            ("closed early", web_server.body(body[:len(body) // 2], length=len(body))),
        ]
        for what, response in cases:
            with self.subTest(what):
                self.endpoint.https.requests.clear()
                self.serve(response)
                before = self.server.count("/setup.exe")
                p = self.start()
                self.cancel_dialog(54, NO_INTERNET)
                self.assertEqual(p.wait(120), R.kResultBadBody)
                self.assertEqual(self.server.count("/setup.exe") - before, 1)
                self.assertEqual(self.started(), [])
                self.assertEqual(self.downloaded_files(), [])
                r = self.report()
                self.assertEqual((r["result"], r["downloadRetries"], r["errorShown"]), ("54", "0", "1"))

    def test_endless_body_without_a_length_ends_by_itself_and_leaves_nothing(self):
        # A server that never ends its body and announces no length: the
        # download stops at the largest installer the installer can hold,
        # and neither the partial file nor a copy in the URL cache stays.
        piece = b"MZ" + bytes(1 << 20)
        self.serve(web_server.body(piece, length="none", endless=True))
        p = self.start()
        self.cancel_dialog(54, NO_INTERNET, timeout=900)
        self.assertEqual(p.wait(120), R.kResultBadBody)
        sent = self.server.total_sent["/setup.exe"]
        self.assertGreater(sent, 1 << 30, "the body was read on, not refused at its start")
        # What the server wrote beyond the 2 GiB the installer took sits in
        # the sockets' buffers, far below another piece of the same size.
        self.assertLess(sent, (1 << 31) + (256 << 20))
        self.assertEqual(self.downloaded_files(), [])
        self.assertEqual(self.started(), [])
        large = [path for path, size in files_in(self.prefix.drive_c) if size >= 64 << 20]
        self.assertEqual(large, [], "no copy of the body is left anywhere in the prefix")
        self.assertEqual(self.report()["result"], "54")

    def test_404_then_200_after_ten_seconds(self):
        self.serve(web_server.status(404), web_server.body(self.data(self.signed)))
        self.assertEqual(self.start().wait(120), 0)
        first, second = self.server.times("/setup.exe")
        self.assertGreaterEqual(second - first, 9.5)
        self.assertLess(second - first, 15)
        self.assertEqual(len(self.started()), 1)
        r = self.report()
        self.assertEqual((r["result"], r["downloadRetries"]), ("0", "1"))

    def test_unreachable_three_times_with_countdowns(self):
        installer = self.web_installer(f"http://127.0.0.1:{web_server.closed_port()}/setup.exe", name="dead.exe")
        # The status line is watched from before the window comes until it
        # is gone, by one program that looks every 20 ms.
        watcher = self.ui.watch(STATUS_LINE, caption=CAPTION, cls=WINDOW_CLASS, timeout=180)
        began = time.monotonic()
        p = self.start(installer=installer)
        self.ui.wait(caption=CAPTION, cls="#32770", timeout=120)
        elapsed = time.monotonic() - began
        self.cancel_dialog(52, NO_INTERNET)
        self.assertEqual(p.wait(60), R.kResultAddressNotOpened)
        seen = set(watcher.texts())
        self.assertGreaterEqual(elapsed, 30)
        self.assertLess(elapsed, 60)
        # Both countdowns are seen from their start, and the first counting
        # down; the product's own timer may skip a second on a loaded
        # machine, so no other second is required.
        for seconds in (10, 20):
            self.assertIn(RETRY_TEXT.replace("%d", str(seconds)), seen)
        self.assertTrue(any(RETRY_TEXT.replace("%d", str(n)) in seen for n in range(1, 10)), seen)
        self.assertEqual(self.downloaded_files(), [])
        r = self.report()
        self.assertEqual((r["result"], r["downloadRetries"], r["downloadError"]), ("52", "3", "12029"))

    def test_cancel_during_a_countdown_ends_at_once_with_19(self):
        self.serve(web_server.status(404))
        p = self.start()
        window = self.ui.wait(caption=CAPTION, cls=WINDOW_CLASS, timeout=60)
        self.wait_for_countdown(window)
        self.ui.close(window)
        box = self.ui.message_box(CAPTION)
        self.assertEqual(box.text, EN[2])
        self.ui.press(box.hwnd, IDYES)
        # No error dialog follows (it would keep the run waiting), and the
        # countdown is not waited out: there is no second download. How soon
        # the attempt ends is measured inside the process by test_web_attempt.
        self.assertEqual(p.wait(60), R.kResultCancelled)
        self.assertEqual(self.server.count("/setup.exe"), 1)
        self.assertEqual(self.downloaded_files(), [])
        r = self.report()
        self.assertEqual((r["result"], r["cancelConfirmed"], r["errorShown"]), ("19", "1", "0"))

    def test_url_option_bypasses_an_invalid_address_list(self):
        Machine(self.prefix).use_url_log()
        tree = os.path.join(self.work, "tree")
        os.makedirs(tree)
        with open(os.path.join(tree, "readme.txt"), "w") as f:
            f.write("not an address list\n")
        full = os.path.join(self.work, "full.exe")
        web_support.qnpack("full", "--stub", winetest.win_file("QuarnelBetaSetup.exe"), "--in", tree, "-o", full)
        broken = web_support.with_web_flag(full, os.path.join(self.work, "broken.exe"))
        self.serve(web_server.body(self.data(self.signed)))
        p = self.start(installer=broken)
        box = self.ui.message_box(CAPTION, timeout=60)
        self.assertEqual(box.text, f"{CORRUPT}\n\n({ERROR_CODE}4)")
        self.ui.press(box.hwnd, 1)
        self.assertEqual(p.wait(60), R.kResultPayloadFormat)
        self.assertEqual(self.server.count("/setup.exe"), 0)
        self.endpoint.https.requests.clear()
        self.assertEqual(self.start("/url", self.server.url("/setup.exe"), installer=broken).wait(120), 0)
        self.assertEqual([s[1] for s in self.started()], ["QnWebInst0.exe /webinstall"])
        self.assertEqual(self.report()["result"], "0")

    def test_locked_first_name_uses_the_second(self):
        held = self.install_dir + "\\QnWebInst0.exe"
        os.makedirs(self.prefix.unix_path(self.install_dir), exist_ok=True)
        with open(self.prefix.unix_path(held), "wb") as f:
            f.write(b"MZ old")
        holder = self.prefix.start(winetest.win_tool("holdfile"), "--release", "C:\\release", held)
        self.assertTrue(holder.wait_for_output("held", stream="stdout"), holder.stderr)
        self.serve(web_server.body(self.data(self.signed)))
        self.assertEqual(self.start().wait(120), 0)
        self.assertEqual(len(self.started()), 1)
        path, command_line, _ = self.started()[0]
        self.assertEqual(path, self.install_dir + "\\QnWebInst1.exe")
        self.assertEqual(command_line, "QnWebInst1.exe /webinstall")
        pending = self.prefix.reg_value(
            "HKLM\\System\\CurrentControlSet\\Control\\Session Manager", "PendingFileRenameOperations", [])
        self.assertTrue(any(held.lower() in str(item).lower() for item in pending), pending)
        open(os.path.join(self.prefix.drive_c, "release"), "w").close()
        self.assertEqual(holder.wait(60), 0)
        self.assertEqual(self.downloaded_files(), ["QnWebInst0.exe"])


class WebInstallOnXp(WebInstallCase):
    """The signature gate where the system is XP: wintrust's functions are
    there, so a signed download runs and an unsigned one does not."""
    windows_version = "winxp"

    def test_signed_download_runs_and_unsigned_does_not(self):
        for what, download, result in (("signed", self.signed, 0), ("unsigned", self.stand_in, 53)):
            with self.subTest(what):
                self.endpoint.https.requests.clear()
                self.serve(web_server.body(self.data(download)))
                p = self.start()
                if result:
                    self.cancel_dialog(result, UNKNOWN_ERROR)
                self.assertEqual(p.wait(120), result)
                self.assertEqual(len(self.started()), 1, "only the signed download ran")
                self.assertEqual(self.report()["osVersion"].split()[1:3], list(wineprefix.xp_version()[:2]))


if __name__ == "__main__":
    winetest.main()
