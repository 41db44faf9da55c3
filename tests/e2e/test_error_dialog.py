"""The error dialog and AskRetry under Wine, driven through window_tool.exe:
the text and buttons for each kind of code, the download page opened through
the shell after a damaged-installer error (seen by a stand-in browser
registered for http and https in the prefix), and the thread and owner of the box with
and without the progress window."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import winetrace  # noqa: E402
import window_support as ws  # noqa: E402
from window_support import CAPTION, dialog_text  # noqa: E402
from install_support import Machine  # noqa: E402

ENGLISH = ws.lang_texts("en")
CORRUPT, NO_PREVIOUS, NO_SPACE, FILES_IN_USE, NOT_STARTED, UNKNOWN = (
    ENGLISH[9], ENGLISH[11], ENGLISH[14], ENGLISH[13], ENGLISH[15], ENGLISH[16])


class ErrorDialogTest(winetest.WineTestCase):
    virtual_desktop = False

    def setUp(self):
        super().setUp()
        if self.virtual_desktop:
            ws.use_virtual_desktop(self.prefix)
        self.browser_log = Machine(self.prefix).use_url_log()
        # ShellExecute is traced: the dialog opens the page before AskRetry
        # answers, so once the answer is read the trace holds every call.
        self.tool = ws.WindowTool(self.prefix, winedebug="+exec")

    def shell_executes(self):
        return winetrace.shell_executes(self.tool.process.stderr)

    def opened_addresses(self):
        if not os.path.exists(self.browser_log):
            return []
        with open(self.browser_log, encoding="utf-8") as f:
            return [line.strip() for line in f if line.strip()]

    def ask(self, code, button, expected_text, expected_buttons, caption=CAPTION):
        """Runs AskRetry(code), checks the box and presses button; returns the
        box's (owner, thread) and AskRetry's answer."""
        self.tool.post(f"ask {code}")
        box = self.ui.message_box(caption)
        self.assertEqual(box.text, expected_text)
        self.assertEqual([b[0] for b in box.buttons], expected_buttons)
        where = self.tool.box_report()
        self.ui.press(box.hwnd, button)
        return where, self.tool.answer()


class ErrorDialog(ErrorDialogTest):
    def test_codes_texts_buttons_and_download_page(self):
        page = ws.web_site() + "/download"
        cases = [
            # code, message, buttons, button pressed, answer, opens the page
            (5, CORRUPT, [ws.IDOK], ws.IDOK, 0, True),
            (9, NO_PREVIOUS, [ws.IDOK], ws.IDOK, 0, True),
            (11, NO_SPACE, [ws.IDOK], ws.IDOK, 0, False),
            (14, FILES_IN_USE, [ws.IDRETRY, ws.IDCANCEL], ws.IDRETRY, 1, False),
            (17, NOT_STARTED, [ws.IDOK], ws.IDOK, 0, False),
            (-1, UNKNOWN, [ws.IDRETRY, ws.IDCANCEL], ws.IDCANCEL, 0, False),
        ]
        self.assertTrue(NO_SPACE.endswith("retry.\n\n"))  # four line feeds before "("
        for code, message, buttons, press, answer, opens in cases:
            with self.subTest(code=code):
                before = len(self.opened_addresses())
                executes = len(self.shell_executes())
                _, got = self.ask(code, press, dialog_text(message, code), buttons)
                self.assertEqual(got, answer)
                self.assertEqual(len(self.shell_executes()) > executes, opens)
                if opens:
                    opened = ws.wait_for(lambda: self.opened_addresses()[before:], timeout=60)
                    self.assertEqual(len(opened), 1, opened)
                    self.assertIn(page, opened[0])

    def test_cancelled_run_shows_nothing(self):
        self.tool.post("ask 19")
        self.assertIsNone(self.tool.box_report())
        self.assertEqual(self.tool.answer(), 0)
        self.assertEqual(self.tool.state()["errorShown"], 0)
        self.assertEqual(self.opened_addresses(), [])

    def test_localised_text_and_error_code(self):
        texts = ws.lang_texts("sv")
        self.tool.send("language sv")
        _, answer = self.ask(5, ws.IDOK, dialog_text(texts[9], 5, texts[8]), [ws.IDOK], caption=texts[22])
        self.assertEqual(answer, 0)


class AskRetryThreads(ErrorDialogTest):
    def test_with_the_window_the_box_is_owned_by_it_on_its_thread(self):
        hwnd, window_thread, main_thread = self.tool.start()
        self.assertNotEqual(window_thread, main_thread)
        (owner, thread), answer = self.ask(14, ws.IDRETRY, dialog_text(FILES_IN_USE, 14),
                                           [ws.IDRETRY, ws.IDCANCEL])
        self.assertEqual((owner, thread, answer), (hwnd, window_thread, 1))
        self.assertEqual(self.tool.state()["errorShown"], 1)

    def test_without_a_window_the_box_is_ownerless_on_the_callers_thread(self):
        self.tool.send("language en")
        main_thread = int(self.tool.send("thread").split()[1])
        (owner, thread), answer = self.ask(17, ws.IDOK, dialog_text(NOT_STARTED, 17), [ws.IDOK])
        self.assertEqual((owner, thread, answer), (0, main_thread, 0))
        self.assertEqual(self.tool.state()["errorShown"], 1)

    def test_window_that_could_not_be_created(self):
        self.tool.send("take-class")
        hwnd, _, main_thread = self.tool.start()
        self.assertEqual(hwnd, 0)
        (owner, thread), answer = self.ask(13, ws.IDCANCEL, dialog_text(ENGLISH[10], 13),
                                           [ws.IDRETRY, ws.IDCANCEL])
        self.assertEqual((owner, thread, answer), (0, main_thread, 0))


class ErrorDialogOnADesktop(ErrorDialogTest):
    virtual_desktop = True

    def test_keeps_a_picture_of_an_error_dialog_over_the_window(self):
        """Keeps a screenshot for people to look at; nothing compares it. The
        test checks only that the box over the window answers its button."""
        self.tool.start()
        self.tool.post("ask 5")
        box = self.ui.message_box(CAPTION)
        time.sleep(0.5)
        ws.screenshot(self.prefix, "error_dialog")
        self.ui.press(box.hwnd, ws.IDOK)
        self.tool.box_report()
        self.assertEqual(self.tool.answer(), 0)


if __name__ == "__main__":
    winetest.main()
