#!/usr/bin/python3
"""Markdown rows from the JSON of bench/paired.py.

  report.py head
  report.py row JSON LABEL A B [WALL_GOAL [CPU_GOAL]]   A against B: medians (min-max) and ratios
  report.py one JSON LABEL A                           A alone
  report.py inner JSON LABEL A B [GOAL]                the programs' own times of their work
                                                       (without process start and end), A against B
"""
import json
import sys


def fig(f, key, scale=1.0, unit="s", digits=3):
    s = f[key]
    return f"{s['median'] * scale:.{digits}f} {unit} ({s['min'] * scale:.{digits}f}-{s['max'] * scale:.{digits}f})"


def verdict(ratio, goal):
    if goal is None:
        return ""
    return f" ({'met' if ratio <= goal else 'NOT met'}, goal {goal:g})"


cmd = sys.argv[1]
if cmd == "head":
    print("| what | A: wall, median (min-max) | A: CPU | B: wall | B: CPU | wall A/B | CPU A/B |")
    print("|---|---|---|---|---|---|---|")
elif cmd == "row":
    data = json.load(open(sys.argv[2]))
    label, a, b = sys.argv[3:6]
    wall_goal = float(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6] != "-" else None
    cpu_goal = float(sys.argv[7]) if len(sys.argv) > 7 and sys.argv[7] != "-" else None
    fa, fb = data[a], data[b]
    rw = fa["wall"]["median"] / fb["wall"]["median"]
    rc = fa["cpu"]["median"] / fb["cpu"]["median"]
    print(f"| {label} | {fig(fa, 'wall')} | {fig(fa, 'cpu')} | {fig(fb, 'wall')} | {fig(fb, 'cpu')} | "
          f"{rw:.2f}{verdict(rw, wall_goal)} | {rc:.2f}{verdict(rc, cpu_goal)} |")
elif cmd == "one":
    data = json.load(open(sys.argv[2]))
    label, a = sys.argv[3:5]
    fa = data[a]
    print(f"| {label} | {fig(fa, 'wall')} | {fig(fa, 'cpu')} | {fig(fa, 'rss_kb', 1, 'KB', 0)} |")
elif cmd == "inner":
    data = json.load(open(sys.argv[2]))
    label, a, b = sys.argv[3:6]
    goal = float(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6] != "-" else None
    fa, fb = data[a], data[b]
    r = fa["inner"]["median"] / fb["inner"]["median"]
    print(f"| {label}, in the process | {fig(fa, 'inner')} | | {fig(fb, 'inner')} | | {r:.3f}{verdict(r, goal)} | |")
