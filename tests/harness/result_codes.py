"""The installer's result and exit codes by name, read from the one header
that defines them (src/common/result_codes.h), so that the Python tests
compare exit codes by the same names as the C++ code and cannot drift from
it. Use: `from result_codes import R` and `R.kResultInvalidArguments`."""
import os
import re
import types

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "common", "result_codes.h")
ENUMERATOR = re.compile(r"^\s*(kResult\w+)\s*=\s*(\d+)\s*,", re.M)


def read_codes(path=HEADER):
    """Every enumerator of the header as {name: value}."""
    with open(path) as f:
        return {name: int(value) for name, value in ENUMERATOR.findall(f.read())}


def update_run_exit_code(result):
    """The exit code of an elevated update copy or update-on-top run."""
    return R.kResultUpdateBase + result


R = types.SimpleNamespace(**read_codes())
