"""Where the build trees and their files are.

ctest passes the trees in the environment (QN_SOURCE_DIR, QN_HOST_DIR,
QN_WIN_DIR, QN_FUZZ_DIR); a test started by hand falls back to build/host,
build/win and build/fuzz of the checkout it belongs to.
"""
import os

SOURCE_DIR = os.environ.get("QN_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class MissingBuild(Exception):
    """A file that a test needs has not been built."""


def _tree(variable, default):
    return os.path.abspath(os.environ.get(variable) or os.path.join(SOURCE_DIR, "build", default))


def host_dir():
    return _tree("QN_HOST_DIR", "host")


def win_dir():
    return _tree("QN_WIN_DIR", "win")


def fuzz_dir():
    return _tree("QN_FUZZ_DIR", "fuzz")


def wine_dir():
    """Template prefix, test prefixes and their logs (inside the host tree)."""
    return os.path.abspath(os.environ.get("QN_WINE_DIR") or os.path.join(host_dir(), "wine"))


def _existing(path, what):
    if not os.path.exists(path):
        raise MissingBuild(f"{what} not found at {path}: build the trees first (./run build)")
    return path


def win_file(name):
    """A file of the Windows tree, such as QuarnelBetaSetup.exe."""
    return _existing(os.path.join(win_dir(), name), name)


def win_tool(name):
    """A Win32 test tool (tests/tools/<name>.cpp) of the Windows tree."""
    return _existing(os.path.join(win_dir(), "test_tools", name + ".exe"), name + ".exe")


def host_tool(name):
    """A release tool (tools/<name>/) of the host tree."""
    return _existing(os.path.join(host_dir(), name), name)


def cmake_cache(tree):
    """The CMakeCache.txt entries of a tree as a dict of name to value."""
    values = {}
    path = _existing(os.path.join(tree, "CMakeCache.txt"), "CMakeCache.txt")
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith(("#", "//")) or "=" not in line:
                continue
            key, value = line.split("=", 1)
            values[key.split(":", 1)[0]] = value
    return values
