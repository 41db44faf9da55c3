"""Web installs over a connection that breaks: the installer continues the
download with a range request where it stopped, starts it again when the
server cannot continue it or the file changed, and runs only a complete
download whose signature verifies. The server cuts connections on purpose
and counts the bytes it sent."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import web_server  # noqa: E402
from result_codes import R  # noqa: E402
from test_web_install import (CAPTION, EN, IDYES, NO_INTERNET, UNKNOWN_ERROR,  # noqa: E402
                              WINDOW_CLASS, WebInstallCase)

MB = 1 << 20
ETAG = '"v1"'
# Seconds on a 2-core machine: ctest starts the longest tests first.
CTEST_COST = 130


class WebResume(WebInstallCase):
    def padded(self, name, size):
        """The stand-in grown to size bytes by data behind its image, signed."""
        source = os.path.join(self.work, name + "-unsigned.exe")
        with open(source, "wb") as f:
            f.write(self.data(self.stand_in))
            f.write(os.urandom(size - os.path.getsize(self.stand_in) - 4096))
        return self.ours.sign(source, os.path.join(self.work, name + ".exe"))

    def ranges_asked(self):
        return [headers.get("Range") for path, headers, _ in self.server.requests if path == "/setup.exe"]

    def test_forty_megabytes_cut_every_eight_install_with_little_sent_again(self):
        data = self.data(self.padded("big", 40 * MB))
        self.serve(web_server.body(data, etag=ETAG, ranges=True, cut=8 * MB))
        p = self.start()
        self.assertEqual(p.wait(300), 0, p.stderr[-2000:])
        self.assertEqual(len(self.started()), 1)
        self.assertEqual(self.downloaded_files(), [])
        sent = self.server.total_sent["/setup.exe"]
        print(f"\nbytes sent {sent} for a file of {len(data)}: {sent / len(data):.3f}x", file=sys.stderr)
        self.assertLessEqual(sent, 1.05 * len(data))
        asked = self.ranges_asked()
        self.assertEqual(asked[0], None)
        self.assertEqual(asked[1:], [f"bytes={n * 8 * MB}-" for n in range(1, len(asked))])
        r = self.report()
        self.assertEqual((r["result"], r["downloadRetries"], r["contentLength"]),
                         ("0", str(len(asked) - 1), str(len(data))))

    def test_servers_that_cannot_continue_are_read_again_from_the_start(self):
        data = self.data(self.signed)
        cut = len(data) // 2
        other = self.data(self.ours.sign(grown_copy(self.work, self.stand_in, b"2"),
                                         os.path.join(self.work, "other.exe")))
        unsigned_other = self.data(grown_copy(self.work, self.stand_in, b"3"))
        cases = [
            ("the server ignores Range", [web_server.body(data, etag=ETAG, cut=cut), web_server.body(data)], 0, 2),
            ("a 206 with a wrong Content-Range",
             [web_server.body(data, etag=ETAG, cut=cut),
              web_server.body(data, etag=ETAG, ranges=True, content_range=f"bytes 0-{len(data) - 1}/{len(data)}"),
              web_server.body(data)], 0, 3),
            ("the file changed: new ETag, signed",
             [web_server.body(data, etag=ETAG, cut=cut), web_server.body(other, etag='"v2"', ranges=True)], 0, 2),
            ("the file changed: new ETag, unsigned",
             [web_server.body(data, etag=ETAG, cut=cut), web_server.body(unsigned_other, etag='"v2"', ranges=True)],
             R.kResultInstallerNotStarted, 2),
        ]
        for what, responses, result, requests in cases:
            with self.subTest(what):
                if os.path.exists(self.log):
                    os.remove(self.log)
                self.endpoint.https.requests.clear()
                self.server.requests.clear()
                self.server.total_sent.clear()
                self.serve(*responses)
                p = self.start()
                if result:
                    self.cancel_dialog(result, UNKNOWN_ERROR)
                self.assertEqual(p.wait(120), result)
                self.assertEqual(len(self.started()), 0 if result else 1)
                self.assertEqual(self.downloaded_files(), [])
                asked = self.ranges_asked()
                self.assertEqual(len(asked), requests)
                self.assertEqual(asked[1], f"bytes={cut}-")
                # After a restart the whole file is asked for without a range.
                self.assertEqual(asked[2:], [None] * (requests - 2))
                r = self.report()
                self.assertEqual((r["result"], r["downloadRetries"]), (str(result), "1"))

    def test_a_valid_executable_short_of_its_announced_length_never_runs(self):
        # The whole signed stand-in arrives, but the answer announced more:
        # the file on disk is a runnable, correctly signed program, and it
        # still must not run.
        data = self.data(self.signed)
        self.serve(web_server.body(data, length=len(data) + 1000, etag=ETAG))
        p = self.start()
        self.cancel_dialog(54, NO_INTERNET)
        self.assertEqual(p.wait(120), R.kResultBadBody)
        self.assertEqual(self.started(), [])
        self.assertEqual(self.downloaded_files(), [])
        asked = self.ranges_asked()
        self.assertEqual(asked, [None, f"bytes={len(data)}-"], "continued once; the second answer brought nothing new")
        r = self.report()
        self.assertEqual((r["result"], r["downloadRetries"]), ("54", "1"))

    def test_cancel_during_a_resume_countdown_ends_at_once_and_leaves_no_file(self):
        data = self.data(self.signed)
        self.serve(web_server.body(data, etag=ETAG, ranges=True, cut=len(data) // 2))
        p = self.start()
        window = self.ui.wait(caption=CAPTION, cls=WINDOW_CLASS, timeout=60)
        self.wait_for_countdown(window)
        seen = time.monotonic()
        self.assertTrue(self.downloaded_files(), "the partial file is there during the countdown")
        self.ui.close(window)
        box = self.ui.message_box(CAPTION)
        self.assertEqual(box.text, EN[2])
        self.ui.press(box.hwnd, IDYES)
        confirmed = time.monotonic()
        self.assertEqual(p.wait(60), R.kResultCancelled)
        # Nothing is asked for after the confirmation. On a slow machine the
        # ten seconds may run out while the test works the window; the
        # continuation then started is cancelled in its turn, and only the
        # code and the clean-up can be checked.
        if confirmed - seen < 8:
            self.assertEqual(self.server.count("/setup.exe"), 1)
        self.assertEqual(self.downloaded_files(), [])
        self.assertEqual(self.started(), [])
        r = self.report()
        self.assertEqual((r["result"], r["cancelConfirmed"]), ("19", "1"))


def grown_copy(folder, source, tail):
    """A copy of source with bytes added behind its image: another file."""
    target = os.path.join(folder, "copy-" + tail.decode() + ".exe")
    with open(source, "rb") as f, open(target, "wb") as out:
        out.write(f.read() + tail * 512)
    return target


if __name__ == "__main__":
    winetest.main()
