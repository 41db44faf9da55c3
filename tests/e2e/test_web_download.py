"""DownloadToFile over WinINet under Wine against a local HTTP server with
real sockets: answers, bodies, lengths, the error codes it records, and a
cancel through the progress window while the body arrives."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import web_server  # noqa: E402
import web_support  # noqa: E402
from result_codes import R  # noqa: E402

CAPTION = "Quarnel Installer"
CANCEL_QUESTION = "The installation of Quarnel is not complete. Do you want to cancel?"
IDYES, IDNO = 6, 7


def executable(n, seed=0):
    data = bytearray(b"MZ")
    x = 12345 + seed
    while len(data) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        data.append(x >> 16 & 0xFF)
    return bytes(data[:n])


class Download(winetest.WineTestCase):
    def setUp(self):
        super().setUp()
        self.server = web_server.DownloadServer()
        self.addCleanup(self.server.close)
        self.target = os.path.join(self.prefix.drive_c, "download.bin")

    def download(self, url, *extra):
        p = self.prefix.start(web_support.web_tool(), "download", url, self.prefix.windows_path(self.target), *extra,
                              asuser=True)
        return p

    def fetch(self, url):
        r = self.download(url).result(web_support.TOOL_TIMEOUT)
        f = web_support.fields(r.stdout)
        self.assertEqual(r.code, f["result"], r)
        with open(self.target, "rb") as file:
            return f, file.read()

    def test_answers_and_bodies(self):
        body = executable(100000)
        cases = [
            # path, response, result, written, contentLength recorded
            ("/whole.exe", web_server.body(body, piece=7000), 0, body, len(body)),
            ("/empty", web_server.body(b""), 0, b"", 0),
            ("/html", web_server.body(b"<html>" + bytes(40000)), 54, b"", 40006),
            ("/short", web_server.body(body[:50000], length=len(body)), 54, body[:50000], len(body)),
            ("/unannounced", web_server.body(body[:30000], length="none"), 54, body[:30000], 0),
            ("/unannounced-empty", web_server.body(b"", length="none"), 0, b"", 0),
            ("/missing", web_server.status(404), 51, b"", -1),
            ("/broken", web_server.status(500), 51, b"", -1),
        ]
        for path, response, result, written, length in cases:
            with self.subTest(path):
                self.server.script(path, [response])
                f, data = self.fetch(self.server.url(path))
                self.assertEqual(f["result"], result)
                self.assertEqual(data, written)
                self.assertEqual(f["contentLength"], length, "left alone unless the answer is 200")
                self.assertEqual(f["downloadError"], 0)
                self.assertEqual(f["done"], len(written))
                self.assertGreaterEqual(f["downloadMs"], 0)
                self.assertLess(f["downloadMs"], 60000)

    def test_request_is_one_uncached_get_with_the_user_agent(self):
        first, second = executable(20000, 1), executable(20000, 2)
        self.server.script("/setup.exe", [web_server.body(first), web_server.body(second)])
        url = self.server.url("/setup.exe")
        self.assertEqual(self.fetch(url)[1], first)
        self.assertEqual(self.fetch(url)[1], second, "the second download comes from the network again")
        self.assertEqual(self.server.count("/setup.exe"), 2)
        headers = self.server.requests[0][1]
        self.assertEqual(headers.get("User-Agent"), "QuarnelBetaInstaller/1.0")

    def test_unreachable_address_records_the_system_error(self):
        f, data = self.fetch(f"http://127.0.0.1:{web_server.closed_port()}/setup.exe")
        self.assertEqual(f["result"], R.kResultAddressNotOpened)
        self.assertEqual(f["downloadError"], 12029)  # ERROR_INTERNET_CANNOT_CONNECT
        self.assertEqual(f["contentLength"], -1)
        self.assertEqual(data, b"")

    def _slow_download(self, answer):
        """Starts a slow transfer with the progress window, asks to cancel
        and answers the question; returns (process, bytes on disk while the
        question was open, a second later)."""
        body = executable(3_000_000)
        self.server.script("/slow.exe", [web_server.body(body, piece=16384, delay=0.03)])
        p = self.download(self.server.url("/slow.exe"), "--window")
        window = self.ui.wait(caption=CAPTION, cls="QuarnelBetaInstaller")
        deadline = time.monotonic() + 30
        while (not os.path.exists(self.target) or os.path.getsize(self.target) < 100000) \
                and time.monotonic() < deadline:
            time.sleep(0.05)
        self.ui.close(window)
        box = self.ui.message_box(CAPTION)
        self.assertEqual(box.text, CANCEL_QUESTION)
        # The piece in hand may still be written (late on a busy machine):
        # wait until the file stops growing, then watch it a while. A
        # transfer that went on would grow it by a piece every 30 ms.
        paused = os.path.getsize(self.target)
        steady_since = time.monotonic()
        deadline = steady_since + 60
        while time.monotonic() < deadline and time.monotonic() - steady_since < 2:
            time.sleep(0.1)
            size = os.path.getsize(self.target)
            if size != paused:
                paused, steady_since = size, time.monotonic()
        time.sleep(1.5)
        still = os.path.getsize(self.target)
        self.ui.press(box.hwnd, answer)
        return p, body, paused, still

    def test_no_reads_while_the_cancel_question_is_open_then_go_on(self):
        p, body, paused, still = self._slow_download(IDNO)
        self.assertEqual(paused, still, "a piece was read while the question was open")
        r = p.result(web_support.TOOL_TIMEOUT)
        self.assertEqual(web_support.fields(r.stdout)["result"], 0, r)
        with open(self.target, "rb") as f:
            self.assertEqual(f.read(), body)

    def test_cancel_confirmed_during_the_transfer(self):
        p, body, paused, still = self._slow_download(IDYES)
        r = p.result(web_support.TOOL_TIMEOUT)
        f = web_support.fields(r.stdout)
        self.assertEqual(f["result"], 19, r)
        with open(self.target, "rb") as file:
            data = file.read()
        self.assertLess(len(data), len(body))
        self.assertEqual(data, body[:len(data)])
        self.assertEqual(f["done"], len(data))
        self.assertLessEqual(len(data) - still, 16384, "at most the piece in hand was written after Yes")


if __name__ == "__main__":
    winetest.main()
