"""Private Wine prefixes for tests, cloned from one template prefix.

The template is made once (wineboot -i under a lock file, so that parallel
test processes make it only once) and kept under the host tree's wine/
folder. A test prefix is a clone of it: directories and small files are real
copies, the system's PE images and data files (which no test writes) are hard
links. Because a hard link shares its data with the template, the template
records the size and time of every linked file, and every prefix checks them
when it is closed: a test that wrote into a shared file fails, and the
damaged template is made again by the next test.

Each prefix has its own wineserver (so windows and named objects of two
tests never meet), is killed with `wineserver -k` when the test ends, also on
failure, and is removed unless QN_KEEP_PREFIX is set.

Which Wine runs is chosen with the build under test (trees.win_arch()): the
i686 build under 32-bit Wine in a 32-bit prefix, the x86-64 build under
wine64 in a 64-bit prefix. The loader and server are called by their full
paths: Debian's `wine` and `wineboot` commands take the 32-bit loader
whenever it is installed, even on a machine that cannot run it.

A new template takes the Windows 10 personality, what users run; a test that
needs another sets it itself.
"""
import contextlib
import fcntl
import itertools
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import registry
import trees
import xserver

DLL_OVERRIDES = "mscoree,mshtml="  # no Mono or Gecko installer asks anything
DEFAULT_TIMEOUT = 300  # generous: a loaded 2-core machine runs Wine slowly
INFO_FILE = "qn-template.json"
RECIPE = 4  # raise when the way the template is made changes
DEFAULT_WINDOWS_VERSION = "win10"

WINE_DIR = "/usr/lib/wine"
# (loader, server, WINEARCH, name in messages) of each build.
WINE_OF_ARCH = {
    "i686": ("wine", "wineserver32", "win32", "32-bit Wine"),
    "x86_64": ("wine64", "wineserver64", "win64", "wine64"),
}
# Personalities a 64-bit prefix names otherwise.
VERSION_NAMES_64 = {"winxp": "winxp64"}

# What Wine's set-up puts into drive_c and no test writes: PE images and data
# files of the system directories. These are hard-linked; everything else is
# copied.
LINKED_SUFFIXES = {
    ".dll", ".exe", ".nls", ".sys", ".drv", ".vxd", ".ocx", ".cpl", ".acm", ".tlb",
    ".ds", ".mod", ".ax", ".com", ".msstyles", ".icm",
}

WINDOWS_PATH = re.compile(r"^[A-Za-z]:[\\/]")


class WineError(Exception):
    pass


class WineTimeout(WineError):
    pass


class TemplateDamaged(WineError):
    pass


_wine_version = None


def loader():
    """Full path of the Wine loader for the build under test."""
    return os.path.join(WINE_DIR, WINE_OF_ARCH[trees.win_arch()][0])


def server():
    """Full path of the wineserver; the shell script that picks one when
    the architecture's own is not installed."""
    path = os.path.join(WINE_DIR, WINE_OF_ARCH[trees.win_arch()][1])
    return path if os.path.exists(path) else "wineserver"


def loader_name():
    return WINE_OF_ARCH[trees.win_arch()][3]


def check_loader():
    """Raises WineError when the loader cannot run on this machine, saying
    why, so that no layer passes by running nothing."""
    path = loader()
    if trees.win_arch() == "i686" and not trees.machine_runs_32bit():
        raise WineError("this machine cannot run 32-bit programs (its kernel refuses them: "
                        "Exec format error), so the i686 build cannot run under 32-bit Wine here; "
                        "unset QN_WIN_ARCH to run the x86-64 build under wine64")
    if not os.access(path, os.X_OK):
        raise WineError(f"{path} is not installed: run scripts/setup.sh")
    try:
        out = subprocess.run([path, "--version"], capture_output=True, text=True, timeout=60)
    except OSError as e:
        raise WineError(f"{path} cannot run on this machine: {e}")
    if out.returncode != 0:
        raise WineError(f"{path} --version failed with {out.returncode}: {out.stderr.strip()}")
    return out.stdout.strip()


def wine_version():
    global _wine_version
    if _wine_version is None:
        _wine_version = check_loader()
    return _wine_version


