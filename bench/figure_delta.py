"""qnpack delta against bsdiff, xdelta3 -9 and zstd --patch-from, all on the
same old and new entry sequences, on five pairs: two versions of thunderbird
(a large tree), two security updates of shared libraries, libnss3 and
libpython3.11 (small changes spread over large binaries, addresses shifted
behind each), and two updates of Windows executables: pe-major (x86-64
DLLs, one major version apart) and pe-minor (this project's own 32-bit
programs, a few changes apart). Patch size on all; on thunderbird also the
time and memory of making it, one thread against two (the same bytes), and
the time of applying it. QN_BENCH_DELTA_PAIRS=NAME,... runs only the pairs
named, in that order (a quicker run leaves out thunderbird, by far the slowest).

Where qnpack delta has --patch-kind, the figure also makes each pair's delta
with every other kind its help names ("auto", and "dictionary" and
"regions" where there are those) and compares each with "--patch-kind plain" (the GBSDIF42 patch
that every earlier stub reads): size, generation time and peak memory, and
its size against the other tools. The default kind's size against the best
other tool, its generation time against zstd's and its peak memory against
plain's are the gates. Every delta installer of any kind is extracted over
the old tree and must give the new tree byte
for byte."""
import filecmp
import os

import measure
from context import Row, same_file

ROUNDS = 3  # for applying; making a delta runs once per tool
OTHER_PAIRS = ("libnss3", "libpython3.11", "pe-major", "pe-major-stripped", "pe-minor")  # made by bench/data.sh
# The default kind's payload against the smallest other tool's patch; a
# minor update of Windows programs has a gate of its own.
DEFAULT_SIZE_TARGET = 0.9
DEFAULT_SIZE_TARGETS = {"pe-minor": 0.5}
# Every kind is never larger than plain; its generation time against zstd
# -22's, its peak memory against plain's.
KIND_TIME_TARGET = 1.0
KIND_MEMORY_TARGET = 1.5


def window_log(size):
    """The smallest power of two (as its exponent) that holds size bytes."""
    return max(size - 1, 1).bit_length()


class Pair:
    def __init__(self, bench, name):
        self.name = name
        d = os.path.join(bench.data, name)
        self.old_dir, self.new_dir = os.path.join(d, "old"), os.path.join(d, "new")
        self.versions = open(os.path.join(d, "versions")).read().split()
        seq = bench.path(name)
        self.seq = seq
        self.old_seq, self.new_seq, self.raw_patch = seq + ".old", seq + ".new", seq + ".patch"


def patch_kinds(bench):
    """None where qnpack delta has one patch kind; else the options of each
    kind, plain first, the default named by DEFAULT."""
    help_text = measure.run([bench.qnpack, "delta", "--help"]).text
    if "--patch-kind" not in help_text:
        return None
    described = help_text.split("--patch-kind", 1)[1]
    kinds = {"plain": ["--patch-kind", "plain"]}
    for name in ("auto", "dictionary", "regions"):
        if name + ":" in described:
            kinds[name] = ["--patch-kind", name]
    default = described.split("(default: ", 1)[1].split(")", 1)[0] if "(default: " in described else "plain"
    kinds["DEFAULT"] = default
    return kinds


def make_delta(bench, pair, installer, jobs=None, kind=()):
    command = [bench.qnpack, "delta", "--quiet", "--stub", bench.stub, "--old", pair.old_dir, "--new", pair.new_dir,
               "-o", installer]
    if jobs:
        command += ["--jobs", str(jobs)]
    return measure.run(command + list(kind))


def kind_rows(bench, pair, kinds, plain_installer, plain, sizes, zs):
    """Each other kind's delta of pair against the plain one made before
    (plain is the Result of making it), against the other tools and, for
    the default kind, the gates."""
    rows = []
    best_name, best = min(sizes, key=lambda s: s[1])
    theirs = bench.body_size(plain_installer)
    for name in [k for k in kinds if k not in ("plain", "DEFAULT")]:
        installer = bench.path("delta-%s-%s.exe" % (pair.name, name))
        print("delta: %s with qnpack delta %s" % (pair.name, " ".join(kinds[name])), flush=True)
        made = make_delta(bench, pair, installer, kind=kinds[name])
        bench.check_extract(installer, pair.new_dir, old=pair.old_dir)
        ours = bench.body_size(installer)
        default = name == kinds["DEFAULT"]
        prefix = "delta: %s: %s%s" % (pair.name, name, " (default)" if default else "")
        target = DEFAULT_SIZE_TARGETS.get(pair.name, DEFAULT_SIZE_TARGET)
        rows += [
            Row("%s / plain (size)" % prefix, "%d vs %d bytes" % (ours, theirs), ours / theirs, "<=", 1.0),
            Row("%s / best other tool, %s (size)" % (prefix, best_name), "%d vs %d bytes" % (ours, best),
                ours / best, "<=" if default else None, target if default else None),
            Row("%s / zstd -22 (time, wall)" % prefix, "%.1f s vs %.1f s" % (made.seconds, zs.seconds),
                made.seconds / zs.seconds, "<=" if default else None, KIND_TIME_TARGET if default else None,
                ["one run each, both cores; processor time %.1f s vs %.1f s; plain %.1f s wall, %.1f s processor"
                 % (made.cpu, zs.cpu, plain.seconds, plain.cpu)]),
            Row("%s / plain (peak RSS)" % prefix, "%.0f vs %.0f MiB" % (made.mib, plain.mib),
                made.mib / plain.mib, "<=" if default else None, KIND_MEMORY_TARGET if default else None),
        ]
        rows += [Row("%s / %s patch" % (prefix, other), "%d vs %d bytes" % (ours, size), ours / size)
                 for other, size in sizes]
        os.remove(installer)
    return rows


