#!/usr/bin/env bash
# Benchmarks and comparisons with other software; called by `./dev.sh bench` with the build directory.
#
#  1. Generates the benchmark runs once into BUILD/bench-data (synthetic run, then written as indexed
#     mzML by msconvert, as a colleague's software would have written it): the large run (400 cycles)
#     and a three times larger one for the flat-memory check.
#  2. Side by side with hyperfine: consumer_io_example and indexed_io_example against
#     `msconvert --mzML` converting the same file.
#  3. Peak memory (/usr/bin/time -v) of both programs on both sizes, and 100 random spectra on disc
#     against a full load.
#  4. varnel.stream (the Python module) against pymzml on the large run, with peak memory against
#     the C++ transform (bench/python_stream.py).
#  5. Every benchmark program built from bench/*.cpp, with the environment variable VARNEL_BENCH_FILE
#     naming the large indexed run (and VARNEL_BENCH_FILE_LARGER the larger one).
# The figures are printed and kept in BUILD/bench-results.md. bench/compare_store.sh (run on its
# own: it builds an earlier revision) puts the indexed store beside that of an earlier revision.
set -euo pipefail

BUILD=$(cd "${1:?usage: bench/run.sh BUILD_DIR}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DATA=$BUILD/bench-data
RESULTS=$BUILD/bench-results.md
GEN=$ROOT/bench/gen_mzml.py
LARGE=400
LARGER=1200

say() { printf '[bench] %s\n' "$*" >&2; }

for tool in hyperfine msconvert /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null 2>&1 || { say "missing $tool (./dev.sh installs it)"; exit 1; }
done

# Data directory layout the programs expect: DIR/data/Tutorial_FileIO_indexed.mzML
make_run() {
  local cycles=$1 dir=$DATA/run_$1
  local target=$dir/data/Tutorial_FileIO_indexed.mzML
  if [ -s "$target" ]; then
    echo "$dir"
    return
  fi
  say "generating the $cycles-cycle run (once; cached in $DATA)"
  mkdir -p "$dir/data" "$dir/tmp"
  /usr/bin/python3 "$GEN" "$dir/tmp/plain.mzML" --cycles "$cycles" >&2
  msconvert --mzML -o "$dir/tmp" --outfile indexed.mzML "$dir/tmp/plain.mzML" >/dev/null 2>&1
  mv "$dir/tmp/indexed.mzML" "$target"
  rm -rf "$dir/tmp"
  echo "$dir"
}

large=$(make_run $LARGE)
larger=$(make_run $LARGER)
input=$large/data/Tutorial_FileIO_indexed.mzML

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

{
  echo "# Benchmark results ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores)"
  echo
  echo "Large run: $(du -h "$input" | cut -f1) indexed mzML written by msconvert ($LARGE cycles);"
  echo "larger run: $(du -h "$larger/data/Tutorial_FileIO_indexed.mzML" | cut -f1) ($LARGER cycles)."
  echo
} >"$RESULTS"

# hyperfine JSON -> mean seconds of command number $2
mean() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["mean"])' "$1" "$2"; }

compare() {
  local prog=$1 goal=$2
  if [ ! -x "$BUILD/examples/$prog" ]; then
    say "$prog not built yet; skipped"
    echo "- $prog: not built yet" >>"$RESULTS"
    return
  fi
  say "$prog against msconvert --mzML"
  hyperfine --warmup 1 --runs 5 --export-json "$scratch/$prog.json" --export-markdown "$scratch/$prog.md" \
    -n "$prog" "$BUILD/examples/$prog $large >/dev/null" \
    -n "msconvert --mzML" "msconvert --mzML -o $scratch/ms $input >/dev/null 2>&1" >&2
  local a b ratio
  a=$(mean "$scratch/$prog.json" 0)
  b=$(mean "$scratch/$prog.json" 1)
  ratio=$(/usr/bin/python3 -c "print(f'{$a/$b:.3f}')")
  {
    echo "## $prog vs msconvert --mzML (goal: at most $goal of msconvert's wall time)"
    echo
    cat "$scratch/$prog.md"
    echo
    echo "Ratio: $ratio ($(/usr/bin/python3 -c "print('met' if $a/$b <= $goal else 'NOT met')"))"
    echo
  } >>"$RESULTS"
}

compare consumer_io_example 0.6
compare indexed_io_example 0.7

# Reading speed: MzMLFile::load against the do-nothing SAX parse of the same file (the floor), both
# side by side in one process, repetitions interleaved at random; on the large run as msconvert
# wrote it and on a zlib-compressed rewrite of it.
zlib_input=$DATA/run_${LARGE}_zlib.mzML
if [ ! -s "$zlib_input" ]; then
  say "writing the zlib rewrite of the large run (once)"
  msconvert --mzML --zlib -o "$DATA" --outfile "$(basename "$zlib_input")" "$input" >/dev/null 2>&1
