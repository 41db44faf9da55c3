"""Digest160 against openssl sha1 over the same 100 MB (the full installer's
entry sequence): throughput of the whole process, from its processor time,
best of several runs."""
import os

import measure
from context import Row

ROUNDS = 7


def run(bench):
    _, sequence = bench.full_installer()
    program = bench.program("digest_bench")
    print("digest: Digest160 and openssl sha1 over %s" % sequence, flush=True)
    ours, openssl, portable = measure.best_of(ROUNDS, [program, "stream", sequence], ["openssl", "sha1", sequence],
                                              [program, "stream", sequence, "portable"])
    whole, whole_portable = measure.best_of(ROUNDS, [program, "whole", sequence],
                                            [program, "whole", sequence, "portable"])
    ours_f, portable_f = measure.fields(ours.text), measure.fields(portable.text)
    whole_f, whole_portable_f = measure.fields(whole.text), measure.fields(whole_portable.text)
    if len({ours_f["digest"], portable_f["digest"], whole_f["digest"], whole_portable_f["digest"]}) != 1:
        raise measure.Failed("Digest160's paths or its piecewise and one-call forms disagree")
    same = "equals" if openssl.text.strip().rsplit(" ", 1)[-1] == ours_f["digest"] else "differs from"
    mb = os.path.getsize(sequence) / 1e6
    return [
        Row("digest: Digest160 / openssl sha1 (throughput)", "%.0f vs %.0f MB/s" % (mb / ours.cpu, mb / openssl.cpu),
            openssl.cpu / ours.cpu, ">=", 0.8,
            ["path %s; processor time of the whole process reading the file in pieces, best of %d (wall "
             "%.3f s vs %.3f s); one call over the file in memory %.0f MB/s; Digest160 %s openssl's SHA-1 of the "
             "file" % (ours_f["path"], ROUNDS, ours.seconds, openssl.seconds, mb / float(whole_f["whole_cpu"]), same)]),
        Row("digest: portable Digest160 / openssl sha1", "%.0f vs %.0f MB/s" % (mb / portable.cpu, mb / openssl.cpu),
            openssl.cpu / portable.cpu, notes=["one call over the file in memory %.0f MB/s" % (
                mb / float(whole_portable_f["whole_cpu"]))]),
    ]
