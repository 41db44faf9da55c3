"""Reading Wine's debug traces.

With WINEDEBUG=+process every process start is traced with its command line
(channel process, CreateProcessInternalW); with +exec every ShellExecuteEx
call with its verb, file and parameters (channel exec, SHELL_execute). All
processes of one run write to the stderr of the first one, so a test that
starts a program with such a WINEDEBUG reads the whole process tree there.
"""
import re

_STRING = r'(L"(?:[^"\\]|\\.)*"|\(null\))'
_CREATE = re.compile(r"^([0-9a-f]{4}):trace:process:CreateProcessInternalW app " + _STRING +
                     r" cmdline " + _STRING, re.M)
_STARTED = re.compile(r"^([0-9a-f]{4}):trace:process:CreateProcessInternalW started process "
                      r"pid ([0-9a-f]+)", re.M)
_EXECUTE = re.compile(r"^([0-9a-f]{4}):trace:exec:SHELL_execute mask=(0x[0-9a-f]+) hwnd=\S+ "
                      r"verb=" + _STRING + r" file=" + _STRING + r" parm=" + _STRING +
                      r" dir=" + _STRING + r" show=(0x[0-9a-f]+)", re.M)


def debugstr(token):
    """The text of a debugstr_w token (L"..." with C escapes), None for (null)."""
    if token == "(null)":
        return None
    body = token[2:-1]
    simple = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "0": "\0"}

    def one(match):
        escape = match.group(1)
        if escape[0] in "xu":
            return chr(int(escape[1:], 16))
        return simple.get(escape, escape)

    return re.sub(r"\\(x[0-9a-fA-F]{1,4}|u[0-9a-fA-F]{4}|.)", one, body)


class Created:
    """A CreateProcess call: the calling thread, the application name and
    command line given, and the new process id (None if it did not start)."""

    def __init__(self, thread, app, cmdline, pid):
        self.thread = thread
        self.app = app
        self.cmdline = cmdline
        self.pid = pid

    def __repr__(self):
        return f"Created(thread {self.thread}, app={self.app!r}, cmdline={self.cmdline!r}, pid={self.pid})"


class ShellExecute:
    def __init__(self, thread, mask, verb, file, parameters, directory, show):
        self.thread = thread
        self.mask = mask
        self.verb = verb
        self.file = file
        self.parameters = parameters
        self.directory = directory
        self.show = show

    def __repr__(self):
        return (f"ShellExecute(thread {self.thread}, mask=0x{self.mask:x}, verb={self.verb!r}, "
                f"file={self.file!r}, parameters={self.parameters!r}, directory={self.directory!r}, "
                f"show={self.show})")


def created_processes(text):
    """Every traced CreateProcess, in order, with the pid it produced."""
    calls = []
    events = sorted([(m.start(), "call", m) for m in _CREATE.finditer(text)] +
                    [(m.start(), "started", m) for m in _STARTED.finditer(text)],
                    key=lambda e: e[0])
    open_calls = {}
    for _, kind, m in events:
        thread = int(m.group(1), 16)
        if kind == "call":
            call = Created(thread, debugstr(m.group(2)), debugstr(m.group(3)), None)
            calls.append(call)
            open_calls[thread] = call
        elif thread in open_calls:
            open_calls.pop(thread).pid = int(m.group(2), 16)
    return calls


def started(text, image):
    """The traced CreateProcess calls whose application is the file image
    (a bare name such as "QuarnelBeta.exe", compared without case)."""
    image = image.lower()
    return [c for c in created_processes(text)
            if (c.app or "").replace("/", "\\").lower().rsplit("\\", 1)[-1] == image]


def shell_executes(text):
    """Every traced ShellExecute(Ex) call, in order."""
    return [ShellExecute(int(m.group(1), 16), int(m.group(2), 16), debugstr(m.group(3)),
                         debugstr(m.group(4)), debugstr(m.group(5)), debugstr(m.group(6)),
                         int(m.group(7), 16))
            for m in _EXECUTE.finditer(text)]
