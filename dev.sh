#!/usr/bin/env bash
# ./dev.sh run    build, then run the two file programs on the bundled example data
# ./dev.sh test   build, then run every test (what CI runs)
# ./dev.sh tsan [PATTERN]   build with ThreadSanitizer, then run the tests of threads (or PATTERN)
# ./dev.sh bench  build, then run the benchmarks and the comparisons with other software
# ./dev.sh fuzz SECONDS   build the fuzz targets with clang and run each for SECONDS
# ./dev.sh docs   the API reference of the public headers (HTML in build/docs/html)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
BUILD=${VARNEL_BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-$(nproc)}

# Debian packages the project needs; installed when missing.
PACKAGES=(build-essential cmake pkg-config libxerces-c-dev zlib1g-dev qtbase5-dev libmsnumpress-dev
          libgtest-dev libgmock-dev libbenchmark-dev hyperfine python3-pymzml python3-numpy
          libpwiz-tools libxml2-utils xvfb xauth clang libclang-rt-14-dev time libdeflate-dev locales
          libssl-dev pybind11-dev python3-dev python3-pytest libcli11-dev nlohmann-json3-dev libqt5svg5-dev
          poppler-utils python3-venv python3-pip python3-setuptools python3-wheel snakemake groff-base
          libpwiz-dev libboost-dev libexpat1-dev libxml2-dev)

# Only for ./dev.sh docs.
DOCS_PACKAGES=(doxygen)

say() { printf '[dev.sh] %s\n' "$*" >&2; }
die() { printf '[dev.sh] error: %s\n' "$*" >&2; exit 1; }

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing missing Debian packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || die "need root or sudo to install: ${missing[*]}"
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q >/dev/null || die "apt-get update failed"
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null \
    || die "apt-get install failed for: ${missing[*]}"
}

# The tests read and write numbers under a decimal-comma locale; generate it once when missing.
TEST_LOCALE=de_DE.UTF-8
install_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  say "generating the locale $TEST_LOCALE for the tests"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || die "need root or sudo to generate the locale $TEST_LOCALE"
    sudo=(sudo)
  fi
  if ! grep -qx "$TEST_LOCALE UTF-8" /etc/locale.gen 2>/dev/null; then
    if grep -qx "# *$TEST_LOCALE UTF-8" /etc/locale.gen 2>/dev/null; then
      "${sudo[@]}" sed -i "s/^# *$TEST_LOCALE UTF-8\$/$TEST_LOCALE UTF-8/" /etc/locale.gen
    else
      echo "$TEST_LOCALE UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    fi
  fi
  "${sudo[@]}" locale-gen >/dev/null || die "locale-gen failed for $TEST_LOCALE"
}

configure() {
  local dir=$1; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null || die "cmake configure failed"
  fi
}

# configure_build DIR [cmake options...]: configure once, then build everything but the benchmarks.
configure_build() {
  configure "$@"
  cmake --build "$1" -j "$JOBS" || die "build failed"
}

# build_targets DIR TARGET...: just these targets and what they link.
build_targets() {
  local dir=$1; shift
  cmake --build "$dir" -j "$JOBS" --target "$@" || die "build failed"
}

RUN_PROGRAMS=(range_example position_example residue_example element_example sequence_example
              consumer_io_example indexed_io_example)

run_programs() {
  local scratch
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  cd "$scratch"
  for prog in "${RUN_PROGRAMS[@]}"; do
    if [ -x "$BUILD/examples/$prog" ]; then
      echo "== $prog"
      case $prog in
        consumer_io_example|indexed_io_example) "$BUILD/examples/$prog" "$ROOT/examples" ;;
        *) "$BUILD/examples/$prog" ;;
      esac
    else
      echo "== $prog (not built yet)"
    fi
  done
  cd "$ROOT"
}

cmd=${1:-}
case $cmd in
  run)
    install_packages
    configure "$BUILD"
    build_targets "$BUILD" "${RUN_PROGRAMS[@]}"
    run_programs
    ;;
  test)
    install_packages
    install_locale
    configure_build "$BUILD"
    # The benchmark programs are not in the default build; build them here so they keep compiling.
    build_targets "$BUILD" benchmarks
    (cd "$BUILD" && ctest --output-on-failure -j "$JOBS")
    if [ "${VARNEL_SKIP_SANITIZE:-0}" != 1 ] && [ -d "$ROOT/tests" ]; then
      say "running the tests again under AddressSanitizer and UndefinedBehaviorSanitizer"
      configure_build "$BUILD-asan" -DVARNEL_SANITIZE=ON -DVARNEL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
      (cd "$BUILD-asan" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
         ctest --output-on-failure -j "$JOBS" -LE nosan)
    fi
    ;;
  tsan)
    # The tests of threads under ThreadSanitizer (not part of `test`: a third build).
    pattern=${2:-Threads|ParallelRead}
    install_packages
    configure_build "$BUILD-tsan" -DVARNEL_TSAN=ON -DVARNEL_BUILD_BENCH=OFF -DVARNEL_BUILD_GUI=OFF \
      -DVARNEL_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
    (cd "$BUILD-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
       ctest --output-on-failure -j "$JOBS" -LE nosan -R "$pattern")
    ;;
  bench)
    install_packages
    configure "$BUILD" -DCMAKE_BUILD_TYPE=Release
    build_targets "$BUILD" benchmarks
    if [ -x "$ROOT/bench/run.sh" ]; then "$ROOT/bench/run.sh" "$BUILD"; else say "no benchmarks yet"; fi
    ;;
  fuzz)
    secs=${2:-60}
    install_packages
    configure_build "$BUILD-fuzz" -DVARNEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DVARNEL_BUILD_GUI=OFF \
      -DVARNEL_BUILD_BENCH=OFF -DBUILD_TESTING=OFF
    "$ROOT/fuzz/run.sh" "$BUILD-fuzz" "$secs"
    ;;
  docs)
    install_packages "${DOCS_PACKAGES[@]}"
    out=$BUILD/docs
    rm -rf "$out" && mkdir -p "$out"
    VARNEL_DOCS_OUT=$out doxygen docs/Doxyfile || die "doxygen failed"
    if [ -s "$out/warnings.log" ]; then
      cat "$out/warnings.log" >&2
      die "doxygen warnings (above)"
    fi
    python3 docs/check_briefs.py "$out/xml" || die "classes without a description (above)"
    say "API reference: $out/html/index.html"
    ;;
  *)
    echo "usage: ./dev.sh run | test | tsan [PATTERN] | bench | fuzz SECONDS | docs" >&2
    exit 2
    ;;
esac
