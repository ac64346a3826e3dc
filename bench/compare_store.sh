#!/usr/bin/env bash
# The indexed store of the large benchmark run (MzMLFile::store, index on, zlib off and on) with
# this checkout against an earlier revision, side by side in one run.
#
# Usage: bench/compare_store.sh BUILD_DIR [REVISION]
#   BUILD_DIR  a Release build of this checkout (./dev.sh bench makes one); its bench/mzml_store runs
#   REVISION   the "before" (default 593798e: SHA-1 through Qt, zlib's compress); it is built, Release
#              and its mzml_store only, in a temporary git worktree that is removed afterwards
#
# The large run is the one bench/run.sh uses (BUILD_DIR/bench-data, generated once). The two
# programs take turns, ROUNDS times each, so that a busy machine slows both alike; the table gives
# the median per configuration.
set -euo pipefail

BUILD=$(cd "${1:?usage: bench/compare_store.sh BUILD_DIR [REVISION]}" && pwd)
REV=${2:-593798e}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROUNDS=${ROUNDS:-5}
JOBS=${JOBS:-4}
say() { printf '[compare_store] %s\n' "$*" >&2; }

after=$BUILD/bench/mzml_store
[ -x "$after" ] || { say "no $after: build the benchmarks first (./dev.sh bench)"; exit 1; }

# The large run, as bench/run.sh makes it.
input=$BUILD/bench-data/run_400/data/Tutorial_FileIO_indexed.mzML
if [ ! -s "$input" ]; then
  say "generating the 400-cycle run (once; cached in $BUILD/bench-data)"
  tmp=$(dirname "$input")/../tmp
  mkdir -p "$(dirname "$input")" "$tmp"
  /usr/bin/python3 "$ROOT/bench/gen_mzml.py" "$tmp/plain.mzML" --cycles 400 >&2
  msconvert --mzML -o "$tmp" --outfile indexed.mzML "$tmp/plain.mzML" >/dev/null 2>&1
  mv "$tmp/indexed.mzML" "$input"
  rm -rf "$tmp"
fi

work=$(mktemp -d)
cleanup() {
  git -C "$ROOT" worktree remove --force "$work/src" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

say "building mzml_store of $REV (Release) in a temporary worktree"
git -C "$ROOT" worktree add --detach "$work/src" "$REV" >/dev/null 2>&1
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_GUI=OFF -DBUILD_TESTING=OFF \
  >/dev/null
cmake --build "$work/build" --target mzml_store -j "$JOBS" >/dev/null
before=$work/build/bench/mzml_store

run() { # program label -> one JSON file per round
  VARNEL_BENCH_FILE=$input "$1" --benchmark_filter='^Store/indexed(_zlib)?$' --benchmark_repetitions=3 \
    --benchmark_format=json 2>/dev/null >"$work/$2.$3.json"
}
for i in $(seq "$ROUNDS"); do
  say "round $i of $ROUNDS"
  run "$before" before "$i"
  run "$after" after "$i"
done

/usr/bin/python3 - "$work" "$REV" "$(git -C "$ROOT" rev-parse --short HEAD)" "$(du -h "$input" | cut -f1)" <<'PY'
import glob, json, statistics, sys
work, rev, head, size = sys.argv[1:]
def medians(label):
    times = {}
    for f in glob.glob(f"{work}/{label}.*.json"):
        for b in json.load(open(f))["benchmarks"]:
            if b.get("run_type") == "iteration":
                times.setdefault(b["run_name"], []).append(b["real_time"])
    return {k: statistics.median(v) for k, v in times.items()}
b, a = medians("before"), medians("after")
print(f"## Indexed MzMLFile::store of the large run ({size}), {rev} (before) vs {head} (after)")
print()
print("| configuration | before | after | after / before |")
print("|---|---|---|---|")
for name, label in (("Store/indexed", "index, zlib off"), ("Store/indexed_zlib", "index, zlib on")):
    print(f"| {label} | {b[name]:.0f} ms | {a[name]:.0f} ms | {a[name] / b[name]:.2f} |")
print()
PY
