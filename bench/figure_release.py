"""qnpack release on the thunderbird pair plus one more previous version:
the wall time of the set with --jobs 2 against the same set with the deltas
made one after the other (--jobs 1), and the peak memory of both.

The bench data has two thunderbird versions; the third ("mid") is made from
them: the new tree with the old version's copy of every file but the
largest, as a build that changed only the main library would be.
QN_BENCH_RELEASE_MIB=N limits every tree to the files whose names sort
first, up to N MiB, for a quicker run on a smaller set."""
import filecmp
import os
import shutil

import measure
from context import Row, same_trees

BUDGET_MIB = 4096  # qnpack release's default memory budget


def copy_tree(src, dst, limit_bytes, replace_from=None, keep_name=None):
    """Copies src's files to dst, names in sorted order, up to limit_bytes;
    with replace_from, each file is taken from there instead when it exists
    there (except keep_name)."""
    files = []
    for directory, _, names in os.walk(src):
        for n in names:
            files.append(os.path.relpath(os.path.join(directory, n), src))
    total = 0
    for name in sorted(files):
        source = os.path.join(src, name)
        if replace_from and name != keep_name and os.path.exists(os.path.join(replace_from, name)):
            source = os.path.join(replace_from, name)
        total += os.path.getsize(source)
        if limit_bytes and total > limit_bytes:
            break
        os.makedirs(os.path.dirname(os.path.join(dst, name)), exist_ok=True)
        shutil.copyfile(source, os.path.join(dst, name))


def largest_file(root):
    best = (0, None)
    for directory, _, names in os.walk(root):
        for n in names:
            path = os.path.join(directory, n)
            best = max(best, (os.path.getsize(path), os.path.relpath(path, root)))
    return best[1]


def run(bench):
    import sys
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tooling"))
    from versioned_stub import versioned_stub

    tb = os.path.join(bench.data, "thunderbird")
    versions = open(os.path.join(tb, "versions")).read().split()
    limit_mib = int(os.environ.get("QN_BENCH_RELEASE_MIB", "0"))
    work = bench.path("release")
    shutil.rmtree(work, ignore_errors=True)
    trees = {name: os.path.join(work, "tree-" + name) for name in ("old", "mid", "new")}
    limit = limit_mib << 20
    copy_tree(os.path.join(tb, "old"), trees["old"], limit)
    copy_tree(os.path.join(tb, "new"), trees["new"], limit)
    keep = largest_file(trees["new"])
    copy_tree(trees["new"], trees["mid"], 0, replace_from=trees["old"], keep_name=keep)
    labels = {"old": versions[0], "mid": versions[0] + "+mid", "new": versions[1]}
    stubs, previous = {}, []
    for name, label in labels.items():
        stubs[name] = os.path.join(work, "stub-%s.exe" % name)
        with open(stubs[name], "wb") as f:
            f.write(versioned_stub(label, filler=200000))
    for name in ("old", "mid"):
        shipped = os.path.join(work, "shipped-%s.exe" % name)
        print("release: full installer of %s (%s)" % (name, labels[name]), flush=True)
        measure.run([bench.qnpack, "full", "--quiet", "--stub", stubs[name], "--in", trees[name], "-o", shipped])
        previous += ["--previous", shipped]

    results, sets = {}, {}
    for jobs in ("1", "2"):
        sets[jobs] = os.path.join(work, "set-jobs-" + jobs)
        print("release: the set with --jobs %s" % jobs, flush=True)
        results[jobs] = measure.run([bench.qnpack, "release", "--quiet", "--stub", stubs["new"], "--new",
                                     trees["new"], "--url-base", "https://dl.example/", "-o", sets[jobs],
                                     "--jobs", jobs] + previous)
    print(results["2"].text, flush=True)
    names = sorted(os.listdir(sets["1"]))
    if names != sorted(os.listdir(sets["2"])) or any(
            not filecmp.cmp(os.path.join(sets["1"], n), os.path.join(sets["2"], n), shallow=False) for n in names):
        raise measure.Failed("the sets made with --jobs 1 and --jobs 2 differ")
    for name in ("old", "mid"):
        delta = [n for n in names if n.endswith("-from-%s.exe" % labels[name])]
        if delta:
            bench.check_extract(os.path.join(sets["2"], delta[0]), trees["new"], old=trees[name])
    one, two = results["1"], results["2"]
    sizes = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(trees["new"]) for f in fs)
    note = "thunderbird %s -> %s plus \"mid\" (all but %s from the old version); new tree %d bytes%s" % (
        versions[0], versions[1], keep, sizes, "; trees limited to %d MiB" % limit_mib if limit_mib else "")
    return [
        Row("release: set wall time --jobs 2 / --jobs 1", "%.1f s vs %.1f s" % (two.seconds, one.seconds),
            two.seconds / one.seconds, "<", 1.0,
            [note, "processor time %.1f s vs %.1f s; the same bytes in every file" % (two.cpu, one.cpu)]),
        Row("release: peak RSS --jobs 2 / --jobs 1", "%.0f vs %.0f MiB" % (two.mib, one.mib), two.mib / one.mib),
        Row("release: peak RSS --jobs 2 / memory budget", "%.0f vs %d MiB" % (two.mib, BUDGET_MIB),
            two.mib / BUDGET_MIB, "<=", 1.0),
    ]
