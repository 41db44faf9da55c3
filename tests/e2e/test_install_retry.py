"""Failed attempts of an install and the error dialog around them: a file
held open by another program makes the first attempt fail with 14, the user
presses Retry once it is released and the install ends with 0; a damaged
payload gives 2 without a Retry and opens the download page."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import window_support as ws  # noqa: E402
from extract_support import installer_with_body, payload_body, start_holder  # noqa: E402
from install_support import CAPTION, IDOK, IDCANCEL, IDRETRY, InstallCase, sample_files, read_lines  # noqa: E402
from result_codes import R  # noqa: E402

EN = ws.lang_texts("en")


def dialog_text(slot, code):
    return ws.dialog_text(EN[slot], code, EN[8])


class Retry(InstallCase):
    def test_file_in_use_then_retry_after_release(self):
        m = self.machine
        d = m.per_user_dir
        old = sample_files(changes={"README.txt": b"old"})
        m.lay_down(d, old)
        setup = self.installer()
        p = self.prefix.start(setup, asuser=True, env={"QN_CLIENT_MODE": "exit"})

        # While the replace question waits, the installer's process id names
        # the temporary file of its first entry; another program holds that
        # name open without sharing.
        question = self.ui.message_box(CAPTION, timeout=60)
        pid = [w.pid for w in self.ui.windows() if w.hwnd == question.hwnd][0]
        release = self.prefix.windows_path(os.path.join(self.work, "release"))
        holder = start_holder(self.prefix, ["--release", release, f"{d}\\~TMP_{pid}_0~"], create=True)
        self.ui.press(question.hwnd, IDOK)

        box = self.ui.message_box(CAPTION, timeout=120)
        self.assertEqual(box.text, dialog_text(13, 14))
        self.assertEqual([b[0] for b in box.buttons], [IDRETRY, IDCANCEL])
        self.assertEqual(m.files(d).get("README.txt"), b"old", "the failed attempt changed nothing")
        self.assertEqual(m.client_log(d), [])

        open(os.path.join(self.work, "release"), "w").close()
        self.assertEqual(holder.wait(60), 0)
        self.ui.press(box.hwnd, IDRETRY)
        self.assertEqual(p.wait(120), 0)
        got = m.files(d)
        for name, data in sample_files().items():
            self.assertEqual(got.get(name), data, name)
        self.assertEqual(len(m.wait_client_log(d)), 1)
        self.assertEqual(len(m.links()), 2)

    def test_damaged_payload_gives_2_and_opens_the_download_page(self):
        m = self.machine
        browser_log = m.use_url_log()
        good = self.installer()
        body = bytearray(payload_body(m.unix(good)))
        body[40] ^= 0x01
        damaged = installer_with_body(bytes(body), os.path.join(self.work, "damaged.exe"))
        setup = self.prefix.put_installer("Damaged.exe", source=damaged)
        p = self.prefix.start(setup, "/silent", asuser=True)
        box = self.ui.message_box(CAPTION, timeout=60)
        self.assertEqual(box.text, dialog_text(9, 2))
        self.assertEqual([b[0] for b in box.buttons], [IDOK])
        self.ui.press(box.hwnd, IDOK)
        self.assertEqual(p.wait(60), R.kResultPayloadDigest)
        opened = ws.wait_for(lambda: read_lines(browser_log), timeout=60)
        self.assertEqual(len(opened), 1, opened)
        self.assertIn(ws.web_site() + "/download", opened[0])
        self.assertFalse(os.path.exists(m.unix(m.per_user_dir)))
        self.assertEqual(m.links(), {})


if __name__ == "__main__":
    winetest.main()
