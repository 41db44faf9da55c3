"""Build settings that configuring refuses: the product web site must be an
https address (users are sent there to download the installer again)."""
import os
import re
import subprocess
import unittest

SOURCE = os.environ.get("QN_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(SOURCE, "cmake", "web_site.cmake")


def check(site):
    return subprocess.run(["cmake", "-DQN_WEB_SITE=" + site, "-P", CHECK],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)


class WebSite(unittest.TestCase):
    def test_only_https_addresses_are_accepted(self):
        for site, accepted in [("https://www.quarnel.example", True), ("https://q.example/path", True),
                               ("http://www.quarnel.example", False), ("HTTP://q.example", False),
                               ("www.quarnel.example", False), ("https://", False),
                               ("ftp://q.example", False), ("", False)]:
            with self.subTest(site=site):
                result = check(site)
                self.assertEqual(result.returncode == 0, accepted, result.stdout)
                if not accepted:
                    self.assertIn("QN_WEB_SITE must be an https:// address", result.stdout)

    def test_the_default_is_https(self):
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
            default = re.search(r'set\(QN_WEB_SITE "([^"]*)" CACHE', f.read()).group(1)
        self.assertTrue(default.startswith("https://"), default)
        self.assertEqual(check(default).returncode, 0)


if __name__ == "__main__":
    unittest.main()
