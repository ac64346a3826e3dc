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


# Precursor values as the files' cvParams give them (the spectra with precursors, then a
# chromatogram's): a value a file does not give is None.
PRECURSORS = {
    "tiny.pwiz.1.1.mzML": [
        dict(mz=445.34, isolation_window_target=445.3, isolation_window_offsets=(0.5, 0.5),
             isolation_window=(445.3 - 0.5, 445.3 + 0.5), charge=2, intensity=120053.0, collision_energy=35.0,
             activation=["CID"], activation_energy=None, drift_time=None)],
    "three_test_scans.mzML": [
        dict(mz=562.739745982435, isolation_window_target=562.73974609375,
             isolation_window=(562.73974609375 - 0.699999988079, 562.73974609375 + 0.699999988079),
             charge=2, intensity=506701696.0, collision_energy=27.0, activation=["HCID"], activation_energy=None),
        dict(mz=617.264933277471, isolation_window_target=617.264953613281, charge=2, intensity=3400959.25)],
    # No selected ion m/z: the target stands for it; no charge state.
    "small.mzML": [dict(mz=810.789428710938, isolation_window_target=810.789428710938,
                        isolation_window=(809.789428710938, 811.789428710938), charge=None, collision_energy=35.0,
                        activation_energy=None, drift_time=None)],
}


@pytest.mark.parametrize("name", sorted(PRECURSORS))
def test_precursor_values_of_real_files(mzml_dir, name):
    run = varnel.read(mzml_dir / name)
    precursors = [p for s in run for p in s.precursors]
    disc = varnel.OnDisc(mzml_dir / name)
    assert [p for s in disc for p in s.precursors] == precursors
    assert [p for s in varnel.stream(mzml_dir / name) for p in s.precursors] == precursors
    for got, want in zip(precursors, PRECURSORS[name]):
        assert {k: getattr(got, k) for k in want} == want


def test_chromatogram_precursors_of_a_real_file(mzml_dir):
    tic, sic = varnel.read(mzml_dir / "tiny.pwiz.1.1.mzML").chromatograms
    # An SRM transition named by its isolation window's target alone.
    assert (sic.precursor.mz, sic.precursor.isolation_window_target, sic.precursor.charge, sic.product_mz) == \
        (456.7, 456.7, None, 678.9)
    assert (tic.precursor.mz, tic.precursor.isolation_window, tic.precursor.collision_energy) == (None, None, None)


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
    # Look-ups and the first read of every spectrum's metadata beside reads of peaks, on a new object.
    disc = varnel.OnDisc(mzml_dir / "small.32bit_noindex.mzML")
    ids = [f"controllerType=0 controllerNumber=1 scan={i + 1}" for i in range(48)]
    tasks = [lambda i=i: disc.by_scan(i + 1).native_id if i % 3 else disc.native_ids[i] if i % 2 else disc.by_id(ids[i]).native_id
             for i in range(48)] * 2
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert list(pool.map(lambda task: task(), tasks)) == ids * 2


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



def test_a_name_that_is_not_utf8_opens(mzml_dir, tmp_path):
    raw = os.fsencode(tmp_path) + b"/\xe9t\xe9.mzML"  # Latin-1 bytes, as an older system names files
    with open(raw, "wb") as f:
        f.write((mzml_dir / "tiny.pwiz.1.1.mzML").read_bytes())
    as_str = os.fsdecode(raw)  # what os.listdir gives for it: surrogate escapes
    for path in (raw, as_str, pathlib.Path(as_str)):
        assert len(varnel.read(path)) == 4
        assert len(list(varnel.stream(path))) == 4
    out = os.fsencode(tmp_path) + b"/copy\xff.mzML"
    varnel.write(out, varnel.read(raw))
    with varnel.Writer(out + b".2") as w:
        w.write(varnel.read(raw)[0])
    assert sorted(os.listdir(os.fsencode(tmp_path))) == [b"copy\xff.mzML", b"copy\xff.mzML.2", b"\xe9t\xe9.mzML"]
    os.rename(out, tmp_path / "copy.mzML")
    assert len(varnel.read(tmp_path / "copy.mzML")) == 4
    with pytest.raises(varnel.FileNotFound) as e:  # the message keeps the name as Python spells it
        varnel.read(raw + b".gone")
    assert os.fsdecode(raw + b".gone") in str(e.value) and os.fsdecode(raw + b".gone") in e.value.where


