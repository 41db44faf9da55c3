"""Seeds for fuzz_release_signing: a stand-in stub and the same stub signed
by the tests' stand-in signing tool (first byte 0, then the byte that says
where the built installer ends), URL bases (first byte 1) and sign commands
(first byte 2)."""
import os
import sys

_TESTS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_TESTS, "tooling"))

from fake_signer import signed  # noqa: E402
from versioned_stub import versioned_stub  # noqa: E402

out = sys.argv[1]
built = versioned_stub("1.2.0.30", filler=200)
both = built + signed(built)
with open(os.path.join(out, "signed"), "wb") as f:
    f.write(b"\0" + bytes([min(255, (len(built) * 255 + len(both) - 1) // max(1, len(both) - 1))]) + both)
for i, base in enumerate(("https://dl.example/q/", "http://[::1]:8080/get?f=", "https://u@h:99999/#x")):
    with open(os.path.join(out, "url-%d" % i), "wb") as f:
        f.write(b"\1" + base.encode())
for i, command in enumerate(("osslsigncode sign -certs 'a b.crt' -in \"{in}\" -out {out}",
                             "sh -c 'x \"$1\" > \"$2\"' sh {in} {out}", "a\\ b '{in}{out}' ; c")):
    with open(os.path.join(out, "command-%d" % i), "wb") as f:
        f.write(b"\2" + command.encode())
