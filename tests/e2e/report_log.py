"""Result reports as a web server logs them: the installer's percent-encoding
of a report line, and access-log lines in the combined format of nginx and
Apache for requests received by the test endpoint."""
import time

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def encoded(text):
    """The installer's encoding: ASCII letters, digits, - _ . stay, every
    other byte becomes %xx in lower case."""
    out = []
    for b in text.encode("utf-8") if isinstance(text, str) else text:
        c = chr(b)
        out.append(c if c.isascii() and (c.isalnum() or c in "-_.") else "%%%02x" % b)
    return "".join(out)


def report_line(values):
    """The tab-separated line of a list of 27 field texts."""
    return "\t".join(values)


def log_time(seconds, offset_minutes=60):
    """The [time] of a log line: day/Mon/year:hh:mm:ss +hhmm."""
    t = time.gmtime(seconds + offset_minutes * 60)
    sign = "+" if offset_minutes >= 0 else "-"
    offset = abs(offset_minutes)
    return "%02d/%s/%04d:%02d:%02d:%02d %s%02d%02d" % (t.tm_mday, MONTHS[t.tm_mon - 1], t.tm_year, t.tm_hour,
                                                      t.tm_min, t.tm_sec, sign, offset // 60, offset % 60)


def access_line(target, seconds, agent="QuarnelBetaInstaller/1.0", status=200, address="127.0.0.1"):
    """One combined-format line for a GET of target."""
    return '%s - - [%s] "GET %s HTTP/1.1" %d 2 "-" "%s"' % (address, log_time(seconds), target, status, agent)
