"""Runs one suite of the Windows GoogleTest binary (qn_win_tests.exe) under
Wine in a private prefix; ctest has one test per suite.

    run_gtest.py SUITE

Fails when the binary fails or when no test of the suite ran (a suite name
that the registration found in the sources but the binary does not have).
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import trees  # noqa: E402
import wineprefix  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: run_gtest.py SUITE\n")
        return 2
    suite = sys.argv[1]
    binary = trees.win_file("qn_win_tests.exe")
    # Plain, typed (Suite/0.Test) and parameterised (Prefix/Suite.Test/0) names.
    pattern = f"{suite}.*:{suite}/*:*/{suite}.*"
    timeout = int(os.environ.get("QN_WIN_TEST_TIMEOUT", "600"))
    with wineprefix.Prefix("win-" + suite) as prefix:
        result = prefix.wine([binary, f"--gtest_filter={pattern}", "--gtest_color=no"],
                             timeout=timeout)
    sys.stdout.write(result.stdout)
    if result.stderr.strip():
        sys.stdout.write("--- stderr\n" + result.stderr)
    ran = re.search(r"\[==========\] (\d+) tests? from .* ran", result.stdout)
    if not ran or int(ran.group(1)) == 0:
        print(f"run_gtest: no test of suite {suite} ran (exit code {result.code})")
        return 1
    return result.code


if __name__ == "__main__":
    sys.exit(main())
