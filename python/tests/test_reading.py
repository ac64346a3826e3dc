"""Reading the real files of tests/data/mzml through read(), stream() and OnDisc, checked against
figures of independent readers (the same figures the C++ tests use)."""
import concurrent.futures
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import varnel

SMALL_LEVELS = [1, 1, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 1, 1, 2,
                2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2]

# pymzml (ms_level, mz, float32 intensities summed as float64) for small.mzML, three_test_scans.mzML
# and small.32bit_noindex.mzML; msconvert --64 --noindex plus a plain decode for tiny.pwiz.1.1.mzML.
# Fields: spectra, chromatograms, MS levels, first spectrum's peaks, its first and last m/z, its
# intensity sum, the intensity sum of all spectra, and the relative tolerance of the sums.
FIGURES = {
    "small.mzML": (48, 1, SMALL_LEVELS, 19913, 200.00018816645024, 1999.9857293095915,
                   71263086.0446167, 599882349.6656907, 1e-12),
    "three_test_scans.mzML": (3, 2, [1, 2, 2], 27826, 346.521240234375, 1515.1590576171875,
                              18161617485.26798, 21912932730.042107, 1e-12),
    "tiny.pwiz.1.1.mzML": (4, 2, [1, 2, 1, 1], 15, 0.0, 14.0, 120.0, 350.0, 1e-12),
    "small.32bit_noindex.mzML": (48, 1, SMALL_LEVELS, 19913, 200.00018310546875, 1999.9857177734375,
                                 71263086.0446167, 599882349.6656907, 1e-12),
    # pymzml cannot decode numpress with zlib: held against small.mzML within numpress' tolerance.
    "small.numpress_zlib.mzML": (48, 1, SMALL_LEVELS, 19913, 200.00018816645024, 1999.9857293095915,
                                 71263086.0446167, 599882349.6656907, 1e-4),
}
REFUSED = {"1min.mzML": "Only mzML 1.1.0 or higher is supported! This file has version '0.99.1'."}


def intensity_sum(spectrum):
    return float(spectrum.intensity.astype(np.float64).sum())


def test_every_real_file_has_figures(mzml_dir):
    on_disc = {p.name for p in mzml_dir.glob("*.mzML")}
    assert on_disc == set(FIGURES) | set(REFUSED)


@pytest.mark.parametrize("name", sorted(FIGURES))
def test_read_matches_independent_readers(mzml_dir, name):
    spectra, chromatograms, levels, first_peaks, first_mz, last_mz, first_sum, total, tol = FIGURES[name]
    run = varnel.read(mzml_dir / name)
    assert len(run) == spectra
    assert run.chromatogram_count == chromatograms == len(run.chromatograms)
    assert [s.ms_level for s in run] == levels
    first = run[0]
    assert len(first) == first_peaks
    assert first.mz.dtype == np.float64 and first.intensity.dtype == np.float32
    exact = tol < 1e-9
    assert (first.mz[0], first.mz[-1]) == ((first_mz, last_mz) if exact else pytest.approx((first_mz, last_mz), abs=1e-6))
    assert intensity_sum(first) == pytest.approx(first_sum, rel=max(tol, 1e-12))
    assert sum(intensity_sum(s) for s in run) == pytest.approx(total, rel=tol)


@pytest.mark.parametrize("name", sorted(FIGURES))
def test_stream_and_on_disc_give_what_read_gives(mzml_dir, name):
    run = varnel.read(mzml_dir / name)
    streamed = list(varnel.stream(mzml_dir / name, chromatograms=True))
    assert [type(x) for x in streamed] == [varnel.Spectrum] * len(run) + [varnel.Chromatogram] * run.chromatogram_count
    disc = varnel.OnDisc(str(mzml_dir / name))
    assert len(disc) == len(run)
    assert disc.chromatogram_count == run.chromatogram_count
    for i, expected in enumerate(run):
        for got in (streamed[i], disc[i]):
            assert (got.native_id, got.ms_level, got.rt) == (expected.native_id, expected.ms_level, expected.rt)
            np.testing.assert_array_equal(got.mz, expected.mz)
            np.testing.assert_array_equal(got.intensity, expected.intensity)
        assert [p.mz for p in streamed[i].precursors] == [p.mz for p in expected.precursors]
    for i, expected in enumerate(run.chromatograms):
        for got in (streamed[len(run) + i], disc.chromatogram(i)):
            assert got.native_id == expected.native_id
            np.testing.assert_array_equal(got.time, expected.time)
            np.testing.assert_array_equal(got.intensity, expected.intensity)


def test_chromatograms_and_extra_arrays(mzml_dir):
    # Decoded from the files' arrays with Python (zlib, numpy.frombuffer) and msconvert --64.
    tic = varnel.read(mzml_dir / "small.mzML").chromatograms[0]
    assert tic.native_id == "TIC" and tic.type == "total ion current chromatogram"
    assert len(tic) == 48
    # The file gives the times in minutes; in memory every time is in seconds.
    assert tic.time[0] == pytest.approx(0.004935 * 60, rel=1e-12) and tic.intensity[0] == 15245068.0
    levels = tic.arrays["ms level"]
    assert levels.dtype == np.int64 and levels.sum() == 82
    tiny = varnel.read(os.fsencode(mzml_dir / "tiny.pwiz.1.1.mzML")).chromatograms  # a bytes path too
    assert [(len(c), c.intensity.sum()) for c in tiny] == [(15, 120.0), (10, 55.0)]


