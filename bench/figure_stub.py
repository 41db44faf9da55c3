"""The shipped installer stub: its stripped size against the 128 KiB it must
fit in, with all twenty languages. The baseline is the limit itself, not a
measured program, so this row needs no data."""
import os

from context import Row

LIMIT = 128 << 10


def run(bench):
    size = os.path.getsize(bench.stub)
    return [Row("stub: stripped i686 installer / 128 KiB", "%d vs %d bytes" % (size, LIMIT), size / LIMIT, "<=", 1.0)]