def windows_version_name(version):
    """The personality name the prefix of the build under test knows."""
    return VERSION_NAMES_64.get(version, version) if trees.is_64bit() else version


def xp_version():
    """(major, minor, build) that the XP personality reports: XP itself in a
    32-bit prefix, XP x64 (5.2) in a 64-bit one."""
    return ("5", "2", "3790") if trees.is_64bit() else ("5", "1", "2600")


def wine_env(prefix_path, display=None, winedebug=None, extra=None):
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix_path
    env["WINELOADER"] = loader()
    env["WINESERVER"] = server()
    env["WINEARCH"] = WINE_OF_ARCH[trees.win_arch()][2]
    env["WINEDLLOVERRIDES"] = DLL_OVERRIDES
    env["WINEDEBUG"] = winedebug or os.environ.get("QN_WINEDEBUG") or "-all"
    if display:
        env["DISPLAY"] = display
    else:
        env.pop("DISPLAY", None)
    env.update(extra or {})
    return env


def _run_quiet(argv, env, timeout):
    """Runs a Wine command with its output in a file (Wine's helper processes
    may keep a pipe open long after the command itself ended)."""
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, env=env, stdout=null, stderr=null, stdin=subprocess.DEVNULL,
                                start_new_session=True)
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            _kill_group(proc)
            raise WineTimeout(f"{' '.join(argv)} did not end within {timeout} s")


def _kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        pass


def stop_wineserver(prefix_path, timeout=60):
    """Kills every process of the prefix and waits for its wineserver."""
    env = wine_env(prefix_path)
    _run_quiet([server(), "-k"], env, timeout)
    _run_quiet([server(), "-w"], env, timeout)


