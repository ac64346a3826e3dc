#!/usr/bin/env bash
# run.sh BUILD_DIR SECONDS: runs every fuzz target for SECONDS with its seed corpus.
# Corpora grow in fuzz/corpus/<target>/ under the build dir; crashes land in fuzz/findings/.
set -euo pipefail
build=$1
secs=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
shared=$(cd "$here/../../shared/data" 2>/dev/null && pwd || true)
work="$build/fuzz-work"
mkdir -p "$work/findings"
status=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus="$work/corpus/$name"
  mkdir -p "$corpus"
  seeds=("$here/seeds/$name")
  case $name in
    fuzz_mzml|fuzz_indexed) [ -n "$shared" ] && seeds+=("$shared/mzml") ;;
    fuzz_obo) [ -n "$shared" ] && seeds+=("$here/../share/CV") ;;
  esac
  existing=()
  for s in "${seeds[@]}"; do [ -d "$s" ] && existing+=("$s"); done
  echo "== $name for ${secs}s"
  # Reading files is the job of these targets; keep single inputs small so that each run
  # stays fast, but large enough for whole spectra.
  if ! "$bin" -max_total_time="$secs" -max_len=262144 -rss_limit_mb=2048 -timeout=20 \
        -dict="$here/dict/mzml.dict" -artifact_prefix="$work/findings/$name-" -print_final_stats=1 \
        "$corpus" "${existing[@]}" 2>"$work/$name.log"; then
    echo "   FINDING: see $work/$name.log and $work/findings/"
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|cov:' "$work/$name.log" | tail -3 | sed 's/^/   /'
done
exit $status