fi
if [ -x "$BUILD/bench/load_bench" ]; then
  {
    echo "## MzMLFile::load vs a do-nothing Xerces-C SAX2 parse (goal: at most 1.5 times)"
    echo
    echo "| file | floor (median) | load (median) | ratio |"
    echo "|---|---|---|---|"
  } >>"$RESULTS"
  for f in "$input" "$zlib_input"; do
    say "load against the SAX floor on $(basename "$f")"
    "$BUILD/bench/load_bench" "$f" --benchmark_filter='SaxFloor|load' --benchmark_repetitions=9 \
      --benchmark_enable_random_interleaving=true --benchmark_format=json 2>/dev/null >"$scratch/floor.json"
    /usr/bin/python3 - "$scratch/floor.json" "$(basename "$f") ($(du -h "$f" | cut -f1))" >>"$RESULTS" <<'PY'
import json, sys
med = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
       if b.get("aggregate_name") == "median"}
floor = next(v for k, v in med.items() if "Floor" in k)
load = next(v for k, v in med.items() if "load" in k)
print(f"| {sys.argv[2]} | {floor:.0f} ms | {load:.0f} ms | {load / floor:.2f} ({'met' if load <= 1.5 * floor else 'NOT met'}) |")
PY
  done
  echo >>"$RESULTS"
fi

peak_kb() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }

{
  echo "## Peak memory (maximum resident set size; goal for consumer_io_example: under 64 MB, flat)"
  echo
  echo "| program | $LARGE cycles | $LARGER cycles |"
  echo "|---|---|---|"
} >>"$RESULTS"
for prog in consumer_io_example indexed_io_example; do
  [ -x "$BUILD/examples/$prog" ] || continue
  say "peak memory of $prog"
  m1=$(peak_kb "$BUILD/examples/$prog" "$large")
  m2=$(peak_kb "$BUILD/examples/$prog" "$larger")
  echo "| $prog | $((m1 / 1024)) MB | $((m2 / 1024)) MB |" >>"$RESULTS"
done
m1=$(peak_kb msconvert --mzML -o "$scratch/ms" "$input")
echo "| msconvert --mzML | $((m1 / 1024)) MB | |" >>"$RESULTS"
echo >>"$RESULTS"

# Random access: 100 spectra through OnDiscMSExperiment::getSpectrum against a full MzMLFile::load.
if [ -x "$BUILD/bench/indexed_access" ]; then
  say "random access against a full load"
  VARNEL_BENCH_FILE=$input "$BUILD/bench/indexed_access" --benchmark_filter='^(FullLoad|OnDiscGet100RandomSpectra)$' \
    --benchmark_format=json >"$scratch/random.json" 2>/dev/null
  /usr/bin/python3 - "$scratch/random.json" >>"$RESULTS" <<'PY'
import json, sys
runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
full, fetch = runs["FullLoad"], runs["OnDiscGet100RandomSpectra"]
share = fetch / full
print("## 100 random spectra through OnDiscMSExperiment vs a full MzMLFile::load (goal: at most 5%)")
print()
print(f"Full load {full:.1f} ms, 100 random spectra {fetch:.2f} ms: {100 * share:.2f}% "
      f"({'met' if share <= 0.05 else 'NOT met'})")
print()
PY
fi

# Compressed input: the large and the larger run gzip-compressed (same file name, told by its
# first bytes). load of the .gz against the plain file, 100 random spectra after the open, peak
# memory of consumer_io_example, and pymzml reading the same .gz.
gz_run() {
  local dir=$DATA/gz_$(basename "$1")
  if [ ! -s "$dir/data/Tutorial_FileIO_indexed.mzML" ]; then
    say "gzip-compressing $(basename "$1") (once)"
    mkdir -p "$dir/data"
    gzip -c "$1/data/Tutorial_FileIO_indexed.mzML" >"$dir/data/Tutorial_FileIO_indexed.mzML"
  fi
  echo "$dir"
}
gz_large=$(gz_run "$large")
gz_larger=$(gz_run "$larger")
gz_input=$gz_large/data/Tutorial_FileIO_indexed.mzML
if [ -x "$BUILD/bench/gzip_bench" ]; then
  say "gzip-compressed against plain"
  "$BUILD/bench/gzip_bench" "$input" "$gz_input" --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_format=json 2>/dev/null >"$scratch/gzip.json"
  ln -sf "$gz_input" "$scratch/run.mzML.gz" # pymzml goes by the name
  pym_all() {
    /usr/bin/python3 - "$1" <<'PY'
import sys, time, pymzml
t = time.time()
for spectrum in pymzml.run.Reader(sys.argv[1]):
    spectrum.i
print(f"{(time.time() - t) * 1000:.0f}")
PY
  }
  pym_random() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, time, random, pymzml