@pytest.mark.parametrize("name", ["tiny.pwiz.1.1.mzML", "small.32bit_noindex.mzML", "small.mzML.gz"])
def test_a_name_that_is_not_utf8_opens_on_disc_too(mzml_dir, tmp_path, name):
    import gzip
    source = mzml_dir / name.removesuffix(".gz")
    data = source.read_bytes()
    raw = os.fsencode(tmp_path) + b"/\xe9t\xe9" + (b".mzML.gz" if name.endswith(".gz") else b".mzML")
    with open(raw, "wb") as f:
        f.write(gzip.compress(data) if name.endswith(".gz") else data)
    ids = [s.native_id for s in varnel.read(source)]
    for path in (raw, os.fsdecode(raw)):
        assert [s.native_id for s in varnel.read(path)] == ids
        assert [s.native_id for s in varnel.stream(path)] == ids
        disc = varnel.OnDisc(path)
        assert disc.native_ids == ids and disc[-1].native_id == ids[-1]


def reversed_first_arrays(mzml_dir, tmp_path):
    """tiny.pwiz.1.1.mzML with the m/z of its first spectrum and the times of its first
    chromatogram in falling order (64-bit, uncompressed: the texts keep their length and the index
    its offsets)."""
    import base64
    import re
    text = (mzml_dir / "tiny.pwiz.1.1.mzML").read_text(encoding="utf-8")
    for element in ('<spectrum index="0"', '<chromatogram index="0"'):
        m = re.compile(r"<binary>([^<]*)</binary>").search(text, text.index(element))
        values = np.frombuffer(base64.b64decode(m.group(1)), dtype="<f8")[::-1]
        text = text[:m.start(1)] + base64.b64encode(values.tobytes()).decode() + text[m.end(1):]
    out = tmp_path / "unsorted.mzML"
    out.write_text(text, encoding="utf-8")
    return out


def test_sorting_can_be_turned_off(mzml_dir, tmp_path):
    path = reversed_first_arrays(mzml_dir, tmp_path)
    falling, rising = np.arange(14.0, -1.0, -1.0), np.arange(15.0)
    intensities = np.arange(15.0, 0.0, -1.0)  # as the file gives them, beside the falling values
    for sort, positions, order in ((True, rising, slice(None, None, -1)), (False, falling, slice(None))):
        run = varnel.read(path, sort=sort)
        disc = varnel.OnDisc(path, sort=sort)
        streamed = list(varnel.stream(path, chromatograms=True, sort=sort))
        for spectrum in (run[0], disc[0], streamed[0]):
            np.testing.assert_array_equal(spectrum.mz, positions)
            np.testing.assert_array_equal(spectrum.intensity, intensities[order])
        for chromatogram in (run.chromatograms[0], disc.chromatogram(0), streamed[4]):
            np.testing.assert_array_equal(chromatogram.time, positions)
            np.testing.assert_array_equal(chromatogram.intensity, intensities[order])


def file_terms(path, accession):
    """The values of a spectrum-level term in file order, read off the text."""
    import re
    text = path.read_text(encoding="latin-1")
    return [float(v) for v in re.findall(rf'accession="{accession}" name="[^"]*" value="([^"]*)"', text)]