def test_spectrum_metadata_of_a_real_file(mzml_dir):
    run = varnel.read(mzml_dir / "small.mzML")
    first = run[0]
    assert first.native_id == "controllerType=0 controllerNumber=1 scan=1"
    assert first.rt == pytest.approx(0.2961)
    assert first.type == "profile"
    assert first.meta["total ion current"] == 15245068.0
    assert first.meta["filter string"] == "FTMS + p ESI Full ms [200.00-2000.00]"
    assert first.precursors == []
    (precursor,) = run[2].precursors
    assert precursor.mz == pytest.approx(810.789, abs=1e-3)
    assert precursor.activation == ["CID"]
    assert precursor.isolation_window == (1.0, 1.0)


def test_filters_agree_with_numpy_on_the_full_read(mzml_dir):
    path = mzml_dir / "small.mzML"
    full = varnel.read(path)
    ms2 = varnel.read(path, ms_levels=[2])
    assert [s.native_id for s in ms2] == [s.native_id for s in full if s.ms_level == 2]
    assert len(varnel.read(path, ms_levels=1)) == SMALL_LEVELS.count(1)

    rts = [s.rt for s in full]
    window = (rts[5], rts[20])
    in_window = [s.native_id for s in full if window[0] <= s.rt < window[1]]  # [low, high)
    assert [s.native_id for s in varnel.read(path, rt=window)] == in_window
    assert [s.native_id for s in varnel.stream(path, rt=window)] == in_window

    by_mz = varnel.read(path, mz=(400.0, 500.0), ms_levels=[1])
    expected = [s for s in full if s.ms_level == 1]
    assert len(by_mz) == len(expected)
    for got, want in zip(by_mz, expected):
        keep = (want.mz >= 400.0) & (want.mz < 500.0)
        np.testing.assert_array_equal(got.mz, want.mz[keep])
        np.testing.assert_array_equal(got.intensity, want.intensity[keep])

    with pytest.raises(ValueError):
        varnel.read(path, rt=(10.0, 1.0))
    with pytest.raises(TypeError):
        varnel.read(path, mz="wide")


def test_on_disc_lookups(mzml_dir):
    for name in ("small.mzML", "small.32bit_noindex.mzML"):  # indexed, and an index rebuilt by a scan
        disc = varnel.OnDisc(mzml_dir / name)
        ids = disc.native_ids
        assert len(ids) == 48
        assert disc[-1].native_id == ids[-1]
        assert disc.by_id(ids[7]).native_id == ids[7]
        scan = disc.by_scan(12)
        assert scan.native_id == "controllerType=0 controllerNumber=1 scan=12"
        np.testing.assert_array_equal(scan.mz, disc[11].mz)
        with pytest.raises(KeyError):
            disc.by_id("scan=100000")
        with pytest.raises(KeyError):
            disc.by_scan(100000)
        with pytest.raises(IndexError):
            disc[48]
        with pytest.raises(IndexError):
            disc[-49]
        assert [s.native_id for s in disc] == ids


def test_on_disc_from_several_threads(mzml_dir):
    disc = varnel.OnDisc(mzml_dir / "small.mzML")
    expected = [float(disc[i].intensity.sum()) for i in range(len(disc))]
    order = list(range(len(disc))) * 4
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        got = list(pool.map(lambda i: float(disc[i].intensity.sum()), order))
    assert got == [expected[i] for i in order]


def test_stream_stops_early_and_can_be_closed(mzml_dir):
    path = mzml_dir / "small.mzML"
    with varnel.stream(path, queue=2) as s:
        first = next(s)
        assert first.native_id.endswith("scan=1")
    with pytest.raises(StopIteration):
        next(s)
    s.close()  # again: nothing more
    # Abandoned halfway: collecting it stops the reader.
    for _ in range(20):
        it = varnel.stream(path, queue=1)
        next(it)
        del it
    for spectrum in varnel.stream(path):
        break
    assert spectrum.native_id.endswith("scan=1")


# A loop slower than the reader fills the queue: its bound is what keeps memory flat then.
@pytest.mark.parametrize("work", ["", "time.sleep(0.0003)"], ids=["quick loop", "slow loop"])
def test_stream_memory_stays_flat(tmp_path, work):
    """Peak memory of a fresh interpreter streaming a generated run, then one eight times larger."""
    gen = pathlib.Path(__file__).resolve().parents[2] / "bench" / "gen_mzml.py"
    small, large = tmp_path / "small.mzML", tmp_path / "large.mzML"
    for out, cycles in ((small, 40), (large, 320)):
        subprocess.run([sys.executable, str(gen), str(out), "--cycles", str(cycles)], check=True,
                       stdout=subprocess.DEVNULL)
    # 320 cycles of 3000 MS1 + 10 x 300 MS2 peaks: about 31 MB held as peaks.
    held_mb = 320 * (3000 + 10 * 300) * 16 / 2**20
    script = (
        "import resource, sys, time, varnel\n"
        "peak = lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024\n"
        "for path in sys.argv[1:]:\n"
        "    total = 0.0\n"
        "    for s in varnel.stream(path):\n"
        "        total += float(s.intensity.sum())\n"
        f"        {work}\n"
        "    print(peak(), total)\n"
    )
    r = subprocess.run([sys.executable, "-c", script, str(small), str(large)], check=True,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                       env=dict(os.environ, PYTHONPATH=str(pathlib.Path(varnel.__file__).parents[1])))
    (small_peak, small_total), (large_peak, large_total) = [map(float, line.split()) for line in r.stdout.split("\n")[:2]]
    assert large_total > 7 * small_total
    assert large_peak - small_peak < held_mb / 3, (small_peak, large_peak)

