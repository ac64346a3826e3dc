"""Writing with write() and Writer: the files must pass the PSI schema, be read by msconvert and
come back through the C++ reader with what was written."""
import numpy as np
import pytest

import varnel

VARIANTS = [  # write() keywords, exact peaks on reading back
    (dict(), True),
    (dict(zlib=True), True),
    (dict(index=False), True),
    (dict(numpress="all", zlib=True), False),
    (dict(numpress={"mz": "linear", "intensity": "pic"}), False),
]


@pytest.mark.parametrize("options,exact", VARIANTS, ids=[str(v[0]) for v in VARIANTS])
def test_write_is_accepted_by_others(tmp_path, mzml_dir, xmllint, msconvert, options, exact):
    original = varnel.read(mzml_dir / "small.mzML")
    out = tmp_path / "out.mzML"
    varnel.write(out, original, **options)
    xmllint(out, indexed=options.get("index", True))
    assert msconvert(out) == (48, 1)
    back = varnel.read(out)
    assert [s.native_id for s in back] == [s.native_id for s in original]
    for got, want in zip(back, original):
        assert got.ms_level == want.ms_level
        assert got.rt == pytest.approx(want.rt, rel=1e-14)  # written with 15 significant digits
        if exact:
            np.testing.assert_array_equal(got.mz, want.mz)
            np.testing.assert_array_equal(got.intensity, want.intensity)
        else:
            np.testing.assert_allclose(got.mz, want.mz, rtol=1e-5)
            np.testing.assert_allclose(got.intensity, want.intensity, rtol=5e-3, atol=1.0)
    if options.get("index", True):
        disc = varnel.OnDisc(out)  # the written offset index serves random access
        np.testing.assert_array_equal(disc.by_scan(30).mz, back[29].mz)


def built_spectra():
    rng = np.random.default_rng(3)
    ms1 = varnel.Spectrum(np.sort(rng.uniform(300, 1500, 500)), rng.uniform(0, 1e6, 500).astype(np.float32),
                          ms_level=1, rt=12.5, native_id="scan=1", meta={"filter string": "built by a test"})
    ms1.type = "centroid"
    # A window whose target is not the selected ion, as in DIA runs.
    precursor = varnel.Precursor(651.5, charge=2, intensity=1234.5, isolation_window_target=651.25,
                                 isolation_window=(650.5, 652.5), activation=["HCID"], activation_energy=30.0,
                                 collision_energy=28.5)
    ms2 = varnel.Spectrum([100.5, 200.25, 300.125], [10.0, 20.0, 30.0], ms_level=2, rt=13.0, native_id="scan=2",
                          precursors=[precursor], arrays={"charge array": np.array([1, 2, 1])})
    ms2.type = "centroid"
    tic = varnel.Chromatogram([12.5, 13.0], [5e5, 60.0], native_id="TIC", type="total ion current chromatogram")
    return [ms1, ms2], tic


def check_built(run):
    (ms1, ms2), tic = built_spectra()
    assert len(run) == 2 and run.chromatogram_count == 1
    for got, want in zip(run, (ms1, ms2)):
        assert (got.native_id, got.ms_level, got.rt, got.type) == (want.native_id, want.ms_level, want.rt, want.type)
        np.testing.assert_array_equal(got.mz, want.mz)
        np.testing.assert_array_equal(got.intensity, want.intensity)
    assert run[0].meta["filter string"] == "built by a test"
    (p,) = run[1].precursors
    assert (p.mz, p.charge, p.intensity, p.activation, p.activation_energy, p.collision_energy) == \
        (651.5, 2, 1234.5, ["HCID"], 30.0, 28.5)
    assert (p.isolation_window_target, p.isolation_window, p.isolation_window_offsets) == \
        (651.25, (650.5, 652.5), (0.75, 1.25))
    np.testing.assert_array_equal(run[1].arrays["charge array"], [1, 2, 1])
    c = run.chromatograms[0]
    assert c.type == tic.type
    np.testing.assert_array_equal(c.time, tic.time)
    np.testing.assert_array_equal(c.intensity, tic.intensity)