class Template:
    """The template prefix under <wine dir>/template, guarded by a lock file:
    cloning holds it shared, making or replacing the template exclusive."""

    def __init__(self, root=None):
        self.root = root or trees.wine_dir()
        self.path = os.path.join(self.root, "template")
        self.lock_path = os.path.join(self.root, "template.lock")

    @contextlib.contextmanager
    def _locked(self, mode):
        os.makedirs(self.root, exist_ok=True)
        fd = os.open(self.lock_path, os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, mode)
            yield
        finally:
            os.close(fd)

    def info(self):
        try:
            with open(os.path.join(self.path, INFO_FILE), encoding="utf-8") as f:
                info = json.load(f)
        except (OSError, ValueError):
            return None
        if (info.get("wine") != wine_version() or info.get("recipe") != RECIPE
                or info.get("arch") != trees.win_arch()):
            return None
        return info

    def ensure(self, remake=False):
        """Makes the template unless a complete one exists (remake: always).
        Returns its info record."""
        if not remake:
            with self._locked(fcntl.LOCK_SH):
                info = self.info()
            if info:
                return info
        with self._locked(fcntl.LOCK_EX):
            info = None if remake else self.info()
            if info is None:
                info = self._make()
            return info

    def _make(self):
        fresh = f"{self.path}.new-{os.getpid()}"
        shutil.rmtree(fresh, ignore_errors=True)
        start = time.monotonic()
        env = wine_env(fresh)
        try:
            code = _run_quiet([loader(), "wineboot.exe", "-i"], env, 600)
            if code != 0:
                raise WineError(f"wineboot -i failed with {code} in {fresh}")
            version = windows_version_name(DEFAULT_WINDOWS_VERSION)
            code = _run_quiet([loader(), "winecfg.exe", "-v", version], env, 120)
            if code != 0:
                raise WineError(f"winecfg -v {version} failed with {code} in {fresh}")
            # Addresses the shell opens with no handler of the prefix's own go to
            # winebrowser, which starts the machine's browser (xdg-open, firefox,
            # chromium): a test prefix gets a browser that opens nothing.
            code = _run_quiet([loader(), "reg.exe", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers",
                               "/d", "/bin/true", "/f"], env, 120)
            if code != 0:
                raise WineError(f"setting the no-op browser failed with {code} in {fresh}")
            # The registry files are complete once the wineserver has ended.
            _run_quiet([server(), "-w"], env, 120)
        except WineError:
            stop_wineserver(fresh)
            shutil.rmtree(fresh, ignore_errors=True)
            raise
        seconds = time.monotonic() - start
        _detach_outside_links(fresh)
        linked = {}
        for rel in _files(fresh):
            if os.path.splitext(rel)[1].lower() in LINKED_SUFFIXES and rel.startswith("drive_c/"):
                st = os.lstat(os.path.join(fresh, rel))
                if not os.path.islink(os.path.join(fresh, rel)):
                    linked[rel] = [st.st_size, st.st_mtime_ns]
        info = {"wine": wine_version(), "recipe": RECIPE, "arch": trees.win_arch(),
                "made_seconds": round(seconds, 2),
                "made_at": time.strftime("%Y-%m-%d %H:%M:%S"), "linked": linked}
        with open(os.path.join(fresh, INFO_FILE), "w", encoding="utf-8") as f:
            json.dump(info, f)
        old = f"{self.path}.old-{os.getpid()}"
        if os.path.exists(self.path):
            os.rename(self.path, old)
        os.rename(fresh, self.path)
        shutil.rmtree(old, ignore_errors=True)
        return info

    def clone(self, dest):
        """Copies the template to dest; returns (linked files, copied files)."""
        with self._locked(fcntl.LOCK_SH):
            info = self.info()
            if info is None:
                raise WineError("no complete template prefix to clone")
            linked = info["linked"]
            n_linked = n_copied = 0
            os.makedirs(dest, exist_ok=True)
            for dirpath, dirnames, filenames in os.walk(self.path):
                rel_dir = os.path.relpath(dirpath, self.path)
                out_dir = os.path.normpath(os.path.join(dest, rel_dir))
                for name in list(dirnames):
                    src = os.path.join(dirpath, name)
                    if os.path.islink(src):
                        os.symlink(os.readlink(src), os.path.join(out_dir, name))
                        dirnames.remove(name)
                    else:
                        os.mkdir(os.path.join(out_dir, name))
                for name in filenames:
                    src = os.path.join(dirpath, name)
                    out = os.path.join(out_dir, name)
                    rel = os.path.normpath(os.path.join(rel_dir, name))
                    if rel == INFO_FILE:
                        continue
                    if os.path.islink(src):
                        os.symlink(os.readlink(src), out)
                    elif rel in linked:
                        os.link(src, out)
                        n_linked += 1
                    else:
                        shutil.copy2(src, out)
                        n_copied += 1
            return n_linked, n_copied

    def damaged_files(self):
        """Linked files whose size or time differs from when the template
        was made: some test wrote into shared data."""
        with self._locked(fcntl.LOCK_SH):
            info = self.info()
            if info is None:
                return []
            damaged = []
            for rel, (size, mtime) in info["linked"].items():
                try:
                    st = os.lstat(os.path.join(self.path, rel))
                except OSError:
                    damaged.append(rel)
                    continue
                if st.st_size != size or st.st_mtime_ns != mtime:
                    damaged.append(rel)
            return damaged

    def discard(self):
        """Removes the template (it is made again when next needed)."""
        with self._locked(fcntl.LOCK_EX):
            with contextlib.suppress(OSError):
                os.remove(os.path.join(self.path, INFO_FILE))
            shutil.rmtree(self.path, ignore_errors=True)


def _files(root):
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            yield os.path.relpath(os.path.join(dirpath, name), root)


def _detach_outside_links(prefix_path):
    """Wine links the user's Desktop, Documents and the like to the home
    folder; a test that writes a shortcut would write into the real home.
    Each such link becomes an empty folder of the prefix."""
    drive_c = os.path.join(prefix_path, "drive_c")
    for dirpath, dirnames, filenames in os.walk(drive_c):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if os.path.islink(path):
                target = os.path.realpath(path)
                if not target.startswith(os.path.realpath(prefix_path) + os.sep):
                    os.remove(path)
                    os.mkdir(path)


def _safe_name(name):
    return re.sub(r"[^A-Za-z0-9._-]+", "_", name)[-80:] or "prefix"


