"""varnel.table: the run table as one structured array, the same figures as reading the run."""
import math

import numpy as np
import pytest

import varnel

REAL_FILES = ["tiny.pwiz.1.1.mzML", "small.mzML", "three_test_scans.mzML", "small.numpress_zlib.mzML"]


@pytest.mark.parametrize("name", REAL_FILES)
def test_rows_are_what_reading_the_run_gives(mzml_dir, name):
    rows = varnel.table(mzml_dir / name)
    run = varnel.read(mzml_dir / name)
    assert rows.dtype.names == ("native_id", "index", "ms_level", "rt", "precursor_mz", "charge", "tic",
                                "base_peak_mz", "base_peak_intensity", "peaks")
    assert len(rows) == len(run)
    for i, (row, spectrum) in enumerate(zip(rows, run)):
        assert row["index"] == i
        assert row["native_id"] == spectrum.native_id
        assert row["ms_level"] == spectrum.ms_level
        assert row["peaks"] == len(spectrum.mz)
        if spectrum.rt is None or spectrum.rt < 0:  # no scan start time in the file
            assert math.isnan(row["rt"])
        else:
            assert row["rt"] == spectrum.rt
        precursors = spectrum.precursors
        if precursors and precursors[0].mz is not None:
            assert row["precursor_mz"] == precursors[0].mz
            assert row["charge"] == (precursors[0].charge or 0)
        else:
            assert math.isnan(row["precursor_mz"]) and row["charge"] == 0
        # The file's own summary terms where it gives them (real files' terms need not match their
        # peaks), otherwise the peaks'.
        meta = spectrum.meta
        if "base peak intensity" in meta:
            assert row["base_peak_intensity"] == meta["base peak intensity"]
        elif len(spectrum.mz):
            assert row["base_peak_intensity"] == spectrum.intensity.max()
        if "total ion current" in meta:
            assert row["tic"] == meta["total ion current"]
        elif len(spectrum.mz):
            assert row["tic"] == pytest.approx(float(spectrum.intensity.astype(np.float64).sum()), rel=1e-6)


def test_columns_are_arrays_a_frame_can_take(mzml_dir):
    rows = varnel.table(mzml_dir / "small.mzML")
    assert rows["rt"].dtype == np.float64 and rows["ms_level"].dtype == np.int32
    ms2 = rows[rows["ms_level"] == 2]
    assert len(ms2) == 34 and not np.isnan(ms2["precursor_mz"]).any()
    assert np.isnan(rows[rows["ms_level"] == 1]["precursor_mz"]).all()


def test_unreadable_inputs_raise_the_library_errors(tmp_path):
    with pytest.raises(varnel.FileNotFound):
        varnel.table(tmp_path / "missing.mzML")
    cut = tmp_path / "cut.mzML"
    cut.write_bytes(b"<?xml version='1.0'?><mzML xmlns='http://psi.hupo.org/ms/mzml' version='1.1.0'><run id='r'>")
    with pytest.raises(varnel.ParseError):
        varnel.table(cut)
    with pytest.raises(ValueError):
        varnel.table("a\x00b.mzML")
