"""DecodePayloadBody against the LZMA SDK's decoder and x86 filter called
bare on the same stream of the full installer."""
import measure
from context import Row

ROUNDS = 5  # timed rounds of each side, alternating, in one process


def run(bench):
    installer, _ = bench.full_installer()
    program = bench.program("decode_bench")
    print("decode: timing and counting instructions (callgrind) on %s" % installer, flush=True)
    timed = measure.fields(measure.run([program, "both", installer, str(ROUNDS)]).text)
    if timed["ours_output"] != timed["bare_output"]:
        raise measure.Failed("DecodePayloadBody and the bare decoder gave different bytes")
    ours, ours_text = measure.instructions([program, "ours", installer, "portable"], "*RunOurs*")
    bare, _ = measure.instructions([program, "bare", installer], "*RunBare*")
    under_valgrind = measure.fields(ours_text)["digest_path"]
    ours_cpu, bare_cpu = float(timed["ours_cpu"]), float(timed["bare_cpu"])
    ours_wall, bare_wall = float(timed["ours_seconds"]), float(timed["bare_seconds"])
    return [
        Row("decode: DecodePayloadBody / bare SDK (instructions)", "%.3f G vs %.3f G" % (ours / 1e9, bare / 1e9),
            ours / bare, "<=", 1.10,
            ["callgrind; Digest160 of the body took the %s path, as valgrind cannot run the SHA extensions"
             % under_valgrind]),
        Row("decode: DecodePayloadBody / bare SDK (processor time)", "%.3f s vs %.3f s (best of %d)" % (
            ours_cpu, bare_cpu, ROUNDS), ours_cpu / bare_cpu, "<=", 1.10,
            ["Digest160 path %s; wall %.3f s vs %.3f s; the bare side's buffer is allocated before its clock "
             "starts (new and untouched each round), DecodePayloadBody allocates its own" % (
                 timed["digest_path"], ours_wall, bare_wall)]),
    ]
