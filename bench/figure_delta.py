"""qnpack delta on two versions of thunderbird against bsdiff, xdelta3 -9 and
zstd --patch-from, all on the same old and new entry sequences: patch size,
the time and memory of making it, and the time of applying it."""
import os

import measure
from context import Row, same_file

ROUNDS = 3  # for applying; making a delta runs once per tool


def window_log(size):
    """The smallest power of two (as its exponent) that holds size bytes."""
    return max(size - 1, 1).bit_length()


def run(bench):
    tb = os.path.join(bench.data, "thunderbird")
    old_dir, new_dir = os.path.join(tb, "old"), os.path.join(tb, "new")
    versions = open(os.path.join(tb, "versions")).read().split()
    installer = bench.path("delta.exe")
    seq = bench.path("tb")
    old_seq, new_seq, raw_patch = seq + ".old", seq + ".new", seq + ".patch"

    print("delta: thunderbird %s -> %s with qnpack delta" % (versions[0], versions[1]), flush=True)
    qn = measure.run([bench.qnpack, "delta", "--quiet", "--stub", bench.stub,
                      "--old", old_dir, "--new", new_dir, "-o", installer])
    bench.check_extract(installer, new_dir, old=old_dir)
    measure.run([bench.program("payload_dump"), "delta", installer, old_dir, seq])
    old_size = os.path.getsize(old_seq)

    print("delta: bsdiff", flush=True)
    bsdiff_patch = bench.path("tb.bsdiff")
    bs = measure.run(["bsdiff", old_seq, new_seq, bsdiff_patch])
    back = bench.path("tb.back")
    (bspatch,) = measure.best_of(ROUNDS, ["bspatch", old_seq, back, bsdiff_patch])
    same_file(new_seq, back)

    # xdelta3 gets a source window that holds the whole old sequence; its
    # default (64 MiB) would leave most of the old bytes unseen.
    print("delta: xdelta3 -9", flush=True)
    source_window = 1 << window_log(old_size)
    vcdiff = bench.path("tb.vcdiff")
    measure.run(["xdelta3", "-9", "-f", "-B", str(source_window), "-e", "-s", old_seq, new_seq, vcdiff])
    measure.run(["xdelta3", "-f", "-B", str(source_window), "-d", "-s", old_seq, vcdiff, back])
    same_file(new_seq, back)

    # zstd's window must reach from the end of the new bytes back to the
    # start of the old ones.
    print("delta: zstd --patch-from --ultra -22", flush=True)
    long_window = "--long=%d" % window_log(old_size + os.path.getsize(new_seq))
    zst = bench.path("tb.zst")
    measure.run(["zstd", "-q", "-f", "--ultra", "-22", long_window, "--patch-from=" + old_seq, new_seq, "-o", zst])
    measure.run(["zstd", "-q", "-f", "-d", long_window, "--patch-from=" + old_seq, zst, "-o", back])
    same_file(new_seq, back)
    os.remove(back)

    print("delta: ApplyDeltaPatch", flush=True)
    applied = measure.fields(measure.run([bench.program("patch_bench"), old_seq, raw_patch, installer,
                                          str(ROUNDS)]).text)
    if applied["output"] != measure.fields(measure.run([bench.program("digest_bench"), "stream", new_seq]).text)["digest"]:
        raise measure.Failed("ApplyDeltaPatch's output differs from the new sequence")
    apply_cpu, decode_apply_cpu = float(applied["apply_cpu"]), float(applied["decode_apply_cpu"])

    ours = bench.body_size(installer)
    sizes = [("bsdiff", os.path.getsize(bsdiff_patch)), ("xdelta3 -9", os.path.getsize(vcdiff)),
             ("zstd -22 %s" % long_window, os.path.getsize(zst))]
    rows = [Row("delta: qnpack payload / %s patch" % name, "%d vs %d bytes" % (ours, size), ours / size, "<", 1.0)
            for name, size in sizes]
    rows[0].notes.append("thunderbird %s -> %s; old sequence %d bytes, new %d; the payload includes the old-file "
                         "list; links dropped from the trees: %s old, %s new" % (
                             versions[0], versions[1], old_size, os.path.getsize(new_seq), versions[2], versions[3]))
    rows[1].notes.append("xdelta3 -B %d (the whole old sequence in its source window)" % source_window)
    rows += [
        Row("delta: qnpack delta time / bsdiff time (wall)", "%.1f s vs %.1f s" % (qn.seconds, bs.seconds),
            qn.seconds / bs.seconds, "<=", 1.0,
            ["one run each; processor time %.1f s vs %.1f s" % (qn.cpu, bs.cpu)]),
        Row("delta: qnpack delta peak RSS / bsdiff", "%.0f vs %.0f MiB" % (qn.mib, bs.mib), qn.mib / bs.mib,
            "<=", 1.0),
        Row("delta: bspatch time / ApplyDeltaPatch", "%.3f s vs %.3f s" % (bspatch.cpu, apply_cpu),
            bspatch.cpu / apply_cpu, ">=", 3.0,
            ["processor time, best of %d: bspatch's whole run against ApplyDeltaPatch on the decoded patch in "
             "memory (wall %.3f s vs %.3f s)" % (ROUNDS, bspatch.seconds, float(applied["apply_seconds"]))]),
        Row("delta: bspatch time / LZMA decoding + ApplyDeltaPatch", "%.3f s vs %.3f s" % (
            bspatch.cpu, decode_apply_cpu), bspatch.cpu / decode_apply_cpu,
            notes=["ours includes DecodePayloadBody of the installer's body (processor time, best of %d)" % ROUNDS]),
    ]
    return rows