def other_tools(bench, pair):
    """Patch sizes and the Results of making them; each round trip checked."""
    old_size = os.path.getsize(pair.old_seq)
    back = pair.seq + ".back"
    print("delta: %s: bsdiff" % pair.name, flush=True)
    bsdiff_patch = pair.seq + ".bsdiff"
    bs = measure.run(["bsdiff", pair.old_seq, pair.new_seq, bsdiff_patch])
    (bspatch,) = measure.best_of(ROUNDS, ["bspatch", pair.old_seq, back, bsdiff_patch])
    same_file(pair.new_seq, back)

    # xdelta3 gets a source window that holds the whole old sequence; its
    # default (64 MiB) would leave most of the old bytes unseen.
    print("delta: %s: xdelta3 -9" % pair.name, flush=True)
    source_window = 1 << window_log(old_size)
    vcdiff = pair.seq + ".vcdiff"
    measure.run(["xdelta3", "-9", "-f", "-B", str(source_window), "-e", "-s", pair.old_seq, pair.new_seq, vcdiff])
    measure.run(["xdelta3", "-f", "-B", str(source_window), "-d", "-s", pair.old_seq, vcdiff, back])
    same_file(pair.new_seq, back)

    # zstd's window must reach from the end of the new bytes back to the
    # start of the old ones.
    print("delta: %s: zstd --patch-from --ultra -22" % pair.name, flush=True)
    long_window = "--long=%d" % window_log(old_size + os.path.getsize(pair.new_seq))
    zst = pair.seq + ".zst"
    zs = measure.run(["zstd", "-q", "-f", "--ultra", "-22", long_window, "--patch-from=" + pair.old_seq, pair.new_seq,
                      "-o", zst])
    measure.run(["zstd", "-q", "-f", "-d", long_window, "--patch-from=" + pair.old_seq, zst, "-o", back])
    same_file(pair.new_seq, back)
    os.remove(back)
    sizes = [("bsdiff", os.path.getsize(bsdiff_patch)), ("xdelta3 -9", os.path.getsize(vcdiff)),
             ("zstd -22 %s" % long_window, os.path.getsize(zst))]
    notes = {"xdelta3 -9": "xdelta3 -B %d (the whole old sequence in its source window)" % source_window}
    return sizes, notes, bs, bspatch, zs


def size_rows(bench, pair, installer, sizes, notes, kinds_known):
    """The plain patch's payload against the other tools: information only,
    the baseline the other kinds are measured by (without kinds, the gate)."""
    ours = bench.body_size(installer)
    op, target = (None, None) if kinds_known else ("<=", DEFAULT_SIZE_TARGET)
    rows = [Row("delta: %s: qnpack payload / %s patch" % (pair.name, name), "%d vs %d bytes" % (ours, size),
                ours / size, op, target, [notes[name]] if name in notes else [])
            for name, size in sizes]
    rows[0].notes.insert(0, "%s %s -> %s; old sequence %d bytes, new %d; the payload includes the old-file list; "
                         "links dropped from the trees: %s old, %s new" % (
                             pair.name, pair.versions[0], pair.versions[1], os.path.getsize(pair.old_seq),
                             os.path.getsize(pair.new_seq), pair.versions[2], pair.versions[3]))
    return rows


def cost_rows(prefix, qn, zs, bs, target=None):
    """The time of making qnpack's delta against zstd's and its peak memory
    against bsdiff's; both information only without a target."""
    op = "<=" if target else None
    return [
        Row("%s qnpack delta time / zstd time (wall)" % prefix, "%.1f s vs %.1f s" % (qn.seconds, zs.seconds),
            qn.seconds / zs.seconds, op, target,
            ["one run each, both cores; processor time %.1f s vs %.1f s; bsdiff %.1f s wall" % (
                qn.cpu, zs.cpu, bs.seconds)]),
        Row("%s qnpack delta peak RSS / bsdiff" % prefix, "%.0f vs %.0f MiB" % (qn.mib, bs.mib), qn.mib / bs.mib,
            op, target),
    ]


