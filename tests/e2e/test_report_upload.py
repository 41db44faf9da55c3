"""The result report over real HTTPS under Wine: report_tool.exe (Send with
the endpoint compiled in as localhost and the tree's test port) against
Python servers on 127.0.0.1 with a test certificate authority that the
prefix trusts."""
import os
import re
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import report_server  # noqa: E402
from report_log import encoded  # noqa: E402

# Fields 3 to 13, 16, 17 and 19 to 27 in the order report_tool reads them.
FIELDS = [
    "2345", "31457280", "2", "12029", "9876543210", "55", "4294967295",  # 3-9
    "1", "1", "0", "1",  # 10-13
    "1", "1",  # 16, 17
    "0", "0", "309", "-12", "40", "50",  # 19-24
    "Quarnel Setup~\u00e4_de-1.0.exe", "3f786850e387550fdab836ed7e6dc881de23001b", "Windows 6 1 7601 2",  # 25-27
]


def expected_line(fields):
    parts = ["WebInstallerResult", "1"] + fields[0:11] + ["0", "0"] + fields[11:13] + [""] + fields[13:]
    return "\t".join(parts).encode("utf-8")


class ReportUpload(winetest.WineTestCase):
    def setUp(self):
        super().setUp()
        self.tool = winetest.win_tool("report_tool")
        host = self.prefix.wine([self.tool, "host"], timeout=60).stdout.strip()
        m = re.fullmatch(r"localhost:(\d+)", host)
        self.assertIsNotNone(m, host)
        self.port = int(m.group(1))
        self.fields_file = os.path.join(self.prefix.files, "fields.txt")
        with open(self.fields_file, "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(FIELDS) + "\n")

    def send(self):
        """Runs Send; returns the milliseconds it took as the tool measured
        them."""
        r = self.prefix.wine([self.tool, "send", self.prefix.windows_path(self.fields_file)], timeout=120)
        m = re.search(r"sent after (\d+)", r.stdout)
        self.assertIsNotNone(m, r)
        return int(m.group(1))

    def test_one_get_with_the_encoded_line_and_the_user_agent(self):
        certs = report_server.make_certificates(os.path.join(self.prefix.files, "certs"))
        r = self.prefix.wine([winetest.win_tool("trustca"), self.prefix.windows_path(certs[0])], timeout=60)
        self.assertEqual(r.code, 0, r)
        server = report_server.HttpsEndpoint(self.port, certs[1], certs[2])
        self.addCleanup(server.close)

        elapsed = self.send()
        # The server records the request in its own thread.
        deadline = time.monotonic() + 60
        while not server.requests and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(server.requests), 1, [q.path for q in server.requests])
        request = server.requests[0]
        self.assertTrue(request.path.startswith("/?m="), request.path)
        query = request.path[len("/?m="):]
        line = expected_line(FIELDS)
        self.assertEqual(line.count(b"\t"), 26)
        self.assertEqual(urllib.parse.unquote_to_bytes(query), line)
        self.assertEqual(query, encoded(line))  # lower-case hex; only - _ . kept
        self.assertIn("%20", query)
        self.assertIn("%7e%c3%a4", query)
        self.assertEqual(request.headers.get("User-Agent"), "QuarnelBetaInstaller/1.0")
        self.assertLess(elapsed, 5000)

    def test_endpoint_that_never_answers_costs_five_seconds(self):
        server = report_server.SilentEndpoint(self.port)
        self.addCleanup(server.close)
        elapsed = self.send()
        # The five seconds are waited, and then the wait ends: the upper
        # bound only tells a wait that ends from one that never does.
        self.assertGreaterEqual(elapsed, 4950)
        self.assertLess(elapsed, 30000)
        self.assertGreaterEqual(len(server.accepted), 1)

    def test_no_endpoint_returns_at_once(self):
        # A refused connection does not sit out the five seconds.
        self.assertLess(self.send(), 4950)


if __name__ == "__main__":
    winetest.main()
