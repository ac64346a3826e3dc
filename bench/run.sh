#!/usr/bin/env bash
# Benchmarks and comparisons with other software; called by `./dev.sh bench` with the build directory.
#
# Every comparison runs whole processes side by side, taking turns (A B A B ...: bench/paired.py),
# end to end (opening, parsing and exit included), and quotes medians with min and max of wall
# time and of CPU time (user + system, all threads), so speed bought with waste shows.
#
#  1. Generates the benchmark runs once into BUILD/bench-data (synthetic run from bench/gen_mzml.py,
#     written as indexed mzML by msconvert): 1x (400 cycles), 4x and 12x, and zlib rewrites of the
#     1x and 4x runs.
#  2. consumer_io_example and indexed_io_example against `msconvert --mzML` on the same file.
#  3. MzMLFile::load against the floor: the same Xerces parse of the same stream with the array text
#     diverted out as the load does, and a handler that does nothing (load_bench --once floor); the
#     plain do-nothing parse of the whole file for reference.
#     Then `varnel info` against a one-thread load of the same 1x run (goal: at most 0.25).
#     The load on one processor and on all against the converter's C++ library (bench/peers,
#     built when libpwiz-dev is installed), pymzml and the do-nothing parse, in one set of rounds.
#  4. OnDiscMSExperiment: open plus 100 spectra against pymzml fetching the same spectra through its
#     index (open included), and the open alone against a full load.
#  5. Open + 100 spectra of gzip copies against the plain files; varnel validate against a load.
#     Peak memory of the streaming programs at 1x, 4x and 12x, in KB (median of
#     VARNEL_BENCH_MEMORY_RUNS runs, default 5).
#  6. varnel.stream against pymzml (bench/python_stream.py), then every Google Benchmark program
#     built from bench/*.cpp (VARNEL_BENCH_FILE names the 1x run, VARNEL_BENCH_FILE_LARGER the 4x).
# Threads: our programs run with 1, 2 and 8 processors allowed (taskset; the worker pool sizes itself
# from the affinity mask); the others as they come. VARNEL_BENCH_RUNS sets the rounds (default 9 at
# 1x, 5 at 4x). The figures are printed and kept in BUILD/bench-results.md.
set -euo pipefail