def test_streaming_writer_with_spectra_from_numpy(tmp_path, xmllint, msconvert):
    (ms1, ms2), tic = built_spectra()
    out = tmp_path / "built.mzML"
    with varnel.Writer(out, zlib=True, expected_spectra=2, expected_chromatograms=1) as w:
        w.write(ms1)
        w.write(ms2)
        w.write(tic)
        with pytest.raises(varnel.IllegalArgument):
            w.write(ms1)  # spectra come before chromatograms
        assert (w.spectra_written, w.chromatograms_written) == (2, 1)
    with pytest.raises(varnel.IllegalArgument):
        w.write(ms1)  # closed
    xmllint(out, indexed=True)
    check_built(varnel.read(out))
    # The msconvert build here stalls on integer arrays: it gets the spectra without one.
    ms2.remove_array("charge array")
    plain = tmp_path / "plain.mzML"
    with varnel.Writer(plain) as w:
        for item in (ms1, ms2, tic):
            w.write(item)
    assert msconvert(plain) == (2, 1)

    out2 = tmp_path / "built_by_write.mzML"
    spectra, tic = built_spectra()
    varnel.write(out2, varnel.Experiment(spectra, [tic]))
    xmllint(out2, indexed=True)
    check_built(varnel.read(out2))


def test_stream_into_writer_keeps_the_run_settings(tmp_path, mzml_dir, xmllint, msconvert):
    path = mzml_dir / "small.mzML"
    settings = varnel.read(path, ms_levels=[99])  # the run's settings, no spectra
    out = tmp_path / "ms2.mzML"
    ms2 = 0
    with varnel.Writer(out, settings=settings) as w:
        for s in varnel.stream(path, ms_levels=[2], chromatograms=True):
            w.write(s)
            ms2 += isinstance(s, varnel.Spectrum)
    assert ms2 == 34
    xmllint(out, indexed=True)
    assert msconvert(out)[0] == 34
    assert 'value="SN06061F"' in out.read_text(encoding="latin-1")  # the instrument's serial number
    assert [s.native_id for s in varnel.read(out)] == [s.native_id for s in varnel.read(path, ms_levels=[2])]


def test_spectrum_built_from_python_values():
    s = varnel.Spectrum(np.arange(5, dtype=np.float32), [1, 2, 3, 4, 5])
    assert s.mz.dtype == np.float64 and s.intensity.dtype == np.float32 and len(s) == 5
    mz = s.mz
    mz[0] = 99.0  # a copy: the spectrum is unchanged
    assert s.mz[0] == 0.0
    s.set_peaks([1.0, 2.0], [3.0, 4.0])
    assert list(s.mz) == [1.0, 2.0]
    for bad in (([1.0, 2.0], [1.0]), (np.zeros((2, 2)), np.zeros((2, 2)))):
        with pytest.raises(ValueError):
            s.set_peaks(*bad)
    with pytest.raises(ValueError):
        varnel.Spectrum([1.0])  # m/z without intensities

    s.meta = {"i": 3, "f": 2.5, "s": "text", "ints": [1, 2], "floats": [0.5, 1], "strs": ["a", "b"], "none": None}
    assert s.meta == {"i": 3, "f": 2.5, "s": "text", "ints": [1, 2], "floats": [0.5, 1.0], "strs": ["a", "b"],
                      "none": None}
    s.meta = {"np int": np.int64(7), "np float": np.float32(0.5), "np ints": np.arange(3), "flag": True}
    assert s.meta == {"np int": 7, "np float": 0.5, "np ints": [0, 1, 2], "flag": 1}
    for bad in (object(), b"bytes", [1, "mixed"], [2**40]):
        with pytest.raises((TypeError, ValueError)):
            s.meta = {"fine": 1, "bad": bad}
        assert "fine" not in s.meta and s.meta["np int"] == 7  # a failed assignment changes nothing

    s.set_array("labels", ["x", "y"])
    s.set_array("weights", np.array([0.5, 0.25]))
    assert s.arrays["labels"] == ["x", "y"] and s.arrays["weights"].dtype == np.float32
    with pytest.raises(ValueError):
        s.set_array("short", [1])
    s.set_array("wide", np.array([1, 2**40]))
    assert s.arrays["wide"].dtype == np.int64 and s.arrays["wide"][1] == 2**40
    with pytest.raises(ValueError):
        s.set_array("too wide", np.array([1, 2**64 - 1], dtype=np.uint64))
    assert s.remove_array("labels") and not s.remove_array("labels")

    with pytest.raises(ValueError):
        s.type = "smooth"
    with pytest.raises(ValueError):
        varnel.Precursor(500.0, activation=["SHAKE"])