def thunderbird_rows(bench, kinds, plain_kind):
    tb = Pair(bench, "thunderbird")
    installer, single = bench.path("delta.exe"), bench.path("delta-1.exe")
    print("delta: thunderbird %s -> %s with qnpack delta (both cores, then one thread)" % tuple(tb.versions[:2]),
          flush=True)
    qn = make_delta(bench, tb, installer, kind=plain_kind)
    qn1 = make_delta(bench, tb, single, jobs=1, kind=plain_kind)
    if not filecmp.cmp(installer, single, shallow=False):
        raise measure.Failed("qnpack delta made other bytes with one thread than with two")
    os.remove(single)
    bench.check_extract(installer, tb.new_dir, old=tb.old_dir)
    measure.run([bench.program("payload_dump"), "delta", installer, tb.old_dir, tb.seq])
    sizes, notes, bs, bspatch, zs = other_tools(bench, tb)

    print("delta: ApplyDeltaPatch", flush=True)
    applied = measure.fields(measure.run([bench.program("patch_bench"), tb.old_seq, tb.raw_patch, installer,
                                          str(ROUNDS)]).text)
    if applied["output"] != measure.fields(measure.run([bench.program("digest_bench"), "stream",
                                                        tb.new_seq]).text)["digest"]:
        raise measure.Failed("ApplyDeltaPatch's output differs from the new sequence")
    apply_cpu, decode_apply_cpu = float(applied["apply_cpu"]), float(applied["decode_apply_cpu"])

    rows = size_rows(bench, tb, installer, sizes, notes, bool(kinds))
    if kinds:
        rows += kind_rows(bench, tb, kinds, installer, qn, sizes, zs)
    time_row, memory_row = cost_rows("delta:", qn, zs, bs, 1.0)
    rows += [
        time_row,
        Row("delta: qnpack delta time, two threads / one (wall)", "%.1f s vs %.1f s" % (qn.seconds, qn1.seconds),
            qn.seconds / qn1.seconds, notes=["the installers are the same bytes (checked)"]),
        Row("delta: qnpack delta peak RSS, two threads / one", "%.0f vs %.0f MiB" % (qn.mib, qn1.mib),
            qn.mib / qn1.mib, "<=", 1.02,
            ["one thread holds what the single-threaded generator held (suffix array, both sequences, one "
             "encoder); two add thread stacks and a second sample encoder"]),
        memory_row,
        Row("delta: bspatch time / ApplyDeltaPatch", "%.3f s vs %.3f s" % (bspatch.cpu, apply_cpu),
            bspatch.cpu / apply_cpu, ">=", 3.0,
            ["processor time, best of %d: bspatch's whole run against ApplyDeltaPatch on the decoded patch in "
             "memory (wall %.3f s vs %.3f s)" % (ROUNDS, bspatch.seconds, float(applied["apply_seconds"]))]),
        Row("delta: bspatch time / LZMA decoding + ApplyDeltaPatch", "%.3f s vs %.3f s" % (
            bspatch.cpu, decode_apply_cpu), bspatch.cpu / decode_apply_cpu,
            notes=["ours includes DecodePayloadBody of the installer's body (processor time, best of %d)" % ROUNDS]),
    ]
    return rows


def pair_rows(bench, name, kinds, plain_kind):
    pair = Pair(bench, name)
    print("delta: %s %s -> %s with qnpack delta" % (name, pair.versions[0], pair.versions[1]), flush=True)
    installer = bench.path("delta-%s.exe" % name)
    plain = make_delta(bench, pair, installer, kind=plain_kind)
    bench.check_extract(installer, pair.new_dir, old=pair.old_dir)
    measure.run([bench.program("payload_dump"), "delta", installer, pair.old_dir, pair.seq])
    sizes, notes, bs, _, zs = other_tools(bench, pair)
    rows = size_rows(bench, pair, installer, sizes, notes, bool(kinds)) + cost_rows("delta: %s:" % name, plain, zs, bs)
    if kinds:
        rows += kind_rows(bench, pair, kinds, installer, plain, sizes, zs)
    return rows


def run(bench):
    kinds = patch_kinds(bench)
    plain_kind = kinds["plain"] if kinds else []
    if not kinds:
        print("delta: qnpack delta has no --patch-kind: one patch kind, no new-kind figures", flush=True)
    chosen = os.environ.get("QN_BENCH_DELTA_PAIRS")
    names = chosen.split(",") if chosen else ("thunderbird",) + OTHER_PAIRS
    unknown = [n for n in names if n != "thunderbird" and n not in OTHER_PAIRS]
    if unknown:
        raise measure.Failed("QN_BENCH_DELTA_PAIRS names no pair %s" % ", ".join(unknown))
    rows = []
    for name in names:
        if name == "thunderbird":
            rows += thunderbird_rows(bench, kinds, plain_kind)
        else:
            rows += pair_rows(bench, name, kinds, plain_kind)
    return rows
