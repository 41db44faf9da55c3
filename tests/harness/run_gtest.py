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
    timeout = int(os.environ.get("QN_WIN_TEST_TIMEOUT", "300"))
    with wineprefix.Prefix("win-" + suite) as prefix:
        process = prefix.start_wine([binary, f"--gtest_filter={pattern}", "--gtest_color=no"])
        try:
            result = process.result(timeout)
        except wineprefix.WineTimeout:
            # Show how far the suite came: the last [ RUN ] line is the test
            # that hung.
            sys.stdout.write(process.stdout + "\n--- stderr\n" + process.stderr[-4000:])
            running = re.findall(r"^\[ RUN      \] (\S+)", process.stdout, re.M)
            print(f"\nrun_gtest: timed out after {timeout} s"
                  + (f" in {running[-1]}" if running else ""))
            return 1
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