def test_precursor_values_not_given_are_none():
    p = varnel.Precursor()
    unknown = ("mz", "charge", "intensity", "isolation_window_target", "isolation_window", "isolation_window_offsets",
               "activation_energy", "collision_energy", "drift_time")
    assert {name: getattr(p, name) for name in unknown} == dict.fromkeys(unknown)
    with pytest.raises(ValueError):
        p.isolation_window = (499.0, 501.0)  # no centre to hold offsets around
    p.mz = 500.0
    p.isolation_window = (499.0, 501.5)
    assert (p.isolation_window_offsets, p.isolation_window_target) == ((1.0, 1.5), None)
    p.isolation_window_target = 500.5  # the window keeps its offsets around the target
    assert p.isolation_window == (499.5, 502.0)
    with pytest.raises(ValueError):
        p.isolation_window = (1.0, 1.5)  # offsets are not a window
    with pytest.raises(ValueError):
        varnel.Precursor(500.0, isolation_window=(499.0, 501.0), isolation_window_offsets=(1.0, 1.0))
    p.charge, p.intensity, p.drift_time, p.collision_energy = 3, 10.0, 2.5, 35.0
    assert (p.charge, p.intensity, p.drift_time, p.collision_energy, p.meta) == (3, 10.0, 2.5, 35.0, {"collision energy": 35.0})
    p.charge = p.intensity = p.drift_time = p.collision_energy = None
    assert (p.charge, p.intensity, p.drift_time, p.collision_energy, p.meta) == (None, None, None, None, {})


def test_write_failures_raise_and_leave_nothing(tmp_path):
    run = varnel.Experiment([varnel.Spectrum([1.0], [2.0], native_id="scan=1")])
    missing_dir = tmp_path / "no" / "such" / "dir" / "out.mzML"
    with pytest.raises(varnel.UnableToCreateFile) as e:
        varnel.write(missing_dir, run)
    assert isinstance(e.value, OSError) and str(missing_dir) in str(e.value)
    with pytest.raises(varnel.UnableToCreateFile):
        varnel.Writer(missing_dir)
    assert not missing_dir.parent.exists()
    with pytest.raises(ValueError):
        varnel.write(tmp_path / "x.mzML", run, numpress="zip")


def test_writer_discards_its_output_when_the_block_raises(tmp_path, mzml_dir):
    kept = tmp_path / "run.mzML"
    kept.write_bytes(b"the previous run")
    fresh = tmp_path / "fresh.mzML"
    for out in (kept, fresh):
        with pytest.raises(KeyError, match="analysis failed"):  # the exception goes on
            with varnel.Writer(out, expected_spectra=48) as w:
                for s in varnel.stream(mzml_dir / "small.mzML"):
                    w.write(s)
                    if w.spectra_written == 10:
                        raise KeyError("analysis failed")
    assert kept.read_bytes() == b"the previous run"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["run.mzML"]  # nothing published, no temporary left
    w = varnel.Writer(fresh)
    w.write(varnel.Spectrum([1.0], [2.0], native_id="scan=1"))
    w.discard()
    w.close()  # nothing more to do
    assert not fresh.exists()