class Result:
    """How a program run ended: its full exit code and its output."""

    def __init__(self, code, stdout, stderr, label):
        self.code = code
        self.stdout = stdout
        self.stderr = stderr
        self.label = label

    def __repr__(self):
        return (f"{self.label}: exit code {self.code}\n--- stdout\n{self.stdout[-4000:]}"
                f"--- stderr\n{self.stderr[-4000:]}")


class WineProcess:
    """A Wine command running in the background; its output goes to files in
    the prefix's qn-harness folder (named in every failure message)."""

    def __init__(self, prefix, argv, env, label, code_file=None):
        self.prefix = prefix
        self.label = label
        self.code_file = code_file
        number = next(prefix._calls)
        base = os.path.join(prefix.files, f"{number:03d}-{_safe_name(label)[:40]}")
        self.stdout_path = base + ".out"
        self.stderr_path = base + ".err"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.popen = subprocess.Popen(argv, env=env, stdout=out, stderr=err,
                                          stdin=subprocess.DEVNULL, cwd=prefix.files,
                                          start_new_session=True)
        prefix._processes.append(self)

    def _read(self, path):
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    @property
    def stdout(self):
        return self._read(self.stdout_path)

    @property
    def stderr(self):
        return self._read(self.stderr_path)

    def _code(self):
        if self.code_file is None:
            return self.popen.returncode
        try:
            with open(self.code_file, encoding="ascii") as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            raise WineError(f"{self.label}: the program did not run (exit status "
                            f"{self.popen.returncode})\n{self.stderr[-4000:]}")

    def poll(self):
        """The exit code, or None while it runs."""
        if self.popen.poll() is None:
            return None
        return self._code()

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the end and returns the full exit code; kills the
        process group and raises WineTimeout when it takes longer."""
        try:
            self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise WineTimeout(f"{self.label} did not end within {timeout} s; output in "
                              f"{self.stdout_path} and {self.stderr_path}\n{self.stderr[-2000:]}")
        return self._code()

    def result(self, timeout=DEFAULT_TIMEOUT):
        code = self.wait(timeout)
        return Result(code, self.stdout, self.stderr, self.label)

    def wait_for_output(self, pattern, timeout=30, stream="stderr", until_exit=False):
        """Polls stdout or stderr until the regular expression matches;
        returns the match, or None at the timeout (until_exit: also as soon
        as the process has ended without it)."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            ended = until_exit and self.popen.poll() is not None
            match = regex.search(self.stderr if stream == "stderr" else self.stdout)
            if match or ended or time.monotonic() >= deadline:
                return match
            time.sleep(0.1)

    def kill(self):
        _kill_group(self.popen)


