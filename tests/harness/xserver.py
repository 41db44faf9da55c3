"""An X display for Wine's windows.

Message boxes and windows need an X server. When the caller has no DISPLAY
(or sets QN_XVFB=1), one Xvfb per test process is started on a free display
number (Xvfb picks it and reports it through -displayfd) and stopped when the
process ends. Windows of different test prefixes never meet on a shared
display, because each prefix has its own wineserver.
"""
import atexit
import os
import select
import subprocess

_server = None


class DisplayError(Exception):
    pass


class Xvfb:
    def __init__(self):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                 "-screen", "0", "1024x768x24"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
        finally:
            os.close(write_end)
        try:
            number = b""
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], 120)
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    self.stop()
                    raise DisplayError("Xvfb did not report a display number")
                number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def display():
    """The display for Wine: the caller's DISPLAY, or a private Xvfb (also
    with a DISPLAY when QN_XVFB=1)."""
    global _server
    if os.environ.get("DISPLAY") and os.environ.get("QN_XVFB", "") in ("", "0"):
        return os.environ["DISPLAY"]
    if _server is None:
        _server = Xvfb()
        atexit.register(stop)
    return _server.display


def stop():
    global _server
    if _server is not None:
        _server.stop()
        _server = None