reader = pymzml.run.Reader(sys.argv[1])
rng = random.Random(42)
ids = [rng.randrange(1, reader.get_spectrum_count()) for _ in range(int(sys.argv[2]))]
t = time.time()
for i in ids:
    reader[i].i
print(f"{(time.time() - t) * 1000 * 100 / len(ids):.0f}")
PY
  }
  pym_plain=$(pym_all "$input" 2>/dev/null || echo "?")
  pym_gz=$(pym_all "$scratch/run.mzML.gz" 2>/dev/null || echo "?")
  pym_random_plain=$(pym_random "$input" 100 2>/dev/null || echo "?")
  # pymzml scans a plain .gz for each spectrum: 10 are timed, scaled to 100.
  pym_random_gz=$(pym_random "$scratch/run.mzML.gz" 10 2>/dev/null || echo "?")
  /usr/bin/python3 - "$scratch/gzip.json" "$pym_plain" "$pym_gz" "$pym_random_plain" "$pym_random_gz" \
    "$(du -h "$gz_input" | cut -f1)" >>"$RESULTS" <<'PY'
import json, sys
med = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
       if b.get("aggregate_name") == "median"}
load0, load1 = med["Load/gz:0"], med["Load/gz:1"]
get0, get1 = med["Get100RandomSpectra/gz:0"], med["Get100RandomSpectra/gz:1"]
print(f"## The large run gzip-compressed ({sys.argv[6]}) against the plain file")
print()
print("| | plain | .gz | ratio | goal | pymzml plain | pymzml .gz |")
print("|---|---|---|---|---|---|---|")
print(f"| MzMLFile::load / reading every spectrum | {load0:.0f} ms | {load1:.0f} ms | {load1 / load0:.2f} | 1.3 "
      f"({'met' if load1 <= 1.3 * load0 else 'NOT met'}) | {sys.argv[2]} ms | {sys.argv[3]} ms |")
print(f"| 100 random spectra after the open | {get0:.1f} ms | {get1:.1f} ms | {get1 / get0:.1f} | 5 "
      f"({'met' if get1 <= 5 * get0 else 'NOT met'}) | {sys.argv[4]} ms | {sys.argv[5]} ms |")
print()
PY
fi
m1=$(peak_kb "$BUILD/examples/consumer_io_example" "$gz_large")
m2=$(peak_kb "$BUILD/examples/consumer_io_example" "$gz_larger")
{
  echo "Peak memory of consumer_io_example on the .gz runs (goal: under 64 MB, flat): $LARGE cycles"
  echo "$((m1 / 1024)) MB, $LARGER cycles $((m2 / 1024)) MB."
  echo
} >>"$RESULTS"
# The Python module: varnel.stream against pymzml, and its memory against the C++ transform.
if [ -x "$BUILD/python/transform_sum" ] && [ -d "$BUILD/python/varnel" ]; then
  say "varnel.stream against pymzml"
  /usr/bin/python3 "$ROOT/bench/python_stream.py" "$BUILD" "$input" >>"$RESULTS" || echo "(python_stream failed)" >>"$RESULTS"
fi

shopt -s nullglob
for src in "$ROOT"/bench/*.cpp; do
  name=$(basename "$src" .cpp)
  [ "$name" = gzip_bench ] && continue # run above, on its two files
  if [ ! -x "$BUILD/bench/$name" ]; then
    say "$name not built (Google Benchmark missing?); skipped"
    continue
  fi
  say "running $name"
  {
    echo "## $name"
    echo
    echo '```'
    VARNEL_BENCH_FILE=$input VARNEL_BENCH_FILE_LARGER=$larger/data/Tutorial_FileIO_indexed.mzML \
      "$BUILD/bench/$name" --benchmark_color=false 2>&1 || echo "($name failed)"
    echo '```'
    echo
  } >>"$RESULTS"
done

cat "$RESULTS"

# The varnel command (its own script; figures in BUILD/bench-cli.md).
if [ -x "$BUILD/tools/varnel/varnel" ] && [ -x "$BUILD/bench/full_load" ]; then
  "$ROOT/bench/cli.sh" "$BUILD" "$input" >/dev/null && cat "$BUILD/bench-cli.md"
fi
