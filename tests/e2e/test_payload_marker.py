"""The built installer must not hold the payload trailer's 12 marker bytes in
one run: an installer without payload would then find its own constant and
take the bytes in front of it for a payload."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import trees  # noqa: E402

MARKER = bytes.fromhex("ACABADB6B8BAAAACBBE7D017")


class Marker(unittest.TestCase):
    def test_shipped_and_debug_images_lack_the_marker(self):
        for name in ("QuarnelBetaSetup.exe", "QuarnelBetaSetup.debug.exe"):
            with self.subTest(image=name):
                with open(trees.shipped_file(name), "rb") as f:
                    image = f.read()
                self.assertGreater(len(image), 4096)
                self.assertEqual(image.find(MARKER), -1, f"{name} holds the trailer marker")


if __name__ == "__main__":
    unittest.main()
