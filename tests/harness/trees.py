"""Where the build trees and their files are, and which Windows build runs.

ctest passes the trees in the environment (QN_SOURCE_DIR, QN_HOST_DIR,
QN_WIN_DIR, QN_SHIPPED_WIN_DIR, QN_FUZZ_DIR, QN_WIN_ARCH); a test started by
hand falls back to build/host, build/fuzz and the Windows tree of the
architecture this machine runs (build/win or build/win64) of its checkout.

Two Windows trees exist: build/win is the shipped i686 installer, always
built; build/win64 is the same sources for x86-64, built where the machine
cannot run 32-bit programs (or when QN_WIN_ARCH=x86_64 asks for it). The
Windows and end-to-end layers run the tree of QN_WIN_ARCH ("the tree under
test"); checks of the shipped file always read build/win.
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


def machine_runs_32bit():
    """What scripts/setup.sh found out by running the 32-bit loader; asked
    again here when its answer is missing."""
    try:
        with open(os.path.join(SOURCE_DIR, "build", "machine.env"), encoding="ascii") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if key == "QN_MACHINE_RUNS_32BIT":
                    return value == "yes"
    except OSError:
        pass
    import subprocess
    try:
        return subprocess.run(["/lib/ld-linux.so.2", "--version"], capture_output=True,
                              timeout=30).returncode == 0
    except OSError:
        return False


def win_arch():
    """"i686" or "x86_64": the Windows build that the Windows and end-to-end
    layers run."""
    arch = os.environ.get("QN_WIN_ARCH") or ("i686" if machine_runs_32bit() else "x86_64")
    if arch not in ("i686", "x86_64"):
        raise ValueError(f"QN_WIN_ARCH must be i686 or x86_64, not {arch!r}")
    return arch


def is_64bit():
    return win_arch() == "x86_64"


def win_dir():
    """The Windows tree under test."""
    return _tree("QN_WIN_DIR", "win64" if is_64bit() else "win")


def shipped_win_dir():
    """The i686 tree whose installer is shipped."""
    return _tree("QN_SHIPPED_WIN_DIR", "win")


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
    """A file of the Windows tree under test, such as QuarnelBetaSetup.exe."""
    return _existing(os.path.join(win_dir(), name), name)


def shipped_file(name):
    """A file of the shipped i686 tree."""
    return _existing(os.path.join(shipped_win_dir(), name), name)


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
