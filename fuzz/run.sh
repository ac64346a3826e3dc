#!/usr/bin/env bash
# run.sh BUILD_DIR SECONDS: runs every fuzz target for SECONDS with its seed corpus, all targets
# side by side (one process each). Corpora grow in BUILD_DIR/fuzz-work/corpus/<target>/; crashes
# land in BUILD_DIR/fuzz-work/findings/. Exit status 1 when any target found something.
set -euo pipefail
build=$1
secs=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../tests/data"
work="$build/fuzz-work"
mkdir -p "$work/findings"

run_one() {
  local bin=$1 name corpus s
  name=$(basename "$bin")
  corpus="$work/corpus/$name"
  mkdir -p "$corpus"
  local seeds=("$here/seeds/$name")
  case $name in
    fuzz_mzml|fuzz_indexed|fuzz_markup|fuzz_markup_readers|fuzz_ondisc_threads) seeds+=("$data/mzml") ;;
    fuzz_obo) seeds+=("$here/../share/CV") ;;
  esac
  local existing=()
  for s in "${seeds[@]}"; do [ -d "$s" ] && existing+=("$s"); done
  # Inputs are capped at 256 KiB: large enough for whole spectra, small enough to keep runs fast.
  # The scanner alone needs no whole spectra; small inputs let it try many more.
  local max_len=262144
  [ "$name" = fuzz_markup ] && max_len=16384
  "$bin" -max_total_time="$secs" -max_len="$max_len" -rss_limit_mb=2048 -timeout=20 \
    -dict="$here/dict/mzml.dict" -artifact_prefix="$work/findings/$name-" -print_final_stats=1 \
    "$corpus" "${existing[@]}" >"$work/$name.log" 2>&1
}

pids=()
names=()
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  echo "== $(basename "$bin") for ${secs}s"
  run_one "$bin" &
  pids+=($!)
  names+=("$(basename "$bin")")
done
status=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if ! wait "${pids[$i]}"; then
    echo "$name: FINDING, see $work/$name.log and $work/findings/"
    status=1
  fi
  echo "$name: $(grep -E '^#[0-9]+.*(DONE|cov:)' "$work/$name.log" | tail -1)"
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/$name.log" | sed 's/^/   /'
done
exit $status
