"""The installer's result and exit codes by name, read from the one header
that defines them (src/common/result_codes.h), so that the Python tests
compare exit codes by the same names as the C++ code and cannot drift from
it. Use: `from result_codes import R` and `R.kResultInvalidArguments`.
The release tool's own exit codes come the same way from its exit_codes.h:
`from result_codes import Q` and `Q.kQnpackUsage`."""
import os
import re
import types

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "common", "result_codes.h")
QNPACK_DIR = os.path.join(os.path.dirname(HEADER), "..", "..", "tools", "qnpack")
# The header's rows (X(kResultCancelled, 19, ...)) and its plain enumerators.
ENUMERATOR = re.compile(r"^\s*(?:X\(\s*)?(kResult\w+)\s*(?:=|,)\s*(\d+)\s*,", re.M)
QNPACK_ENUMERATOR = re.compile(r"^\s*(kQnpack\w+)\s*=\s*(\d+)\s*,", re.M)


def read_codes(path=HEADER, enumerator=ENUMERATOR):
    """Every enumerator of the header as {name: value}."""
    with open(path) as f:
        return {name: int(value) for name, value in enumerator.findall(f.read())}


def qnpack_header():
    """The release tool's exit_codes.h, wherever its folder keeps it."""
    for folder, _, names in sorted(os.walk(QNPACK_DIR)):
        if "exit_codes.h" in names:
            return os.path.join(folder, "exit_codes.h")
    raise FileNotFoundError("no exit_codes.h under " + QNPACK_DIR)


def update_run_exit_code(result):
    """The exit code of an elevated update copy or update-on-top run."""
    return R.kResultUpdateBase + result


R = types.SimpleNamespace(**read_codes())
Q = types.SimpleNamespace(**read_codes(qnpack_header(), QNPACK_ENUMERATOR))
