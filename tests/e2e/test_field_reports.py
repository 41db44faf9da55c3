"""Field reports read back: the real web installer runs under Wine against
the local HTTPS report endpoint (success, 404 then success, cancelled,
unsigned download, unreachable); the requests the endpoint received are
written out as access-log lines, plain, gzip-compressed and as bare m=
values, and `qnpack reports` must decode each report to exactly the fields
the installer sent, with the same summary from every form."""
import gzip
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import web_server  # noqa: E402
import web_support  # noqa: E402
import test_web_install as wi  # noqa: E402
from extract_support import qnpack  # noqa: E402
from report_log import access_line  # noqa: E402
from result_codes import R  # noqa: E402


class FieldReports(wi.WebInstallCase):
    def run_to_end(self, p, code, dialog=None):
        if dialog:
            self.cancel_dialog(*dialog)
        self.assertEqual(p.wait(120), code)
        deadline = time.monotonic() + 60
        while len(self.endpoint.https.requests) < self.runs + 1 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.runs += 1
        self.assertEqual(len(self.endpoint.https.requests), self.runs)

    def cancel_in_countdown(self, p):
        window = self.ui.wait(caption=wi.CAPTION, cls=wi.WINDOW_CLASS, timeout=60)
        deadline = time.monotonic() + 60
        while not self.ui.text(window, wi.STATUS_LINE).startswith(wi.RETRY_TEXT.split("%d")[0]) \
                and time.monotonic() < deadline:
            time.sleep(0.2)
        self.ui.close(window)
        box = self.ui.message_box(wi.CAPTION)
        self.ui.press(box.hwnd, wi.IDYES)

    def qnpack_reports(self, *args):
        return qnpack("reports", *args).stdout

    def test_reports_of_real_runs_decode_to_the_sent_fields(self):
        self.runs = 0
        signed = self.data(self.signed)
        # Success, with a uid of our own.
        self.serve(web_server.body(signed))
        self.run_to_end(self.start("/uid", "field-report-uid"), 0)
        # 404, then success after the countdown.
        self.serve(web_server.status(404), web_server.body(signed))
        self.run_to_end(self.start(), 0)
        # Cancelled during the countdown after a 404.
        self.serve(web_server.status(404))
        p = self.start()
        self.cancel_in_countdown(p)
        self.run_to_end(p, R.kResultCancelled)
        # An unsigned download is never run.
        self.serve(web_server.body(self.data(self.stand_in)))
        self.run_to_end(self.start(), 53, dialog=(53, wi.UNKNOWN_ERROR))
        # An unreachable server, three attempts.
        dead = self.web_installer(f"http://127.0.0.1:{web_server.closed_port()}/setup.exe", name="dead.exe")
        self.run_to_end(self.start(installer=dead), 52, dialog=(52, wi.NO_INTERNET))

        sent = self.endpoint.reports()
        requests = self.endpoint.https.requests
        lines = [access_line(r.path, r.time, agent=r.headers.get("User-Agent", "-")) for r in requests]
        # A line the endpoint never got: the log of a real server has other requests too.
        lines.insert(1, access_line("/favicon.ico", requests[0].time, status=404))
        log = os.path.join(self.work, "access.log")
        with open(log, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        with open(log, "rb") as f, gzip.open(log + ".gz", "wb") as out:
            out.write(f.read())
        bare = os.path.join(self.work, "values.txt")
        with open(bare, "w", encoding="utf-8") as f:
            f.write("".join(r.path[2:] + "\n" for r in requests))

        records = os.path.join(self.work, "reports.jsonl")
        summary = self.qnpack_reports(log, "--jsonl", records, "--keep-uid", "--html",
                                      os.path.join(self.work, "reports.html"))
        with open(records, encoding="utf-8") as f:
            decoded = [json.loads(line) for line in f]
        self.assertEqual(len(decoded), 5)
        for record, fields in zip(decoded, sent):
            self.assertEqual({k: str(v) for k, v in record.items() if k != "time"}, fields)
        self.assertEqual([r["result"] for r in decoded], [0, 0, 19, 53, 52])
        self.assertEqual([decoded[i]["downloadRetries"] for i in (0, 1, 4)], [0, 1, 3])
        self.assertEqual(decoded[0]["uid"], "field-report-uid")
        self.assertEqual(self.qnpack_reports(log + ".gz"), summary)
        self.assertIn("Reports: 5 from 2 machines", summary)
        self.assertIn("Lines: 6 read, 5 reports, 1 other requests, 0 outside the dates, 0 invalid", summary)
        self.assertIn("Success (result 0): 2 of 5, 40.0%", summary)
        undated = self.qnpack_reports(bare)
        self.assertIn("Success (result 0): 2 of 5, 40.0%", undated)
        print("\n" + summary)


if __name__ == "__main__":
    winetest.main()
