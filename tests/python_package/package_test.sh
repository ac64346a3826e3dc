#!/usr/bin/env bash
# The Python module as a user gets it: installed by `cmake --install` into a prefix, where the
# prefix's site directory holds it; and as a wheel, built by `pip install .` in a venv (Debian's
# way: --system-site-packages for numpy, --no-build-isolation, nothing downloaded). Each is used
# from outside the tree, with nothing of the build on its paths, to read a real file.
#
# package_test.sh BUILD_DIR SOURCE_DIR CMAKE PYTHON SITE_DIR
set -euo pipefail
build=$1 src=$2 cmake=$3 python=$4 site=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset PYTHONPATH PYTHONHOME LD_LIBRARY_PATH
mzml="$src/tests/data/mzml/small.mzML"
mkdir -p "$work/elsewhere"

# Reads a file and prints where the module, its library and its vocabulary were found.
cat >"$work/use.py" <<'PY'
import os, sys, warnings
import varnel
warnings.simplefilter("ignore", varnel.VarnelWarning)
run = varnel.read(sys.argv[1])
disc = varnel.OnDisc(sys.argv[1])
assert len(run) == len(disc) == 48 and disc[-1].native_id == run[-1].native_id, (len(run), len(disc))
maps = open("/proc/self/maps").read().split()
libs = sorted({os.path.dirname(p) for p in maps if os.path.basename(p).startswith(("libvarnel.so", "libvarnel_core.so"))})
print("module", os.path.dirname(os.path.realpath(varnel.__file__)))
print("libs", *libs)
PY

# 1. cmake --install: the module lands in the site directory for the prefix, and the one taken for
# the default prefix /usr/local is searched by the interpreter.
local_site=$("$python" "$src/python/site_dir.py" /usr/local)
"$python" -c "import sys; sys.exit('/usr/local/$local_site' not in sys.path)" \
  || fail "/usr/local/$local_site is not on $python's sys.path"
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
[ -f "$work/prefix/$site/varnel/__init__.py" ] || fail "module not installed into $site"
out=$(cd "$work/elsewhere" && PYTHONPATH="$work/prefix/$site" "$python" "$work/use.py" "$mzml") \
  || fail "the installed module does not work"
grep -qx "module $(realpath "$work/prefix/$site/varnel")" <<<"$out" || fail "imported another module: $out"
grep -qx "libs $(realpath "$work/prefix/lib")" <<<"$out" || fail "took other libraries: $out"

# 2. pip install . in a venv: a wheel that carries its libraries and data files.
"$python" -m venv --system-site-packages "$work/venv"
# The project's CMake build is reused (brought up to date), not made again.
(cd "$work/elsewhere" && VARNEL_CMAKE_BUILD_DIR="$build" "$work/venv/bin/python" -m pip wheel --no-build-isolation \
  --no-deps --no-index -w "$work/wheels" "$src" >"$work/wheel.log" 2>&1) || { tail -40 "$work/wheel.log"; fail "pip wheel"; }
wheel=$(ls "$work"/wheels/varnel-*.whl)
"$python" - "$wheel" <<'PY' || fail "wheel contents"
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
want = ["varnel/__init__.py", "varnel/__init__.pyi", "varnel/py.typed", "varnel/share/varnel/CV/psi-ms.obo",
        "varnel/share/varnel/MAPPING/ms-mapping.xml"]
missing = [n for n in want if n not in names]
for prefix in ("varnel/_varnel.", "varnel/lib/libvarnel.so.", "varnel/lib/libvarnel_core.so."):
    if not any(n.startswith(prefix) for n in names):
        missing.append(prefix + "*")
if missing:
    sys.exit(f"missing from the wheel: {missing}")
PY
"$work/venv/bin/python" -m pip install --no-deps --no-index "$wheel" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log"; fail "pip install of the wheel"; }
# The build tree goes out of reach: the wheel's module must stand alone.
out=$(cd "$work/elsewhere" && "$work/venv/bin/python" "$work/use.py" "$mzml") || fail "the wheel's module does not work"
pkg=$("$work/venv/bin/python" -c "import sysconfig; print(sysconfig.get_path('platlib'))")/varnel
grep -qx "module $(realpath "$pkg")" <<<"$out" || fail "imported another module: $out"
grep -qx "libs $(realpath "$pkg/lib")" <<<"$out" || fail "the wheel's module took other libraries: $out"

# The module's own tests, run against the installed wheel.
(cd "$work/elsewhere" && PYTHONDONTWRITEBYTECODE=1 VARNEL_TEST_DATA_DIR="$src/tests/data" VARNEL_SOURCE_DIR="$src" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$src/python/tests" >"$work/pytest.log" 2>&1) \
  || { tail -60 "$work/pytest.log"; fail "the module's tests against the wheel"; }
grep -q "$(realpath "$pkg")" <(cd "$work/elsewhere" && "$work/venv/bin/python" -c "import varnel; print(varnel.__file__)") \
  || fail "the tests did not import the wheel's module"

# And through pip install . itself, as the README says.
"$work/venv/bin/python" -m pip uninstall -y varnel >/dev/null
(cd "$work/elsewhere" && VARNEL_CMAKE_BUILD_DIR="$build" "$work/venv/bin/python" -m pip install --no-build-isolation \
  --no-deps --no-index "$src" >"$work/pip.log" 2>&1) || { tail -40 "$work/pip.log"; fail "pip install ."; }
(cd "$work/elsewhere" && "$work/venv/bin/python" "$work/use.py" "$mzml" >/dev/null) || fail "pip install . gave no working module"
echo "ok"