def test_spectrum_values_python_knows(mzml_dir):
    path = mzml_dir / "small.mzML"
    run = varnel.read(path)
    assert [s.scan_number for s in run] == list(range(1, 49))
    assert {s.polarity for s in run} == {"positive"}
    assert [s.centroided for s in run] == [s.type == "centroid" for s in run]
    assert [s.tic for s in run] == file_terms(path, "MS:1000285")
    assert [s.base_peak for s in run] == list(zip(file_terms(path, "MS:1000504"), file_terms(path, "MS:1000505")))
    assert all(s.rt > 0 for s in run)
    assert run.chromatograms[0].product_mz is None  # a TIC has no product

    # Without the file's terms: unknown is None, the figures come from the peaks.
    s = varnel.Spectrum([100.0, 200.0, 300.0], [5.0, 9.0, 1.0], native_id="index=7")
    assert (s.rt, s.scan_number, s.polarity, s.centroided, s.ion_mobility, s.tic, s.base_peak) == \
        (None, None, None, None, None, 15.0, (200.0, 9.0))
    assert varnel.Spectrum().base_peak is None
    s.rt, s.polarity, s.type = 12.5, "negative", "centroid"
    assert (s.rt, s.polarity, s.centroided) == (12.5, "negative", True)
    s.rt = s.polarity = None
    assert (s.rt, s.polarity) == (None, None)
    c = varnel.Chromatogram(product_mz=785.4212)
    assert c.product_mz == 785.4212 and varnel.Chromatogram().product_mz is None


def with_ion_mobility(mzml_dir, tmp_path):
    """small.32bit_noindex.mzML with ion mobility terms in the scans of its first two spectra."""
    text = (mzml_dir / "small.32bit_noindex.mzML").read_text(encoding="latin-1")
    start = '<cvParam cvRef="MS" accession="MS:1000016" name="scan start time"'
    terms = ['<cvParam cvRef="MS" accession="MS:1002815" name="inverse reduced ion mobility" value="0.875" '
             'unitCvRef="MS" unitAccession="MS:1002814" unitName="volt-second per square centimeter"/>',
             '<cvParam cvRef="MS" accession="MS:1002476" name="ion mobility drift time" value="12.5" '
             'unitCvRef="UO" unitAccession="UO:0000028" unitName="millisecond"/>']
    parts = text.split(start)
    out = tmp_path / "mobility.mzML"
    out.write_text(parts[0] + terms[0] + start + parts[1] + terms[1] + start + start.join(parts[2:]), encoding="latin-1")
    return out


def test_scan_ion_mobility(mzml_dir, tmp_path):
    path = with_ion_mobility(mzml_dir, tmp_path)
    expected = [(0.875, "inverse reduced ion mobility"), (12.5, "ion mobility drift time"), (None, None)]
    for how, spectra in (("read", varnel.read(path)[:3]), ("stream", list(varnel.stream(path))[:3]),
                         ("on disc", varnel.OnDisc(path)[:3])):
        assert [(s.ion_mobility, s.ion_mobility_type) for s in spectra] == expected, how


def test_slices_and_negative_indexes(mzml_dir):
    run = varnel.read(mzml_dir / "small.mzML")
    disc = varnel.OnDisc(mzml_dir / "small.mzML")
    ids = [s.native_id for s in run]
    for key in (slice(10, 20), slice(0, 5), slice(-3, None), slice(None, None, 7), slice(40, 100), slice(5, 2),
                slice(None, None, -9), -1, -48):
        want = ids[key]
        for seq in (run, disc):
            got = seq[key]
            assert ([s.native_id for s in got] if isinstance(key, slice) else got.native_id) == want, (seq, key)
    np.testing.assert_array_equal(disc[10:12][1].mz, run[11].mz)
    for seq in (run, disc):
        with pytest.raises(ValueError):
            seq[::0]
        with pytest.raises(IndexError):
            seq[48]


def test_open_ranges_and_a_single_level(mzml_dir):
    path = mzml_dir / "small.mzML"
    full = varnel.read(path)
    rts = sorted(s.rt for s in full)
    cut = rts[20]
    assert [s.rt for s in varnel.read(path, rt=(cut, None))] == [s.rt for s in full if s.rt >= cut]
    assert [s.rt for s in varnel.stream(path, rt=(None, cut))] == [s.rt for s in full if s.rt < cut]
    low = varnel.read(path, mz=(None, 500.0))
    for got, want in zip(low, full):
        np.testing.assert_array_equal(got.mz, want.mz[want.mz < 500.0])
    assert [s.native_id for s in varnel.read(path, ms_levels=2)] == \
        [s.native_id for s in varnel.read(path, ms_levels=[2])] == [s.native_id for s in full if s.ms_level == 2]
