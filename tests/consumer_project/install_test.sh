#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it from outside: a CMake project through
# find_package, a plain compile through pkg-config, the installed programs; then moves the prefix
# and does it all again, and finally takes a data file away.
#
# install_test.sh BUILD_DIR SOURCE_DIR CMAKE CXX LIBDIR BINDIR INCLUDEDIR DATADIR VERSION SOVERSION GUI
set -euo pipefail
build=$1 src=$2 cmake=$3 cxx=$4 libdir=$5 bindir=$6 includedir=$7 datadir=$8 version=$9 soversion=${10} gui=${11}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mzml="$src/tests/data/mzml/tiny.pwiz.1.1.mzML"
# The example programs have generic names: they live apart from the commands.
examples=libexec/varnel/examples

"$cmake" --install "$build" --prefix "$work/p1" >/dev/null

# Layout: headers under include/varnel, versioned libraries, data, package files.
p=$work/p1
for f in "$includedir/varnel/FORMAT/MzMLFile.h" "$includedir/varnel/core/datastructures/String.h" \
         "$datadir/varnel/CV/psi-ms.obo" "$datadir/varnel/CV/README.md" "$datadir/varnel/MAPPING/ms-mapping.xml" \
         "$libdir/cmake/Varnel/VarnelConfig.cmake" "$libdir/pkgconfig/varnel.pc" "$examples/consumer_io_example"; do
  [ -f "$p/$f" ] || fail "not installed: $f"
done
[ ! -e "$p/$includedir/varnel/core/system/Paths.h.in" ] || fail "Paths.h.in installed"
for prog in consumer_io_example indexed_io_example range_example; do
  [ ! -e "$p/$bindir/$prog" ] || fail "$prog installed among the commands in $bindir"
done
for lib in varnel_core varnel $([ "$gui" = ON ] && echo varnel_gui); do
  [ -f "$p/$libdir/lib$lib.so.$version" ] || fail "no lib$lib.so.$version"
  [ -L "$p/$libdir/lib$lib.so" ] || fail "no lib$lib.so link"
  soname=$(objdump -p "$p/$libdir/lib$lib.so.$version" | awk '$1 == "SONAME" {print $2}')
  [ "$soname" = "lib$lib.so.$soversion" ] || fail "SONAME of lib$lib is '$soname'"
done
# Every installed header compiles from the install alone (nothing it includes was left behind).
(cd "$p/$includedir" && find varnel -name '*.h' | sort | sed 's/.*/#include <&>/') >"$work/all_headers.cpp"
qt_flags=$([ "$gui" = ON ] && pkg-config --cflags Qt5Widgets || true)
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 -fPIC -fsyntax-only -I"$p/$includedir" $(PKG_CONFIG_PATH="$p/$libdir/pkgconfig" pkg-config --cflags varnel) \
  $qt_flags "$work/all_headers.cpp" 2>"$work/all_headers.log" || { cat "$work/all_headers.log"; fail "installed headers"; }

rpath=$(objdump -p "$p/$examples/consumer_io_example" | awk '$1 == "RUNPATH" || $1 == "RPATH" {print $2}')
case $rpath in '$ORIGIN'*) ;; *) fail "consumer_io_example has RPATH '$rpath'" ;; esac

# Without the gui component nothing asks for Qt; asking for it where Qt cannot be found fails.
no_qt=(-DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON)
"$cmake" -S "$src/tests/consumer_project" -B "$work/noqt" -DCMAKE_PREFIX_PATH="$p" "${no_qt[@]}" \
  -DCMAKE_CXX_COMPILER="$cxx" >"$work/noqt.log" 2>&1 || { cat "$work/noqt.log"; fail "find_package without Qt"; }
if [ "$gui" = ON ]; then
  if "$cmake" -S "$src/tests/consumer_project" -B "$work/noqt-gui" -DCMAKE_PREFIX_PATH="$p" "${no_qt[@]}" \
       -DVARNEL_CONSUMER_GUI=ON -DCMAKE_CXX_COMPILER="$cxx" >"$work/noqt-gui.log" 2>&1; then
    fail "find_package(Varnel COMPONENTS gui) passed without Qt"
  fi
  grep -q "Qt5" "$work/noqt-gui.log" || { cat "$work/noqt-gui.log"; fail "the gui component's failure does not name Qt"; }
fi

