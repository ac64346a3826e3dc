"""read() and write() take mzXML and MGF too: the format read is told by the content, the one
written by the name, and the peaks come through."""
import gzip

import numpy as np
import pytest

import varnel


def same_peaks(got, want):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g.ms_level == w.ms_level
        assert g.rt == pytest.approx(w.rt, abs=1e-4)
        np.testing.assert_array_equal(g.mz, w.mz)
        np.testing.assert_array_equal(g.intensity, w.intensity)


@pytest.mark.parametrize("name,levels,mark", [("out.mzXML", (1, 2), b"<mzXML"), ("out.mzXML.gz", (1, 2), b"<mzXML"),
                                              ("out.mgf", (2,), b"BEGIN IONS"), ("out.mgf.gz", (2,), b"BEGIN IONS")])
def test_written_by_name_and_read_by_content(tmp_path, mzml_dir, name, levels, mark):
    original = varnel.read(mzml_dir / "small.mzML")
    varnel.write(tmp_path / name, original, zlib=True)
    text = (gzip.open if name.endswith(".gz") else open)(tmp_path / name, "rb").read(4096)
    assert mark in text
    same_peaks(list(varnel.read(tmp_path / name)), [s for s in original if s.ms_level in levels])


# The converter peer's mzXML of the run, read with filters, gives what the run's mzML gives.
@pytest.mark.parametrize("filters", [dict(ms_levels=2, rt=(5, 20)), dict(mz=(400, 800)), dict(mz=(None, 500), sort=False)])
def test_filters_choose_from_mzxml_as_from_mzml(mzml_dir, filters):
    mzxml = mzml_dir.parent / "mzxml" / "small.zlib.mzXML"
    same_peaks(list(varnel.read(mzxml, **filters)), list(varnel.read(mzml_dir / "small.mzML", **filters)))
