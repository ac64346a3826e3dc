#!/usr/bin/env bash
# The varnel command against other software and against a full load, side by side (hyperfine),
# on the large benchmark run:
#   varnel convert          vs  msconvert --mzML           (goal: at most 0.5 of msconvert's time)
#   varnel info             vs  a full MzMLFile::load      (goal: at most 0.25)
#   varnel spectrum --id    vs  a full MzMLFile::load      (goal: at most 0.05, indexed file)
#   varnel validate         vs  a full MzMLFile::load      (goal: at most 1.5)
# the last two also with one processor allowed to either side (taskset).
# Usage: bench/cli.sh BUILD_DIR [RUN.mzML]   (by default the large run of bench/run.sh, made if missing)
# Prints the figures and writes them to BUILD_DIR/bench-cli.md.
set -euo pipefail

BUILD=$(cd "${1:?usage: bench/cli.sh BUILD_DIR [RUN.mzML]}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
VARNEL=$BUILD/tools/varnel/varnel
LOAD=$BUILD/bench/full_load
RESULTS=$BUILD/bench-cli.md
say() { printf '[bench cli] %s\n' "$*" >&2; }

for tool in hyperfine msconvert taskset /usr/bin/python3 "$VARNEL" "$LOAD"; do
  command -v "$tool" >/dev/null 2>&1 || { say "missing $tool"; exit 1; }
done

input=${2:-$BUILD/bench-data/run_400/data/Tutorial_FileIO_indexed.mzML}
if [ ! -s "$input" ]; then
  say "generating the 400-cycle run (once; cached in $BUILD/bench-data)"
  dir=$(dirname "$(dirname "$input")")
  mkdir -p "$dir/data" "$dir/tmp"
  /usr/bin/python3 "$ROOT/bench/gen_mzml.py" "$dir/tmp/plain.mzML" --cycles 400 >&2
  msconvert --mzML -o "$dir/tmp" --outfile indexed.mzML "$dir/tmp/plain.mzML" >/dev/null 2>&1
  mv "$dir/tmp/indexed.mzML" "$input"
  rm -rf "$dir/tmp"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A spectrum from the middle of the run, by its native id.
id=$("$VARNEL" info --json "$input" >/dev/null && grep -o '<spectrum [^>]*id="[^"]*"' "$input" | sed -n '1000p' | sed 's/.* id="\([^"]*\)".*/\1/')
[ -n "$id" ] || id=$(grep -o '<spectrum [^>]*id="[^"]*"' "$input" | head -1 | sed 's/.* id="\([^"]*\)".*/\1/')

mean() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["mean"])' "$1" "$2"; }

{
  echo "# varnel command benchmark ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores)"
  echo
  echo "Input: $(basename "$input"), $(du -h "$input" | cut -f1), written by msconvert."
  echo
} >"$RESULTS"

compare() {
  local title=$1 goal=$2 a_name=$3 a_cmd=$4 b_name=$5 b_cmd=$6 runs=${7:-5}
  say "$title"
  hyperfine --warmup 1 --runs "$runs" --export-json "$scratch/r.json" --export-markdown "$scratch/r.md" \
    -n "$a_name" "$a_cmd" -n "$b_name" "$b_cmd" >&2
  local a b
  a=$(mean "$scratch/r.json" 0)
  b=$(mean "$scratch/r.json" 1)
  {
    echo "## $title (goal: at most $goal)"
    echo
    cat "$scratch/r.md"
    echo
    /usr/bin/python3 -c "r=$a/$b; print(f'Ratio: {r:.3f} (' + ('met' if r <= $goal else 'NOT met') + ')')"
    echo
  } >>"$RESULTS"
}

compare "varnel convert vs msconvert --mzML" 0.5 \
  "varnel convert" "$VARNEL convert -q $input $scratch/out.mzML" \
  "msconvert --mzML" "msconvert --mzML -o $scratch/ms $input >/dev/null 2>&1"
compare "varnel info vs a full MzMLFile::load" 0.25 \
  "varnel info" "$VARNEL info $input >/dev/null" \
  "full load" "$LOAD $input >/dev/null" 10
compare "varnel spectrum --id vs a full MzMLFile::load" 0.05 \
  "varnel spectrum --id" "$VARNEL spectrum -q --id '$id' $input >/dev/null" \
  "full load" "$LOAD $input >/dev/null" 10
compare "varnel validate vs a full MzMLFile::load" 1.5 \
  "varnel validate" "$VARNEL validate -q $input >/dev/null" \
  "full load" "$LOAD $input >/dev/null" 5
# The load parses on every processor allowed; with one, both sides have the same to work with.
one=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')
compare "varnel info vs a full MzMLFile::load, one processor" 0.25 \
  "varnel info" "taskset -c $one $VARNEL info $input >/dev/null" \
  "full load" "taskset -c $one $LOAD $input >/dev/null" 10
compare "varnel spectrum --id vs a full MzMLFile::load, one processor" 0.05 \
  "varnel spectrum --id" "taskset -c $one $VARNEL spectrum -q --id '$id' $input >/dev/null" \
  "full load" "taskset -c $one $LOAD $input >/dev/null" 10

cat "$RESULTS"
