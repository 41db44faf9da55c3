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
    ours, openssl, portable = measure.best_of(ROUNDS, [program, sequence], ["openssl", "sha1", sequence],
                                              [program, sequence, "portable"])
    ours_f, portable_f = measure.fields(ours.text), measure.fields(portable.text)
    if ours_f["digest"] != portable_f["digest"]:
        raise measure.Failed("Digest160's two paths disagree")
    same = "equals" if openssl.text.strip().rsplit(" ", 1)[-1] == ours_f["digest"] else "differs from"
    mb = os.path.getsize(sequence) / 1e6
    return [
        Row("digest: Digest160 / openssl sha1 (throughput)", "%.0f vs %.0f MB/s" % (mb / ours.cpu, mb / openssl.cpu),
            openssl.cpu / ours.cpu, ">=", 0.8,
            ["path %s; processor time of the whole process, best of %d (wall %.3f s vs %.3f s); the digest "
             "alone in process %.0f MB/s; Digest160 %s openssl's SHA-1 of the file" % (
                 ours_f["path"], ROUNDS, ours.seconds, openssl.seconds, mb / float(ours_f["digest_cpu"]), same)]),
        Row("digest: portable Digest160 / openssl sha1", "%.0f vs %.0f MB/s" % (mb / portable.cpu, mb / openssl.cpu),
            openssl.cpu / portable.cpu, notes=["the digest alone in process %.0f MB/s" % (
                mb / float(portable_f["digest_cpu"]))]),
    ]
