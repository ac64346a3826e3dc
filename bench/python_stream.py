#!/usr/bin/python3
"""Iterating every spectrum of a run and summing its intensities: varnel.stream against pymzml
(goal: at most 0.25 of pymzml's time), with peak memory against the C++ transform doing the same
(goal: under 2 times).

Usage: python_stream.py BUILD_DIR FILE [--runs N] [--before DIR]

Each loop runs in a fresh process (so peak memory is its own), the kinds interleaved run after
run; times are medians (min-max) of the loop alone (imports and interpreter start left out),
memory is the largest peak resident set size. --before names a folder holding the varnel package
of an earlier build: its loop runs in the same rounds, for figures before and after a change. Prints a Markdown section. Run with /usr/bin/python3 (the
module is built for it, and Debian's pymzml lives there).
"""
import argparse
import os
import statistics
import subprocess
import sys

VARNEL = """
import sys, time, numpy as np, varnel
start = time.perf_counter()
n, total = 0, 0.0
for s in varnel.stream(sys.argv[1]):
    n += 1
    total += float(s.intensity.sum(dtype=np.float64))
print(n, repr(total), time.perf_counter() - start)
"""

PYMZML = """
import sys, time, numpy as np, pymzml
start = time.perf_counter()
n, total = 0, 0.0
for s in pymzml.run.Reader(sys.argv[1]):
    if s.ms_level is None:
        continue
    n += 1
    total += float(np.asarray(s.i, dtype=np.float32).sum(dtype=np.float64))
print(n, repr(total), time.perf_counter() - start)
"""


def measure(cmd, env):
    """(spectra, sum, loop seconds, peak MB) of one run of cmd."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"failed ({proc.returncode}): {' '.join(cmd)}")
    n, total, seconds = out.split()
    return int(n), float(total), float(seconds), usage.ru_maxrss / 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("file")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--before", help="folder holding the varnel package of an earlier build")
    a = ap.parse_args()
    env = dict(os.environ, PYTHONPATH=os.path.join(a.build, "python"))
    transform = os.path.join(a.build, "python", "transform_sum")
    kinds = {
        "varnel.stream (Python)": ([sys.executable, "-c", VARNEL, a.file], env),
        "pymzml (Python)": ([sys.executable, "-c", PYMZML, a.file], env),
        "MzMLFile::transform (C++)": ([transform, a.file], env),
    }
    if a.before:
        kinds["varnel.stream, earlier build"] = ([sys.executable, "-c", VARNEL, a.file],
                                                 dict(os.environ, PYTHONPATH=a.before))
    results = {k: [] for k in kinds}
    for _ in range(a.runs):
        for kind, (cmd, kind_env) in kinds.items():
            results[kind].append(measure(cmd, kind_env))

    # Each process's memory before it reads: the interpreter with numpy and the module, the C++
    # program with the same libraries; what the streams add to it is theirs.
    start = {
        "Python": max(measure([sys.executable, "-c", "import numpy, varnel; print(0, 0, 0)"], env)[3]
                      for _ in range(a.runs)),
        "C++": max(measure([transform, "--start"], env)[3] for _ in range(a.runs)),
    }

    all_runs = [r for v in results.values() for r in v]
    same = len({r[0] for r in all_runs}) == 1 and \
        max(r[1] for r in all_runs) - min(r[1] for r in all_runs) <= 1e-9 * abs(all_runs[0][1])
    time_of = {k: statistics.median(r[2] for r in v) for k, v in results.items()}
    peak_of = {k: max(r[3] for r in v) for k, v in results.items()}
    py, pm, cpp = list(kinds)[:3]
    ratio = time_of[py] / time_of[pm]
    memory = peak_of[py] / peak_of[cpp]

    print(f"## varnel.stream vs pymzml, summing every spectrum's intensities ({a.runs} runs each)")
    print()
    print(f"File: {os.path.basename(a.file)} ({os.path.getsize(a.file) / 2**20:.0f} MB).")
    print()
    print("| loop | spectra | median time (min-max) | / pymzml | peak memory | / C++ transform |")
    print("|---|---|---|---|---|---|")
    for k, v in results.items():
        low, high = min(r[2] for r in v), max(r[2] for r in v)
        print(f"| {k} | {v[0][0]} | {time_of[k]:.3f} s ({low:.3f}-{high:.3f}) | {time_of[k] / time_of[pm]:.3f} "
              f"| {peak_of[k]:.0f} MB | {peak_of[k] / peak_of[cpp]:.2f} |")
    print()
    print(f"Same spectra and sums everywhere: {'yes' if same else 'NO: ' + repr([(r[0], r[1]) for r in all_runs])}.")
    print(f"Time, varnel.stream / pymzml: {ratio:.3f} (goal at most 0.25: {'met' if ratio <= 0.25 else 'NOT met'}).")
    print(f"Peak memory, varnel.stream / C++ transform: {memory:.2f} "
          f"(goal under 2: {'met' if memory < 2 else 'NOT met'}; at most 1.2: {'met' if memory <= 1.2 else 'NOT met'}).")
    grown_py, grown_cpp = peak_of[py] - start["Python"], peak_of[cpp] - start["C++"]
    print(f"Before the first read: Python with numpy and varnel imported {start['Python']:.0f} MB, the C++ "
          f"program {start['C++']:.0f} MB; what the streams add to that: {grown_py:.0f} MB against "
          f"{grown_cpp:.0f} MB ({grown_py / grown_cpp:.2f}).")
    print()


if __name__ == "__main__":
    main()
