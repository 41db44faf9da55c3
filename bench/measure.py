"""Running the programs a benchmark compares: wall time, processor time and
peak memory of a child process, the best of several runs, and instruction
counts from callgrind.

The machine is shared, so a child's wall time includes waiting for a
processor; its processor time (user + system, from wait4) does not, and is
what short single-threaded comparisons use."""
import os
import subprocess
import tempfile
import time


class Failed(Exception):
    pass


class Result:
    def __init__(self, seconds, cpu, mib, text):
        self.seconds = seconds  # wall
        self.cpu = cpu          # user + system seconds of the child and its threads
        self.mib = mib          # peak resident memory
        self.text = text        # stdout, unless it went to a file


def run(command, stdout_path=None):
    """Runs command to its end. Output goes to files so that no pipe can
    stall it."""
    with tempfile.TemporaryFile() as err, \
            (open(stdout_path, "w+b") if stdout_path else tempfile.TemporaryFile()) as out:
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - start
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            err.seek(0)
            raise Failed("%s failed (%d): %s" % (" ".join(command), code,
                                                 err.read()[-2000:].decode("utf-8", "replace")))
        text = ""
        if not stdout_path:
            out.seek(0)
            text = out.read().decode("utf-8", "replace")
    return Result(elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, text)


def best_of(rounds, *commands):
    """Runs the commands in turn, rounds times; for each command a Result
    with the best wall and the best processor time of its runs (other load
    only ever adds time) and the last run's output."""
    best = [None] * len(commands)
    for _ in range(rounds):
        for i, command in enumerate(commands):
            r = run(command)
            if best[i] is None:
                best[i] = r
            else:
                best[i] = Result(min(best[i].seconds, r.seconds), min(best[i].cpu, r.cpu),
                                 max(best[i].mib, r.mib), r.text)
    return best


def fields(text):
    """The "name value" lines a bench program prints, as a dict."""
    out = {}
    for line in text.splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2:
            out[parts[0]] = parts[1].strip()
    return out


def instructions(command, toggle):
    """Instructions executed inside the functions matching toggle (a callgrind
    --toggle-collect pattern) during one run of command under callgrind;
    returns (count, stdout text)."""
    with tempfile.TemporaryDirectory(prefix="qn-callgrind-") as work:
        out = os.path.join(work, "callgrind.out")
        text = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                    "--toggle-collect=" + toggle] + command).text
        with open(out) as f:
            for line in f:
                if line.startswith("totals:") or line.startswith("summary:"):
                    return int(line.split()[1]), text
    raise Failed("callgrind wrote no totals for %s" % " ".join(command))