class Prefix:
    """A private prefix for one test. Use as a context manager, or call open()
    and close() (close also when the test failed)."""

    _numbers = itertools.count(1)

    def __init__(self, name="prefix", keep=None):
        self.name = _safe_name(name)
        if keep is None:
            keep = os.environ.get("QN_KEEP_PREFIX", "") not in ("", "0")
        self.keep = keep
        self.path = os.path.join(trees.wine_dir(), "prefixes",
                                 f"{self.name}-{os.getpid()}-{next(self._numbers)}")
        self.files = os.path.join(self.path, "qn-harness")
        self.drive_c = os.path.join(self.path, "drive_c")
        self.display = None
        self._processes = []
        self._calls = itertools.count(1)
        self._ui = None

    # --- life

    def open(self):
        Template().ensure()
        # The owner is written first, so that clean-up of abandoned prefixes
        # never takes one that is being cloned.
        os.makedirs(self.files)
        with open(os.path.join(self.files, "owner"), "w") as f:
            f.write(str(os.getpid()))
        start = time.monotonic()
        Template().clone(self.path)
        self.clone_seconds = time.monotonic() - start
        self.display = xserver.display()
        return self

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Ends every process of the prefix, checks the template's shared
        files and removes the prefix (kept when keep is set)."""
        if os.path.isdir(self.path):
            self.kill()
        damaged = Template().damaged_files()
        if damaged:
            Template().discard()
        if self.keep:
            with open(os.path.join(self.path, "KEPT"), "w") as f:
                f.write("kept by QN_KEEP_PREFIX\n")
            sys.stderr.write(f"prefix kept: {self.path}\n")
        else:
            shutil.rmtree(self.path, ignore_errors=True)
        if damaged:
            raise TemplateDamaged("a test wrote into files shared with the template prefix: "
                                  + ", ".join(damaged[:10]))

    def kill(self):
        """Ends every Windows process of the prefix (wineserver -k) and every
        Wine command started here, also one still starting up, which the
        wineserver does not know yet."""
        stop_wineserver(self.path)
        for process in self._processes:
            process.kill()

    # --- processes

    def processes(self):
        """[(unix pid, image name)] of the Windows programs running in this
        prefix, found by their WINEPREFIX; the name is the file name of the
        program's first command-line word as Wine shows it, lower case."""
        found = []
        mark = b"WINEPREFIX=" + os.fsencode(self.path) + b"\0"
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if mark not in f.read() + b"\0":
                        continue
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    first = f.read().split(b"\0", 1)[0].decode("utf-8", "replace")
            except OSError:
                continue  # gone meanwhile, or not ours
            found.append((int(entry), re.split(r"[\\/]", first)[-1].lower()))
        return found

    def wait_gone(self, image, timeout=120):
        """Waits until no program of the file name image (e.g.
        "QuarnelBeta.exe") runs in the prefix; raises WineTimeout."""
        deadline = time.monotonic() + timeout
        while True:
            running = [pid for pid, name in self.processes() if name == image.lower()]
            if not running:
                return
            if time.monotonic() >= deadline:
                raise WineTimeout(f"{image} still runs after {timeout} s (pids {running})")
            time.sleep(0.1)

    # --- paths

    def windows_path(self, unix_path):
        """C:\\... for a path inside drive_c, Z:\\... for any other."""
        path = os.path.abspath(unix_path)
        drive_c = os.path.realpath(self.drive_c)
        real = os.path.realpath(path)
        if real == drive_c or real.startswith(drive_c + os.sep):
            rel = os.path.relpath(real, drive_c)
            return "C:\\" + ("" if rel == "." else rel.replace("/", "\\"))
        return "Z:" + path.replace("/", "\\")

    def unix_path(self, windows_path):
        """The host path of a Windows path; letter case of existing parts is
        matched as Windows would match it."""
        if not WINDOWS_PATH.match(windows_path):
            raise ValueError(f"not an absolute Windows path: {windows_path}")
        drive = os.path.join(self.path, "dosdevices", windows_path[0].lower() + ":")
        path = os.path.realpath(drive)
        for part in re.split(r"[\\/]+", windows_path[3:]):
            if not part:
                continue
            candidate = os.path.join(path, part)
            if not os.path.exists(candidate) and os.path.isdir(path):
                for entry in os.listdir(path):
                    if entry.lower() == part.lower():
                        candidate = os.path.join(path, entry)
                        break
            path = candidate
        return path

    def put_file(self, source, windows_path):
        """Copies a host file into the prefix; returns the Windows path."""
        target = self.unix_path(windows_path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)
        return windows_path

    @property
    def user_name(self):
        """The Windows user of the prefix (the folder under C:\\users)."""
        users = os.path.join(self.drive_c, "users")
        names = [n for n in sorted(os.listdir(users)) if n.lower() != "public"]
        return names[0]

    def put_installer(self, name="QuarnelBetaSetup.exe", source=None):
        """Copies the built installer (or source) into the user's Downloads
        folder under name, as a person would download it; returns its
        Windows path."""
        target = f"C:\\users\\{self.user_name}\\Downloads\\{name}"
        return self.put_file(source or trees.win_file("QuarnelBetaSetup.exe"), target)

    def tool(self, name):
        """Windows path of a Win32 test tool."""
        return self.windows_path(trees.win_tool(name))

    # --- running programs

    def env(self, winedebug=None, extra=None):
        return wine_env(self.path, self.display, winedebug, extra)

    def _program(self, program):
        if WINDOWS_PATH.match(program):
            return program
        if not os.path.exists(program):
            raise trees.MissingBuild(f"{program} not found")
        return self.windows_path(program)

    def start_wine(self, args, winedebug=None, env=None, label=None):
        """Starts `wine ARGS...` in the background."""
        return WineProcess(self, [loader()] + list(args), self.env(winedebug, env),
                           label or os.path.basename(str(args[0])))

    def wine(self, args, timeout=DEFAULT_TIMEOUT, winedebug=None, env=None):
        """Runs `wine ARGS...` and returns its Result (the exit code that Wine
        hands to Unix keeps only 8 bits; run() gives the full code)."""
        return self.start_wine(args, winedebug, env).result(timeout)

    def start(self, program, *args, asuser=False, command_line=None, winedebug=None, env=None):
        """Starts a Windows program in the background through asuser.exe:
        with the limited token of a normal user when asuser is true, else
        with Wine's default (elevated) token. command_line replaces the
        quoted program and args as the program's command line, verbatim."""
        number = next(self._calls)
        code_file = os.path.join(self.files, f"{number:03d}.code")
        launcher = [trees.win_tool("asuser"), "--code-file", self.windows_path(code_file)]
        if not asuser:
            launcher.append("--own-token")
        if command_line is not None:
            launcher += ["--command-line", command_line]
        launcher.append(self._program(program))
        launcher += list(args)
        label = ("asuser-" if asuser else "") + os.path.basename(program.replace("\\", "/"))
        return WineProcess(self, [loader()] + launcher, self.env(winedebug, env), label, code_file)

    def run(self, program, *args, timeout=DEFAULT_TIMEOUT, **options):
        """Runs a Windows program (see start) and returns its Result."""
        return self.start(program, *args, **options).result(timeout)

    # --- system settings

    def set_windows_version(self, version):
        """Switches the prefix's version personality: winxp, win7, win10...
        (winxp is winxp64 in a 64-bit prefix)."""
        version = windows_version_name(version)
        result = self.wine(["winecfg", "-v", version], timeout=60)
        if result.code != 0:
            raise WineError(f"winecfg -v {version} failed: {result!r}")

    def reg_export(self, key):
        """Every key under key with its values ({path: {name: RegValue}}),
        or None when the key does not exist."""
        number = next(self._calls)
        out = os.path.join(self.files, f"{number:03d}-export.reg")
        result = self.wine(["reg", "export", key, self.windows_path(out), "/y"], timeout=60)
        if result.code != 0 or not os.path.exists(out):
            return None
        with open(out, "rb") as f:
            return registry.parse(registry.decode_file(f.read()))

    def reg_values(self, key):
        """The values of one key as {name: RegValue}, or None."""
        keys = self.reg_export(key)
        return None if keys is None else registry.find_key(keys, key)

    def reg_value(self, key, name, default=None):
        """One value's data (str, int, list or bytes), or default."""
        values = self.reg_values(key)
        if values is None or name not in values:
            return default
        return values[name].data

    def reg_add(self, key, name, data, kind="REG_SZ"):
        """Writes one value with `reg add` (name None: the default value)."""
        args = ["reg", "add", key] + (["/ve"] if name is None else ["/v", name])
        args += ["/t", kind, "/d", str(data), "/f"]
        result = self.wine(args, timeout=60)
        if result.code != 0:
            raise WineError(f"reg add failed: {result!r}")

    @property
    def ui(self):
        """The UI driver for this prefix's windows."""
        if self._ui is None:
            import uidriver
            self._ui = uidriver.UiDriver(self)
        return self._ui


def remove_abandoned_prefixes(root=None):
    """Removes test prefixes whose test process is gone (a crashed or killed
    run), after stopping their wineservers; kept prefixes stay."""
    folder = os.path.join(root or trees.wine_dir(), "prefixes")
    if not os.path.isdir(folder):
        return
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.exists(os.path.join(path, "KEPT")):
            continue
        try:
            with open(os.path.join(path, "qn-harness", "owner")) as f:
                owner = int(f.read().strip())
            os.kill(owner, 0)
            continue  # still running
        except (OSError, ValueError):
            pass
        with contextlib.suppress(WineError):
            stop_wineserver(path)
        shutil.rmtree(path, ignore_errors=True)
