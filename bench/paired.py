#!/usr/bin/python3
"""Run commands side by side, taking turns (A B A B ...), and report wall time, CPU time and peak
memory of each as median, min and max.

Usage: paired.py --runs N [--warmup W] --json OUT NAME=COMMAND [NAME=COMMAND ...]

Each COMMAND is run through /bin/sh with its output thrown away; CPU time is user plus system
time of the command and all its children (os.wait4), peak memory the largest resident set of any
of them, in KB. A command that fails stops the whole comparison (its figures would mean nothing).
A program that times its own work prints a line "inner-seconds: S" on standard error; that time
is kept too ("inner": the work alone, without the process's start and end).
The JSON holds, per name, the lists of figures and their medians, mins and maxes.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def run_once(command):
    start = time.perf_counter()
    proc = subprocess.Popen(["/bin/sh", "-c", command], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"paired.py: '{command}' failed ({proc.returncode}): {err.strip()[-500:]}")
    inner = None
    for line in err.splitlines():
        if line.startswith("inner-seconds: "):
            inner = float(line.split(":", 1)[1])
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, inner


def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "all": values}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--json", required=True)
    ap.add_argument("commands", nargs="+")
    args = ap.parse_args()
    named = [c.split("=", 1) for c in args.commands]
    for _ in range(args.warmup):
        for _, cmd in named:
            run_once(cmd)
    figures = {name: {"wall": [], "cpu": [], "rss_kb": [], "inner": []} for name, _ in named}
    for r in range(args.runs):
        # Taking turns, and starting with another command each round, so that neither drift of the
        # machine's load nor the order within a round favours one of them.
        order = named[r % len(named):] + named[:r % len(named)]
        for name, cmd in order:
            wall, cpu, rss, inner = run_once(cmd)
            figures[name]["wall"].append(wall)
            figures[name]["cpu"].append(cpu)
            figures[name]["rss_kb"].append(rss)
            if inner is not None:
                figures[name]["inner"].append(inner)
    out = {name: {k: summary(v) for k, v in f.items() if v} for name, f in figures.items()}
    with open(args.json, "w") as fh:
        json.dump(out, fh, indent=1)


if __name__ == "__main__":
    main()
