"""Runs one libFuzzer target of the fuzz tree for a bounded time.

    run_fuzz.py TARGET          (TARGET is the name of tests/fuzz/TARGET.cpp)

The corpus is made fresh in the host tree (fuzz_runs/TARGET/corpus) from:
  - the seed files in tests/fuzz/seeds/TARGET/, if that folder exists;
  - the files that tests/fuzz/seeds/TARGET.py writes, if that script exists:
    it is run as `python3 TARGET.py OUTPUT_DIR` with QN_SOURCE_DIR,
    QN_HOST_DIR and QN_WIN_DIR set, for seeds made by the built tools.
A dictionary tests/fuzz/TARGET.dict is used when present.

QN_FUZZ_SECONDS sets the time (default 15). Any finding (crash, leak,
timeout, out-of-memory) fails the test; the input that caused it is kept
under fuzz_runs/TARGET/artifacts/ and the command to reproduce it is printed.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import trees  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: run_fuzz.py TARGET\n")
        return 2
    target = sys.argv[1]
    binary = os.path.join(trees.fuzz_dir(), target)
    if not os.path.exists(binary):
        print(f"run_fuzz: {binary} has not been built (./run build builds the fuzz tree)")
        return 1
    seconds = int(os.environ.get("QN_FUZZ_SECONDS", "15"))

    work = os.path.join(trees.host_dir(), "fuzz_runs", target)
    corpus = os.path.join(work, "corpus")
    artifacts = os.path.join(work, "artifacts")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(corpus)
    os.makedirs(artifacts)

    fuzz_src = os.path.join(trees.SOURCE_DIR, "tests", "fuzz")
    seeds = os.path.join(fuzz_src, "seeds", target)
    if os.path.isdir(seeds):
        for name in os.listdir(seeds):
            if os.path.isfile(os.path.join(seeds, name)):
                shutil.copy(os.path.join(seeds, name), corpus)
    generator = os.path.join(fuzz_src, "seeds", target + ".py")
    if os.path.exists(generator):
        env = dict(os.environ, QN_SOURCE_DIR=trees.SOURCE_DIR, QN_HOST_DIR=trees.host_dir(),
                   QN_WIN_DIR=trees.win_dir())
        made = subprocess.run([sys.executable, generator, corpus], env=env, timeout=600)
        if made.returncode != 0:
            print(f"run_fuzz: the seed generator {generator} failed ({made.returncode})")
            return 1
    print(f"run_fuzz: {target} for {seconds} s from {len(os.listdir(corpus))} seed files")

    command = [binary, f"-max_total_time={seconds}", "-timeout=20", "-rss_limit_mb=2048",
               "-print_final_stats=1", f"-artifact_prefix={artifacts}/"]
    dictionary = os.path.join(fuzz_src, target + ".dict")
    if os.path.exists(dictionary):
        command.append(f"-dict={dictionary}")
    command.append(corpus)
    sys.stdout.flush()
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=seconds + 300)
    output = run.stdout.decode("utf-8", errors="replace")
    findings = sorted(os.listdir(artifacts))
    if run.returncode != 0 or findings:
        sys.stdout.write(output[-20000:])
        print(f"\nrun_fuzz: {target} found a fault (exit code {run.returncode})")
        for name in findings:
            path = os.path.join(artifacts, name)
            print(f"  input: {path}\n  reproduce: {binary} {path}")
        return 1
    tail = [line for line in output.splitlines() if line.startswith(("stat::", "Done", "#"))]
    print("\n".join(tail[-12:]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
