"""Helpers of the progress-window, error-dialog and report tests: driving
window_tool.exe through its command file, window styles, screenshots."""
import os
import re
import subprocess
import time

import trees
import wineprefix
import winetest

CAPTION = "Quarnel Installer"
WINDOW_CLASS = "QuarnelBetaInstaller"

WS_SYSMENU = 0x00080000
WS_MINIMIZEBOX = 0x00020000
WS_CAPTION = 0x00C00000
WS_POPUP = 0x80000000
PBS_MARQUEE = 0x08

IDOK, IDCANCEL, IDRETRY, IDYES, IDNO = 1, 2, 4, 6, 7


def lang_texts(key):
    """The message texts of a language file, one a slot, unescaped."""
    path = os.path.join(trees.SOURCE_DIR, "src", "ui", "lang", f"{key}.txt")
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")[:-1]
    return [re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), line) for line in lines]


def dialog_text(message, code, error_code="Error code: "):
    """The error dialog's text: the message, a blank line and the code."""
    return f"{message}\n\n({error_code}{code})"


def web_site():
    return trees.cmake_cache(trees.win_dir())["QN_WEB_SITE"]


class WindowTool:
    """window_tool.exe running in a prefix; send() appends one command to its
    command file and returns the tool's next output line."""

    def __init__(self, prefix, winedebug=None):
        self.prefix = prefix
        self.commands = os.path.join(prefix.files, "window-commands.txt")
        open(self.commands, "w").close()
        self.process = prefix.start_wine(
            [winetest.win_tool("window_tool"), prefix.windows_path(self.commands)], winedebug=winedebug,
            label="window_tool")
        self.lines_read = 0

    def post(self, command):
        with open(self.commands, "a", encoding="utf-8") as f:
            f.write(command + "\n")

    def next_line(self, timeout=30.0):
        """The next output line, or None when none comes in time."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.process.stdout.split("\n")[:-1]
            if len(lines) > self.lines_read:
                self.lines_read += 1
                return lines[self.lines_read - 1].rstrip("\r")
            if time.monotonic() >= deadline or self.process.poll() is not None:
                return None
            time.sleep(0.05)

    def send(self, command, timeout=30.0):
        self.post(command)
        line = self.next_line(timeout)
        if line is None:
            raise AssertionError(f"window_tool gave no answer to {command!r}:\n{self.process.stderr[-2000:]}")
        return line

    def start(self):
        m = re.fullmatch(r"window 0x([0-9A-F]+) thread (\d+) main (\d+)", self.send("start"))
        assert m, "unexpected answer to start"
        return int(m.group(1), 16), int(m.group(2)), int(m.group(3))

    def state(self):
        fields = self.send("state").split()
        return {fields[i]: int(fields[i + 1]) for i in range(0, len(fields), 2)}

    def style(self):
        m = re.fullmatch(r"style 0x([0-9A-F]+) bar 0x([0-9A-F]+) pos (-?\d+)", self.send("style"))
        return int(m.group(1), 16), int(m.group(2), 16), int(m.group(3))

    def box_report(self):
        """After `ask`: (owner window, thread) of the box, or None without one."""
        line = self.next_line()
        if line == "box none":
            return None
        m = re.fullmatch(r"box owner 0x([0-9A-F]+) thread (\d+)", line or "")
        assert m, f"unexpected line {line!r}"
        return int(m.group(1), 16), int(m.group(2))

    def answer(self, timeout=30.0):
        line = self.next_line(timeout)
        m = re.fullmatch(r"answer ([01])", line or "")
        assert m, f"unexpected line {line!r}"
        return int(m.group(1))


def wait_for(predicate, timeout=60.0, interval=0.1):
    """Polls predicate until it returns a true value; returns the last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def screenshot(prefix, name):
    """Saves the prefix's X display as <host tree>/artifacts/<name>.png and
    returns the path."""
    folder = os.path.join(trees.host_dir(), "artifacts")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".png")
    subprocess.run(["import", "-display", prefix.display, "-window", "root", path],
                   check=True, timeout=60, capture_output=True)
    return path


def use_virtual_desktop(prefix):
    """Windows of the prefix on a 1024 x 768 Wine desktop, which draws their
    frames and captions (without a window manager X draws none)."""
    prefix.reg_add(r"HKCU\Software\Wine\Explorer", "Desktop", "Default")
    prefix.reg_add(r"HKCU\Software\Wine\Explorer\Desktops", "Default", "1024x768")
    # The desktop is chosen when the session starts: begin a new one.
    wineprefix.stop_wineserver(prefix.path)
