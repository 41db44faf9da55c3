"""Driving windows of a prefix from a test through uidriver.exe.

A window is named either by its handle (an int from wait()) or by a
selection: caption, class name (cls) and process id (pid), all optional.
"""
import re

import trees
from wineprefix import WineError


class UiTimeout(WineError):
    pass


class Control:
    def __init__(self, id, cls, text):
        self.id = id
        self.cls = cls
        self.text = text

    def __repr__(self):
        return f"Control({self.id}, {self.cls!r}, {self.text!r})"


class Window:
    def __init__(self, hwnd, pid, visible, cls, caption):
        self.hwnd = hwnd
        self.pid = pid
        self.visible = visible
        self.cls = cls
        self.caption = caption

    def __repr__(self):
        return f"Window(0x{self.hwnd:08X}, pid {self.pid}, {self.cls!r}, {self.caption!r})"


class MessageBox:
    """A message box as a person sees it: caption, text and buttons."""

    def __init__(self, hwnd, caption, text, buttons):
        self.hwnd = hwnd
        self.caption = caption
        self.text = text
        self.buttons = buttons  # [(id, caption)] in window order

    def __repr__(self):
        return f"MessageBox({self.caption!r}, {self.text!r}, {self.buttons!r})"


def unescape(field):
    """Undoes the tool's escaping of \\\\, \\n, \\r and \\t."""
    table = {"\\": "\\", "n": "\n", "r": "\r", "t": "\t"}
    return re.sub(r"\\(.)", lambda m: table.get(m.group(1), m.group(1)), field)


def _selection(window=None, caption=None, cls=None, pid=None, hidden=False):
    args = []
    if window is not None:
        args += ["--hwnd", str(window)]
    if caption is not None:
        args += ["--caption", caption]
    if cls is not None:
        args += ["--class", cls]
    if pid is not None:
        args += ["--pid", str(pid)]
    if hidden:
        args.append("--hidden")
    return args


class Watcher:
    def __init__(self, process, timeout):
        self.process = process
        self.timeout = timeout

    def texts(self):
        """Waits for the watch to end (the window gone, or its timeout) and
        returns the texts; raises UiTimeout when the window never came or
        outlived the timeout."""
        result = self.process.result(self.timeout + 60)
        if result.code != 0:
            raise UiTimeout(f"watching a control: the window never came or stayed (exit {result.code}) "
                            f"{result.stderr.strip()}")
        return [unescape(line) for line in result.stdout.splitlines()]


class UiDriver:
    def __init__(self, prefix):
        self.prefix = prefix

    def _call(self, command, selection, operand=None, timeout=10.0):
        args = [trees.win_tool("uidriver"), command] + selection
        if operand is not None:
            args.append(str(operand))
        args += ["--timeout", str(int(timeout * 1000))]
        return self.prefix.wine(args, timeout=timeout + 60)

    def windows(self):
        """Every top-level window of the prefix's session."""
        result = self._call("list", [], timeout=1)
        found = []
        for line in result.stdout.splitlines():
            fields = line.split("\t")
            if len(fields) == 5:
                found.append(Window(int(fields[0], 16), int(fields[1]), fields[2] == "1",
                                    unescape(fields[3]), unescape(fields[4])))
        return found

    def _fail(self, what, result):
        shown = "\n  ".join(repr(w) for w in self.windows() if w.visible) or "(none)"
        raise UiTimeout(f"{what}: {result.stderr.strip()}\nvisible windows:\n  {shown}")

    def wait(self, caption=None, cls=None, pid=None, timeout=60.0, hidden=False):
        """Waits for a matching top-level window (visible unless hidden) and
        returns its handle."""
        result = self._call("wait", _selection(None, caption, cls, pid, hidden), timeout=timeout)
        if result.code != 0:
            self._fail(f"no window caption={caption!r} class={cls!r} pid={pid!r}", result)
        return int(result.stdout.strip(), 16)

    def controls(self, window):
        """The child controls of a window, in window order."""
        result = self._call("texts", _selection(window))
        if result.code != 0:
            self._fail(f"window 0x{window:08X} is gone", result)
        controls = []
        for line in result.stdout.splitlines():
            fields = line.split("\t")
            if len(fields) == 3:
                controls.append(Control(int(fields[0]), unescape(fields[1]), unescape(fields[2])))
        return controls

    def text(self, window, control_id):
        result = self._call("text", _selection(window), control_id)
        if result.code != 0:
            self._fail(f"no control {control_id} in window 0x{window:08X}", result)
        return unescape(result.stdout.rstrip("\r\n"))

    def press(self, window, control_id):
        """Clicks a button (posts WM_COMMAND with its id)."""
        result = self._call("press", _selection(window), control_id)
        if result.code != 0:
            self._fail(f"cannot press {control_id} in window 0x{window:08X}", result)

    def close(self, window):
        result = self._call("close", _selection(window))
        if result.code != 0:
            self._fail(f"cannot close window 0x{window:08X}", result)

    def wait_gone(self, window=None, caption=None, cls=None, timeout=60.0):
        """Waits until the window (or every matching one) has disappeared."""
        result = self._call("gone", _selection(window, caption, cls), timeout=timeout)
        if result.code != 0:
            self._fail("the window is still there", result)

    def watch(self, control_id, caption=None, cls=None, timeout=120.0):
        """Starts watching the text of a control in a window that need not be
        there yet; returns the running watcher, whose texts() lists each text
        the control showed, in order, once the window is gone."""
        args = [trees.win_tool("uidriver"), "watch"] + _selection(None, caption, cls, None, False)
        args += [str(control_id), "--timeout", str(int(timeout * 1000))]
        return Watcher(self.prefix.start_wine(args), timeout)

    def message_box(self, caption, timeout=60.0, pid=None):
        """Waits for a message box (dialog class #32770) with this caption and
        reads it: the static text with id 65535 and the buttons."""
        hwnd = self.wait(caption=caption, cls="#32770", pid=pid, timeout=timeout)
        controls = self.controls(hwnd)
        text = "".join(c.text for c in controls if c.id == 0xFFFF and c.cls == "Static")
        buttons = [(c.id, c.text) for c in controls if c.cls == "Button"]
        return MessageBox(hwnd, caption, text, buttons)
