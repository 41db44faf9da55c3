"""The progress window under Wine, driven through window_tool.exe (the
window code as the installer links it) and the UI driver: its class, title,
styles and bar, the status line through a download, the cancel question and
its lock, hiding, and what it records for the result report."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import window_support as ws  # noqa: E402
from window_support import CAPTION, WINDOW_CLASS  # noqa: E402


class WindowTest(winetest.WineTestCase):
    virtual_desktop = False

    def setUp(self):
        super().setUp()
        if self.virtual_desktop:
            ws.use_virtual_desktop(self.prefix)
        self.tool = ws.WindowTool(self.prefix)

    def start(self):
        hwnd, self.window_thread, self.main_thread = self.tool.start()
        self.assertNotEqual(hwnd, 0)
        return hwnd

    def status(self, hwnd):
        return self.ui.text(hwnd, 50)

    def wait_status(self, hwnd, pattern, timeout=15.0):
        text = ws.wait_for(lambda: (lambda t: t if re.fullmatch(pattern, t) else None)(self.status(hwnd)),
                           timeout)
        self.assertIsNotNone(text, f"status line never matched {pattern!r}; it shows {self.status(hwnd)!r}")
        return text


class ProgressWindow(WindowTest):
    def test_window_class_title_marquee_and_installing(self):
        hwnd = self.start()
        mine = [w for w in self.ui.windows() if w.hwnd == hwnd]
        self.assertEqual(len(mine), 1)
        self.assertEqual((mine[0].cls, mine[0].caption, mine[0].visible), (WINDOW_CLASS, CAPTION, True))
        controls = {c.id: c for c in self.ui.controls(hwnd)}
        self.assertEqual(controls[50].cls, "Static")
        self.assertEqual(controls[51].cls.lower(), "msctls_progress32")
        self.assertEqual(self.status(hwnd), "Installing Quarnel...")

        style, bar, _ = self.tool.style()
        self.assertEqual(style & (WS_ALL := ws.WS_POPUP | ws.WS_CAPTION | ws.WS_SYSMENU | ws.WS_MINIMIZEBOX), WS_ALL)
        self.assertTrue(bar & ws.PBS_MARQUEE, hex(bar))

        # Created centred on the 1024 x 768 screen: client area 400 x 100 at
        # (312, 334), the frame around it.
        state = self.tool.state()
        self.assertEqual((state["docked"], state["button"]), (0, 0))  # written at creation
        self.assertTrue(300 <= state["x0"] < 312 and 280 <= state["y0"] < 334, state)
        self.assertEqual((state["x"], state["y"]), (state["x0"], state["y0"]))

    def test_update_mode_has_no_close_or_minimise_box(self):
        self.tool.send("update-mode")
        self.start()
        style, _, _ = self.tool.style()
        self.assertEqual(style & (ws.WS_POPUP | ws.WS_CAPTION), ws.WS_POPUP | ws.WS_CAPTION)
        self.assertFalse(style & ws.WS_SYSMENU, hex(style))
        self.assertFalse(style & ws.WS_MINIMIZEBOX, hex(style))

    def test_closing_asks_and_holds_the_progress_lock(self):
        hwnd = self.start()
        question = "The installation of Quarnel is not complete. Do you want to cancel?"

        # No: the run goes on; the report records the close request.
        self.ui.close(hwnd)
        box = self.ui.message_box(CAPTION)
        self.assertEqual((box.text, [b[0] for b in box.buttons]), (question, [ws.IDYES, ws.IDNO]))
        self.tool.post("lock")  # the download's next read waits for the answer
        self.assertIsNone(self.tool.next_line(timeout=1.5), "the lock was free while the question was open")
        self.ui.press(box.hwnd, ws.IDNO)
        waited = int(re.fullmatch(r"locked after (\d+)", self.tool.next_line()).group(1))
        self.assertGreaterEqual(waited, 1000)
        state = self.tool.state()
        self.assertEqual((state["close"], state["cancel"], state["abort"]), (1, 0, 0))
        self.assertEqual(self.status(hwnd), "Installing Quarnel...")

        # Yes: abort, the status line says so, and a second close asks nothing.
        self.ui.close(hwnd)
        box = self.ui.message_box(CAPTION)
        self.ui.press(box.hwnd, ws.IDYES)
        self.wait_status(hwnd, r"Aborting\.\.\.")
        state = self.tool.state()
        self.assertEqual((state["close"], state["cancel"], state["abort"]), (1, 1, 1))
        self.ui.close(hwnd)
        time.sleep(1.5)
        self.assertEqual([w for w in self.ui.windows() if w.cls == "#32770" and w.visible], [])
        self.assertRegex(self.tool.send("lock"), r"locked after \d+")
        self.assertTrue([w for w in self.ui.windows() if w.hwnd == hwnd][0].visible)

    def test_hide_message_hides_the_window(self):
        hwnd = self.start()
        self.tool.send("hide")
        hidden = ws.wait_for(lambda: not [w for w in self.ui.windows() if w.hwnd == hwnd][0].visible)
        self.assertTrue(hidden)

    def test_minimise_switch_away_and_move_are_recorded(self):
        hwnd = self.start()
        self.tool.send("minimise")
        self.assertEqual(ws.wait_for(lambda: self.tool.state()["minimised"]), 1)
        self.tool.send("restore")

        # Another application becomes active during the download phase.
        other = self.prefix.start(winetest.win_tool("probe"), "msgbox", "0", "other", "Other")
        self.ui.wait(caption="Other")
        self.assertEqual(ws.wait_for(lambda: self.tool.state()["deactivated"]), 1)
        other.kill()

        self.tool.send("moving 40 50")
        state = self.tool.state()
        self.assertEqual((state["x"], state["y"]), (40, 50))
        self.assertTrue(state["x0"] > 300, state)  # the creation position stays

    def test_switching_away_after_the_download_phase_is_not_recorded(self):
        self.start()
        self.tool.send("phase-over")
        other = self.prefix.start(winetest.win_tool("probe"), "msgbox", "0", "other", "Other")
        self.ui.wait(caption="Other")
        time.sleep(1.0)
        self.assertEqual(self.tool.state()["deactivated"], 0)
        other.kill()

    def test_localised_title_and_status(self):
        texts = ws.lang_texts("fr")
        self.tool.send("language fr")
        hwnd = self.start()
        mine = [w for w in self.ui.windows() if w.hwnd == hwnd][0]
        self.assertEqual(mine.caption, texts[22])
        self.assertEqual(self.status(hwnd), texts[18])
        self.tool.send("progress 0 0 0 7")
        self.wait_status(hwnd, re.escape(texts[24].replace("%d", "7")))


class ProgressWindowOnADesktop(WindowTest):
    """Wine's own desktop window draws the caption bar, so the screenshot
    shows the window as a person sees it."""
    virtual_desktop = True

    def test_download_shows_position_and_time_left(self):
        hwnd = self.start()
        # A response without a content length: marquee, no time left.
        self.tool.send("progress 5000 0 1 0")
        self.wait_status(hwnd, r"Downloading Quarnel\.\.\.")
        self.assertTrue(self.tool.style()[1] & ws.PBS_MARQUEE)

        # A known total at about 200 kB/s: the bar leaves the marquee and,
        # after more than a second of samples, the time left appears.
        total = 6_000_000
        done = 2_400_000
        deadline = time.monotonic() + 20
        text = None
        while time.monotonic() < deadline:
            self.tool.send(f"progress {done} {total} 1 0")
            text = self.status(hwnd)
            if re.fullmatch(r"Downloading Quarnel\.\.\.  (\d+ second\(s\)|about \d+ minute\(s\)) left", text):
                break
            done += 60_000
            time.sleep(0.3)
        self.assertRegex(text, r"left$")
        _, bar, position = self.tool.style()
        self.assertFalse(bar & ws.PBS_MARQUEE, hex(bar))
        self.assertEqual(position, done // (total // 100))
        ws.screenshot(self.prefix, "progress_window_download")

        # A retry wait counts down with the marquee running.
        for seconds in (10, 9, 1):
            self.tool.send(f"progress {done} {total} 0 {seconds}")
            self.wait_status(hwnd, re.escape(f"Unable to download Quarnel... will try again in {seconds} second(s)"))
        self.assertTrue(self.tool.style()[1] & ws.PBS_MARQUEE)

        # The retry's response has no length: the marquee runs on and the
        # time left of the attempt before is not shown again.
        self.tool.send("progress 1000 0 1 0")
        self.wait_status(hwnd, re.escape("Downloading Quarnel..."))
        self.assertTrue(self.tool.style()[1] & ws.PBS_MARQUEE)


if __name__ == "__main__":
    winetest.main()