BUILD=$(cd "${1:?usage: bench/run.sh BUILD_DIR}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DATA=$BUILD/bench-data
RESULTS=$BUILD/bench-results.md
GEN=$ROOT/bench/gen_mzml.py
PAIRED="/usr/bin/python3 $ROOT/bench/paired.py"
REPORT="/usr/bin/python3 $ROOT/bench/report.py"
RUNS1=${VARNEL_BENCH_RUNS:-9}
RUNS4=${VARNEL_BENCH_RUNS:-5}
THREADS=(1 2 8)

say() { printf '[bench] %s\n' "$*" >&2; }

for tool in msconvert taskset /usr/bin/python3; do
  command -v "$tool" >/dev/null 2>&1 || { say "missing $tool (./dev.sh installs it)"; exit 1; }
done

# Data directory layout the example programs expect: DIR/data/Tutorial_FileIO_indexed.mzML
make_run() {
  local cycles=$1 dir=$DATA/run_$1
  local target=$dir/data/Tutorial_FileIO_indexed.mzML
  if [ ! -s "$target" ]; then
    say "generating the $cycles-cycle run (once; cached in $DATA)"
    mkdir -p "$dir/data" "$dir/tmp"
    /usr/bin/python3 "$GEN" "$dir/tmp/plain.mzML" --cycles "$cycles" >&2
    msconvert --mzML -o "$dir/tmp" --outfile indexed.mzML "$dir/tmp/plain.mzML" >/dev/null 2>&1
    mv "$dir/tmp/indexed.mzML" "$target"
    rm -rf "$dir/tmp"
  fi
  if [ ! -s "$DATA/run_${cycles}_zlib.mzML" ] && [ "${2:-}" = zlib ]; then
    say "writing the zlib rewrite of the $cycles-cycle run (once)"
    msconvert --mzML --zlib -o "$DATA" --outfile "run_${cycles}_zlib.mzML" "$target" >/dev/null 2>&1
  fi
  echo "$dir"
}

declare -A RUN ZLIB
RUN[1x]=$(make_run 400 zlib)
RUN[4x]=$(make_run 1600 zlib)
RUN[12x]=$(make_run 4800)
ZLIB[1x]=$DATA/run_400_zlib.mzML
ZLIB[4x]=$DATA/run_1600_zlib.mzML
file_of() { echo "${RUN[$1]}/data/Tutorial_FileIO_indexed.mzML"; }
runs_of() { [ "$1" = 1x ] && echo "$RUNS1" || echo "$RUNS4"; }
cpus() { [ "$1" = 1 ] && echo 0 || echo "0-$(($1 - 1))"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

{
  echo "# Benchmark results ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
  echo
  for size in 1x 4x 12x; do
    echo "- $size: $(du -k "$(file_of $size)" | cut -f1) KB indexed mzML written by msconvert"
  done
  echo "- zlib rewrites: 1x $(du -k "${ZLIB[1x]}" | cut -f1) KB, 4x $(du -k "${ZLIB[4x]}" | cut -f1) KB"
  echo
  echo "Whole processes, taking turns; wall and CPU time as median (min-max) in seconds; ratios of medians."
  echo "\"n threads\": our program allowed n processors (taskset)."
  echo
} >"$RESULTS"

# --- 2. the example programs against msconvert --mzML
if [ -x "$BUILD/examples/consumer_io_example" ] && [ -x "$BUILD/examples/indexed_io_example" ]; then
  for prog in consumer_io_example indexed_io_example; do
    goal=0.3
    [ $prog = indexed_io_example ] && goal=0.5
    {
      echo "## $prog vs msconvert --mzML (goal: wall at most $goal of msconvert's)"
      echo
      $REPORT head
    } >>"$RESULTS"
    for size in 1x 4x; do
      say "$prog against msconvert --mzML at $size"
      args=()
      for t in "${THREADS[@]}"; do
        args+=("t$t=taskset -c $(cpus "$t") $BUILD/examples/$prog ${RUN[$size]}")
      done
      $PAIRED --runs "$(runs_of $size)" --json "$scratch/ex.json" "${args[@]}" \
        "msconvert=msconvert --mzML -o $scratch/ms $(file_of $size)"
      for t in "${THREADS[@]}"; do
        $REPORT row "$scratch/ex.json" "$size, $t threads" "t$t" msconvert $goal >>"$RESULTS"
      done
    done
    echo >>"$RESULTS"
  done
fi

# --- 3. load against the floor
if [ -x "$BUILD/bench/load_bench" ]; then
  {
    echo "## MzMLFile::load (A) vs the floor (B): a do-nothing parse of the same diverted stream"
    echo
    echo "Goal: wall at most 0.6 of the floor's, CPU at most 2x. The raw floor parses the whole file,"
    echo "array text included (for reference; the load never hands that text to the parser)."
    echo
    $REPORT head
  } >>"$RESULTS"
  for size in 1x 4x; do
    for kind in plain zlib; do
      f=$(file_of $size)
      [ $kind = zlib ] && f=${ZLIB[$size]}
      say "load against the floor, $size $kind"
      args=()
      for t in "${THREADS[@]}"; do
        args+=("load$t=taskset -c $(cpus "$t") $BUILD/bench/load_bench --once load $f")
        args+=("floor$t=taskset -c $(cpus "$t") $BUILD/bench/load_bench --once floor $f")
      done
      $PAIRED --runs "$(runs_of $size)" --json "$scratch/load.json" "${args[@]}" \
        "raw=$BUILD/bench/load_bench --once floor-raw $f"
      for t in "${THREADS[@]}"; do
        $REPORT row "$scratch/load.json" "$size $kind, $t threads" "load$t" "floor$t" 0.6 2 >>"$RESULTS"
      done
      $REPORT row "$scratch/load.json" "$size $kind, 8 threads, against the raw floor" load8 raw >>"$RESULTS"
    done
  done
  echo >>"$RESULTS"
fi

# --- 3a. the load against the peers, in one set of rounds: the converter's C++ library reading every
# spectrum with its arrays (bench/peers/pwiz_read.cpp, built when libpwiz-dev is installed), pymzml
# doing the same (bench/pymzml_load.py) and the do-nothing parse of the whole file; our load on one
# processor and on all of them.
if [ -x "$BUILD/bench/load_bench" ] && [ -x "$BUILD/bench/pwiz_read" ]; then
  {
    echo "## MzMLFile::load against the peers (one set of rounds per file)"
    echo
    echo "pwiz: the converter's C++ library reading every spectrum with its binary data; pymzml: every"
    echo "spectrum's arrays; raw floor: a do-nothing Xerces-C parse of the whole file. Goals: one-thread"
    echo "load at most 0.8 of pwiz's wall time and at most 1.0 of the raw floor's; all-thread load CPU"
    echo "at most 1.2 of the one-thread load's."
    echo
    $REPORT head
  } >>"$RESULTS"
  declare -A PEER_FILE=([1x plain]=$(file_of 1x) [4x plain]=$(file_of 4x) [1x zlib]=${ZLIB[1x]})
  for what in "1x plain" "1x zlib" "4x plain"; do
    f=${PEER_FILE[$what]}
    size=${what%% *}
    say "load against the peers, $what"
    $PAIRED --runs "$(runs_of "$size")" --json "$scratch/peers.json" \
      "load1=taskset -c 0 $BUILD/bench/load_bench --once load $f" \
      "loadall=$BUILD/bench/load_bench --once load $f" \
      "pwiz=taskset -c 0 $BUILD/bench/pwiz_read $f" \
      "pymzml=taskset -c 0 /usr/bin/python3 $ROOT/bench/pymzml_load.py $f" \
      "raw=taskset -c 0 $BUILD/bench/load_bench --once floor-raw $f"
    {
      $REPORT row "$scratch/peers.json" "$what: load, one thread, vs pwiz" load1 pwiz 0.8
      $REPORT row "$scratch/peers.json" "$what: load, one thread, vs the raw floor" load1 raw 1.0
      $REPORT row "$scratch/peers.json" "$what: load, all threads, vs one thread" loadall load1 - 1.2
      $REPORT row "$scratch/peers.json" "$what: load, all threads, vs pwiz" loadall pwiz
      $REPORT row "$scratch/peers.json" "$what: load, one thread, vs pymzml" load1 pymzml
      $REPORT row "$scratch/peers.json" "$what: load, all threads, vs pymzml" loadall pymzml
    } >>"$RESULTS"
  done
  echo >>"$RESULTS"
elif [ ! -x "$BUILD/bench/pwiz_read" ]; then
  say "pwiz_read not built (libpwiz-dev missing?): the comparison with the converter's library is skipped"
fi

# --- 3b. varnel info against a one-thread load of the same file
if [ -x "$BUILD/bench/load_bench" ] && [ -x "$BUILD/tools/varnel/varnel" ]; then
  {
    echo "## varnel info (A) vs a one-thread MzMLFile::load (B)"
    echo
    echo "Goal: wall at most 0.25 of the load's."
    echo
    $REPORT head
  } >>"$RESULTS"
  f=$(file_of 1x)
  say "varnel info against a one-thread load, 1x"
  $PAIRED --runs "$RUNS1" --json "$scratch/info.json" "info=$BUILD/tools/varnel/varnel info $f" \
    "load1=taskset -c 0 $BUILD/bench/load_bench --once load $f"
  $REPORT row "$scratch/info.json" "1x: info vs one-thread load" info load1 0.25 >>"$RESULTS"
  echo >>"$RESULTS"
fi

# --- 4. on-disc access
if [ -x "$BUILD/bench/indexed_access" ]; then
  {
    echo "## OnDiscMSExperiment, end to end (open included)"
    echo
    echo "ondisc-100: open and 100 spectra spread over the run, against pymzml fetching the same 100 by"
    echo "scan number through its index (goal: at most 0.5); the open alone against a full load (goal:"
    echo "at most 0.1). IndexedMzMLFile (arrays only) for reference. \"In the process\": the same runs"
    echo "timed by the program itself, from its first call into the library (vocabularies included) to"
    echo "the end of the work, without the start of a process linking the shared libraries."
    echo
    $REPORT head
  } >>"$RESULTS"
  for size in 1x 4x; do
    f=$(file_of $size)
    "$BUILD/bench/indexed_access" --ids "$f" >"$scratch/ids.txt"
    say "on-disc access at $size"
    $PAIRED --runs "$(runs_of $size)" --json "$scratch/ondisc.json" \
      "ondisc=$BUILD/bench/indexed_access --once ondisc-100 $f" \
      "pymzml=/usr/bin/python3 $ROOT/bench/pymzml_random.py $f $scratch/ids.txt" \
      "open=$BUILD/bench/indexed_access --once ondisc-open $f" \
      "indexed=$BUILD/bench/indexed_access --once indexed-100 $f" \
      "load=$BUILD/bench/indexed_access --once load $f"
    {
      $REPORT row "$scratch/ondisc.json" "$size: OnDisc open + 100 vs pymzml" ondisc pymzml 0.5
      $REPORT row "$scratch/ondisc.json" "$size: OnDisc open vs full load" open load 0.1
      $REPORT inner "$scratch/ondisc.json" "$size: OnDisc open vs full load" open load 0.1
      $REPORT row "$scratch/ondisc.json" "$size: IndexedMzMLFile open + 100 vs pymzml" indexed pymzml
    } >>"$RESULTS"
  done
  echo >>"$RESULTS"
fi

# --- 5. streaming memory at 1x, 4x, 12x: the three sizes taking turns, VARNEL_BENCH_MEMORY_RUNS
# rounds (default 5; the peak of one run moves by a few per cent with how the threads are
# scheduled), medians with min and max.
MEMRUNS=${VARNEL_BENCH_MEMORY_RUNS:-5}
{
  echo "## Peak memory of streaming (maximum resident set, KB, median (min-max) of $MEMRUNS runs; goal: 12x within 10% of 1x, consumer under 64 MB)"
  echo
  echo "| program | 1x | 4x | 12x | 12x / 1x (medians) |"
  echo "|---|---|---|---|---|"
} >>"$RESULTS"
peak_row() {
  local label=$1 prog=$2 args=()
  shift 2
  for size in 1x 4x 12x; do args+=("$size=$prog $("$@" "$size")"); done
  say "peak memory of $label at 1x, 4x and 12x"
  $PAIRED --runs "$MEMRUNS" --warmup 0 --json "$scratch/peak.json" "${args[@]}"
  /usr/bin/python3 - "$scratch/peak.json" "$label" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
m = {k: d[k]["rss_kb"] for k in ("1x", "4x", "12x")}
cell = lambda s: f"{s['median']} ({s['min']}-{s['max']})"
r = m["12x"]["median"] / m["1x"]["median"]
print(f"| {sys.argv[2]} | {cell(m['1x'])} | {cell(m['4x'])} | {cell(m['12x'])} | {r:.3f} ({'met' if r <= 1.1 else 'NOT met'}) |")
PY
}
run_dir_of() { echo "${RUN[$1]}"; }
if [ -x "$BUILD/examples/consumer_io_example" ]; then
  peak_row consumer_io_example "$BUILD/examples/consumer_io_example" run_dir_of >>"$RESULTS"
fi
if [ -x "$BUILD/bench/load_bench" ]; then
  peak_row "MzMLFile::transform (counting consumer)" "$BUILD/bench/load_bench --once transform" file_of >>"$RESULTS"
fi
echo >>"$RESULTS"

input=$(file_of 1x)
large=${RUN[1x]}
larger=${RUN[4x]}
rss_kb() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
# --- 5b. compressed input: the large and the larger run gzip-compressed (same file name, told by its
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
# --- 5a. open + 100 spectra of the gzip copies against the plain files (whole processes, taking
# turns), at every size; then varnel validate against a full load of the same file.
if [ -x "$BUILD/bench/indexed_access" ]; then
  {
    echo "## OnDiscMSExperiment open + 100 spectra: the gzip copy (A) against the plain file (B)"
    echo
    echo "Goal: wall at most 2x the plain file's, at every size."
    echo
    $REPORT head
  } >>"$RESULTS"
  for size in 1x 4x 12x; do
    gz=$(gz_run "${RUN[$size]}")/data/Tutorial_FileIO_indexed.mzML
    say "open + 100 random, .gz against plain, $size"
    $PAIRED --runs "$(runs_of $size)" --json "$scratch/gz100.json" \
      "gz=$BUILD/bench/indexed_access --once ondisc-100 $gz" \
      "plain=$BUILD/bench/indexed_access --once ondisc-100 $(file_of $size)"
    $REPORT row "$scratch/gz100.json" "$size: .gz vs plain" gz plain 2 >>"$RESULTS"
  done
  echo >>"$RESULTS"
fi
if [ -x "$BUILD/bench/load_bench" ] && [ -x "$BUILD/tools/varnel/varnel" ]; then
  {
    echo "## varnel validate (A) against a full MzMLFile::load (B), all processors"
    echo
    echo "Goal: wall at most 1.5x the load's."
    echo
    $REPORT head
  } >>"$RESULTS"
  for size in 1x 4x; do
    say "validate against load, $size"
    $PAIRED --runs "$(runs_of $size)" --json "$scratch/validate.json" \
      "validate=$BUILD/tools/varnel/varnel validate $(file_of $size)" \
      "load=$BUILD/bench/load_bench --once load $(file_of $size)"
    $REPORT row "$scratch/validate.json" "$size: validate vs load" validate load 1.5 >>"$RESULTS"
  done
  echo >>"$RESULTS"
fi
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
m1=$(rss_kb "$BUILD/examples/consumer_io_example" "$gz_large")
m2=$(rss_kb "$BUILD/examples/consumer_io_example" "$gz_larger")
{
  echo "Peak memory of consumer_io_example on the .gz runs (goal: under 64 MB, flat): 1x"
  echo "$((m1 / 1024)) MB, 4x $((m2 / 1024)) MB."
  echo
} >>"$RESULTS"
# --- 6. the Python module, then every benchmark program
input=$(file_of 1x)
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
    VARNEL_BENCH_FILE=$input VARNEL_BENCH_FILE_LARGER=$(file_of 4x) \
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
