"""qnpack full against xz with the same kind of stream (raw LZMA1, preset 9,
x86 filter) on the same entry sequence, the wine32 DLLs: wall time and
size."""
import os

import measure
from context import Row, same_file

ROUNDS = 2  # each side; the runs alternate
XZ_FILTERS = ["--format=raw", "--x86", "--lzma1=preset=9"]


def run(bench):
    tree = os.path.join(bench.data, "wine32")
    installer, sequence = bench.path("full.exe"), bench.path("full.seq")
    again = bench.path("full-again.exe")
    xz_out, xz_back = bench.path("full.xz"), bench.path("full.xz.out")

    def pack(output):
        return measure.run([bench.qnpack, "full", "--quiet", "--stub", bench.stub, "--in", tree, "-o", output])

    print("full: packing %s with qnpack full and xz" % tree, flush=True)
    ours = [pack(installer)]
    bench.check_extract(installer, tree)
    measure.run([bench.program("payload_dump"), "full", installer, sequence])
    theirs = []
    for i in range(ROUNDS):
        theirs.append(measure.run(["xz"] + XZ_FILTERS + ["-c", sequence], stdout_path=xz_out))
        if len(ours) < ROUNDS:
            ours.append(pack(again))
            same_file(installer, again)  # the output is deterministic
            os.remove(again)
    measure.run(["xz", "-d"] + XZ_FILTERS + ["-c", xz_out], stdout_path=xz_back)
    same_file(sequence, xz_back)
    os.remove(xz_back)

    our_size, their_size = bench.body_size(installer), os.path.getsize(xz_out)
    sequence_mib = os.path.getsize(sequence) / 1048576.0
    our_peak = max(r.mib for r in ours)
    our_wall, their_wall = min(r.seconds for r in ours), min(r.seconds for r in theirs)
    our_cpu, their_cpu = min(r.cpu for r in ours), min(r.cpu for r in theirs)
    return [
        Row("full: xz time / qnpack full time (wall)", "qnpack %.1f s, xz %.1f s (best of %d)" % (
            our_wall, their_wall, ROUNDS), their_wall / our_wall, ">=", 1.5,
            ["sequence %d bytes; qnpack's time includes reading the files, xz reads the sequence; "
             "processor time qnpack %.1f s, xz %.1f s" % (os.path.getsize(sequence), our_cpu, their_cpu)]),
        Row("full: qnpack body / xz output", "%d vs %d bytes" % (our_size, their_size),
            our_size / their_size, "<=", 1.0),
        Row("full: qnpack peak memory / sequence size", "peak %.0f MiB, sequence %.0f MiB" % (
            our_peak, sequence_mib), our_peak / sequence_mib, None, None,
            ["qnpack holds one copy of the tree (the archive, filtered in place) beside the LZMA encoder "
             "(32 MiB dictionary, two match-finder threads): the rest, %.0f MiB, is the encoder's" % (
                 our_peak - sequence_mib)]),
    ]
