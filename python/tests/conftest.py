"""Shared fixtures: where the test data, the sources and the build tree are (ctest passes them in
the environment; run by hand from the checkout, the paths below are the defaults)."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("VARNEL_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
DATA_DIR = pathlib.Path(os.environ.get("VARNEL_TEST_DATA_DIR", SOURCE_DIR / "tests" / "data"))
MZML_DIR = DATA_DIR / "mzml"

# Run by hand (python3 -m pytest python/tests): the module of the default build tree.
try:
    import varnel  # noqa: F401
except ImportError:
    sys.path.insert(0, str(pathlib.Path(os.environ.get("VARNEL_BINARY_DIR", SOURCE_DIR / "build")) / "python"))


@pytest.fixture(scope="session")
def mzml_dir():
    return MZML_DIR


def run(cmd, timeout=300):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)


@pytest.fixture(scope="session")
def xmllint():
    """Checks a file against the PSI schema (the indexed one for indexed files)."""
    if not shutil.which("xmllint"):
        pytest.skip("xmllint missing (./dev.sh installs libxml2-utils)")

    def check(path, indexed):
        schema = DATA_DIR / "schema" / ("mzML1.1.0_idx.xsd" if indexed else "mzML1.1.0.xsd")
        r = run(["xmllint", "--noout", "--schema", str(schema), str(path)])
        assert r.returncode == 0, r.stdout[-3000:]

    return check


@pytest.fixture(scope="session")
def msconvert(tmp_path_factory):
    """Spectrum and chromatogram counts as msconvert sees them after converting the file."""
    if not shutil.which("msconvert"):
        pytest.skip("msconvert missing (./dev.sh installs libpwiz-tools)")
    import re

    def counts(path):
        out = tmp_path_factory.mktemp("msconvert")
        # It stalls rather than fails on some valid input (integer arrays): bound the wait.
        r = run(["msconvert", str(path), "--mzML", "-o", str(out), "--outfile", "check.mzML"], timeout=120)
        assert r.returncode == 0, r.stdout[-3000:]
        text = (out / "check.mzML").read_text(encoding="utf-8", errors="replace")
        spectra = re.search(r'<spectrumList count="(\d+)"', text)
        chromatograms = re.search(r'<chromatogramList count="(\d+)"', text)
        return (int(spectra.group(1)) if spectra else 0, int(chromatograms.group(1)) if chromatograms else 0)

    return counts