def test_writer_without_expected_counts_writes_the_true_ones(tmp_path, mzml_dir, msconvert):
    import re
    out = tmp_path / "out.mzML"
    run = varnel.read(mzml_dir / "small.mzML")
    with varnel.Writer(out) as w:
        for s in run[:5]:
            w.write(s)
        w.write(run.chromatograms[0])
    text = out.read_text(encoding="latin-1")
    assert re.search(r'<spectrumList count="(\d+)"', text).group(1) == "5"
    assert re.search(r'<chromatogramList count="(\d+)"', text).group(1) == "1"
    assert msconvert(out) == (5, 1)


FLOAT32, FLOAT64 = "MS:1000521", "MS:1000523"


@pytest.mark.parametrize("bits,mz_kind,intensity_kind", [
    (dict(), FLOAT64, FLOAT32),
    (dict(mz_bits=32), FLOAT32, FLOAT32),
    (dict(intensity_bits=64), FLOAT64, FLOAT64),
    (dict(mz_bits=32, zlib=True), FLOAT32, FLOAT32),
])
def test_write_precision(tmp_path, xmllint, bits, mz_kind, intensity_kind):
    import re
    mz = np.array([100.123456789012, 200.5, 1234.987654321])
    spectrum = varnel.Spectrum(mz, [1.5, 2.5, 3.5], native_id="scan=1")
    for how in ("write", "Writer"):
        out = tmp_path / f"{how}.mzML"
        if how == "write":
            varnel.write(out, varnel.Experiment([spectrum]), **bits)
        else:
            with varnel.Writer(out, **bits) as w:
                w.write(spectrum)
        xmllint(out, indexed=True)
        arrays = re.findall(r"<binaryDataArray .*?</binaryDataArray>", out.read_text(), re.S)
        kinds = {("mz" if "MS:1000514" in a else "intensity"): (FLOAT32 if FLOAT32 in a else FLOAT64) for a in arrays}
        assert kinds == {"mz": mz_kind, "intensity": intensity_kind}, how
        back = varnel.read(out)[0].mz
        np.testing.assert_array_equal(back, mz.astype(np.float32) if mz_kind == FLOAT32 else mz)
    for bad, text in ((dict(mz_bits=16), "mz_bits must be 32 or 64"), (dict(mz_bits=32, intensity_bits=64), "needs mz_bits=64")):
        with pytest.raises(ValueError, match=text):
            varnel.write(tmp_path / "x.mzML", varnel.Experiment([spectrum]), **bad)


def test_ctrl_c_inside_a_writer_leaves_nothing_behind(tmp_path):
    """Ctrl-C reaches a Python program as KeyboardInterrupt, which leaves the with block as any
    exception does: the partial document is discarded, temporary file and all."""
    import os
    import signal
    import subprocess
    import sys
    script = tmp_path / "writes.py"
    script.write_text(
        "import sys, numpy, varnel\n"
        "with varnel.Writer(sys.argv[1]) as w:\n"
        "    i = 0\n"
        "    while True:\n"
        "        w.write(varnel.Spectrum(numpy.arange(1000.0), numpy.ones(1000), native_id=f'scan={i}'))\n"
        "        i += 1\n"
        "        if i == 50:\n"
        "            print('writing', flush=True)\n")
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen([sys.executable, str(script), str(out_dir / "run.mzML")], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env)
    assert child.stdout.readline() == b"writing\n"
    assert any(out_dir.iterdir())  # the temporary output is there
    child.send_signal(signal.SIGINT)
    _, err = child.communicate(timeout=60)
    assert child.returncode in (-signal.SIGINT, 130), err
    assert b"KeyboardInterrupt" in err
    assert list(out_dir.iterdir()) == []