# Builds both consumers against prefix $1 into $2, runs them from an unrelated directory and checks
# what they print: 4 spectra, the package's version, the vocabulary of that prefix.
use_prefix() {
  local prefix=$1 out=$2
  "$cmake" -S "$src/tests/consumer_project" -B "$out/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DVARNEL_CONSUMER_GUI="$gui" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release >"$out.log" 2>&1 || { cat "$out.log"; fail "find_package configure"; }
  "$cmake" --build "$out/cmake" >>"$out.log" 2>&1 || { cat "$out.log"; fail "find_package build"; }
  local pc_flags
  pc_flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs varnel) || fail "pkg-config varnel"
  local pc_libdir
  pc_libdir=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --variable=libdir varnel)
  # Qt's headers ask for position-independent code while the core still includes them.
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 -fPIC "$src/tests/consumer_project/consumer.cpp" -o "$out/pc_consumer" $pc_flags \
    -Wl,-rpath,"$pc_libdir" >>"$out.log" 2>&1 || { cat "$out.log"; fail "pkg-config build"; }
  mkdir -p "$out/run"
  local prog text
  for prog in "$out/cmake/varnel_consumer" "$out/pc_consumer"; do
    text=$(cd "$out/run" && "$prog" "$mzml") || fail "$prog exited with $?"
    grep -qx "spectra 4 streamed 4 peaks [1-9][0-9]*" <<<"$text" || fail "$prog printed: $text"
    grep -qx "version $version" <<<"$text" || fail "$prog: library version differs from $version: $text"
    grep -qx "vocabulary $prefix/$datadir/varnel/CV/psi-ms.obo" <<<"$text" || fail "$prog found: $text"
  done
  grep -qx "package $version" <<<"$(cd "$out/run" && "$out/cmake/varnel_consumer" "$mzml")" || fail "find_package version"
  if [ "$gui" = ON ]; then
    [ "$(cd "$out/run" && "$out/cmake/varnel_gui_consumer")" = "gui items 2" ] || fail "gui consumer"
  fi
  # The command (it holds the library) finds the prefix's data; its drawing helper, installed
  # apart, finds the prefix's libraries.
  text=$(cd "$out/run" && "$prefix/$bindir/varnel" info "$mzml") || fail "installed varnel info exited with $?"
  grep -q "spectra: *4" <<<"$text" || fail "installed varnel info printed: $text"
  if [ -x "$prefix/libexec/varnel/varnel-plot" ]; then
    (cd "$out/run" && "$prefix/$bindir/varnel" plot --tic -o tic.png "$mzml") || fail "installed varnel plot"
    [ -s "$out/run/tic.png" ] || fail "installed varnel plot wrote nothing"
  fi
  (cd "$out/run" && "$prefix/$examples/consumer_io_example" "$src/examples" >/dev/null) || fail "installed consumer_io_example"
  [ -s "$out/run/Tutorial_FileIO_output.mzML" ] || fail "installed consumer_io_example wrote nothing"
}

use_prefix "$work/p1" "$work/c1"
echo "installed prefix works"

# The README's quick start, as printed there, builds against the install and runs.
awk '/^```cpp$/ {on = 1; next} /^```$/ {if (on) exit} on' "$src/README.md" >"$work/quick_start.cpp"
[ -s "$work/quick_start.cpp" ] || fail "no C++ quick start in README.md"
pc_dir="$work/p1/$libdir/pkgconfig"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -fPIC "$work/quick_start.cpp" -o "$work/quick_start" $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs varnel) \
  -Wl,-rpath,"$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=libdir varnel)" >"$work/quick_start.log" 2>&1 \
  || { cat "$work/quick_start.log"; fail "README quick start does not build"; }
mkdir -p "$work/qs" && (cd "$work/qs" && "$work/quick_start" "$mzml" >/dev/null) || fail "README quick start failed"
[ -s "$work/qs/last_spectrum.mzML" ] || fail "README quick start wrote nothing"

# Moved: nothing points back at the old place or at the build tree.
mv "$work/p1" "$work/p2"
use_prefix "$work/p2" "$work/c2"
echo "moved prefix works"

# A data file missing from the install: FileNotFound says where it looked.
rm "$work/p2/$datadir/varnel/CV/psi-ms.obo"
set +e
text=$(cd "$work/c2/run" && "$work/c2/cmake/varnel_consumer" "$mzml" 2>&1)
rc=$?
set -e
[ $rc -eq 2 ] || fail "missing vocabulary: exit $rc: $text"
grep -q "psi-ms.obo" <<<"$text" && grep -q "looked in.*$work/p2/$datadir/varnel" <<<"$text" \
  || fail "missing vocabulary: $text"
echo "missing data file reported: $text"
