"""Seeds for fuzz_release_inputs: stand-in stubs with a version resource
(first byte 1) and a release set's index (first byte 0)."""
import os
import sys

_TESTS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_TESTS, "tooling"))

from versioned_stub import versioned_stub  # noqa: E402

INDEX = """{
  "format": 1,
  "product_version": "1.2.0.30",
  "installs": "2c1fc1ea45324bf5ea91a48676bb568ebd0cd003",
  "files": [
    {"name": "QuarnelBetaSetup-1.2.0.30.exe", "kind": "full", "size": 110169,
     "sha256": "7e1ec0f510fe4ba824d0420d3028685df5e216c75de078abde2d611bd57ea5c7",
     "installs": "2c1fc1ea45324bf5ea91a48676bb568ebd0cd003", "ratio": 1.000},
    {"name": "QuarnelBetaSetup-1.2.0.30-web.exe", "kind": "web", "size": 7125,
     "sha256": "2b75bfb3ff8fa96788408406ede47e5b4ed6290b66609305c2205b8b352f253f",
     "installs": "2c1fc1ea45324bf5ea91a48676bb568ebd0cd003", "url": "https://dl.example/q/\\u00e9.exe", "ratio": 0.065},
    {"name": "QuarnelBetaSetup-1.2.0.30-from-1.1.0.20.exe", "kind": "delta", "size": 9342,
     "sha256": "b365fc5d7126c78e843b9bc46d45dce79f4f56ade193e71d67bdbba0d79aa073",
     "installs": "2c1fc1ea45324bf5ea91a48676bb568ebd0cd003", "requires": "420457a1d42ee7749004a4cc747318a1824cdd0e",
     "from_version": "1.1.0.20", "ratio": 0.085}
  ],
  "dropped_deltas": [
    {"kind": "delta", "size": 99999, "installs": "2c1fc1ea45324bf5ea91a48676bb568ebd0cd003",
     "requires": "ccab92cf0e5625f02c502f660f2a330805a67879", "from_version": "1.0.0.10",
     "dropped": "larger than 0.8 times the full installer", "ratio": 0.908}
  ]
}
"""

out = sys.argv[1]
with open(os.path.join(out, "index.json"), "wb") as f:
    f.write(b"\0" + INDEX.encode())
for version in ("1.2.0.30", "2.0.0.1.gabc1234-beta \u00fc"):
    with open(os.path.join(out, "stub-%d" % len(version)), "wb") as f:
        f.write(b"\1" + versioned_stub(version, filler=64))
