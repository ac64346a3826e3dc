"""Bad input raises the library's exception as the matching varnel class with the library's
message; and the chemistry: sequence and formula weights."""
import os

import pytest

import varnel


def cut_inside_the_spectra(mzml_dir, tmp_path):
    text = (mzml_dir / "small.mzML").read_bytes()
    at = text.index(b'<spectrum ', text.index(b'index="20"') - 200)
    out = tmp_path / "cut.mzML"
    out.write_bytes(text[:at + 5000])
    return out


BAD_INPUT = [  # (make the path, exception class, builtin it also is, text of the message)
    (lambda d, t: t / "missing.mzML", varnel.FileNotFound, FileNotFoundError, "could not be found"),
    (lambda d, t: t, varnel.FileNotReadable, OSError, "is not readable"),
    (lambda d, t: d.parent / "README.md", varnel.ParseError, ValueError, "README.md"),
    (lambda d, t: d / "1min.mzML", varnel.ParseError, ValueError,
     "Only mzML 1.1.0 or higher is supported! This file has version '0.99.1'."),
    # The on-disc open scans for the offsets first and finds the lists unfinished.
    (cut_inside_the_spectra, varnel.ParseError, ValueError,
     {"read": "ends inside", "stream": "ends inside", "on disc": "Cannot rebuild the index"}),
]


@pytest.mark.parametrize("make,cls,builtin,text", BAD_INPUT,
                         ids=["missing", "folder", "not mzML", "old version", "truncated"])
@pytest.mark.parametrize("how", ["read", "stream", "on disc"])
def test_bad_input_raises_the_library_error(mzml_dir, tmp_path, make, cls, builtin, text, how):
    path = make(mzml_dir, tmp_path)
    act = {"read": varnel.read, "stream": lambda p: list(varnel.stream(p)), "on disc": varnel.OnDisc}[how]
    with pytest.raises(cls) as e:
        act(path)
    assert isinstance(e.value, varnel.Error) and isinstance(e.value, builtin)
    assert (text[how] if isinstance(text, dict) else text) in str(e.value)
    assert "(in " in e.value.where  # where in the library it was raised


OPEN = {  # every call that takes a path
    "read": varnel.read, "stream": varnel.stream, "on disc": varnel.OnDisc, "writer": varnel.Writer,
    "write": lambda p: varnel.write(p, varnel.Experiment()),
}


@pytest.mark.parametrize("how", sorted(OPEN))
def test_a_path_with_a_nul_is_refused(mzml_dir, tmp_path, how):
    # Cut at the NUL, the name would open another file: open() refuses it, so do we.
    for path in (f"{mzml_dir / 'tiny.pwiz.1.1.mzML'}\0/etc/passwd", os.fsencode(tmp_path / "out.mzML") + b"\0x"):
        with pytest.raises(ValueError, match="embedded null byte"):
            OPEN[how](path)
    assert list(tmp_path.iterdir()) == []
    with pytest.raises(TypeError):
        OPEN[how](3.5)


def test_a_cut_stream_yields_what_came_before(mzml_dir, tmp_path):
    path = cut_inside_the_spectra(mzml_dir, tmp_path)
    got = []
    stream = varnel.stream(path)
    with pytest.raises(varnel.ParseError) as e:
        for s in stream:
            got.append(s.native_id)
    assert got == [f"controllerType=0 controllerNumber=1 scan={i}" for i in range(1, len(got) + 1)]
    assert len(got) >= 20
    assert f"after {len(got)} of 48 spectra" in str(e.value)
    assert list(stream) == []  # raised once; the stream has ended


def test_message_is_the_library_message(tmp_path):
    with pytest.raises(varnel.FileNotFound) as e:
        varnel.read(tmp_path / "missing.mzML")
    assert str(e.value) == f"the file '{tmp_path / 'missing.mzML'}' could not be found"
    assert e.value.where.startswith("FileNotFound: " + str(e.value))


def test_index_errors_are_index_errors(mzml_dir):
    run = varnel.read(mzml_dir / "tiny.pwiz.1.1.mzML")
    assert run[-1].native_id == run[3].native_id
    for bad in (4, -5):
        with pytest.raises(IndexError):
            run[bad]
    assert len(list(run)) == 4


def test_weights():
    peptide = varnel.AASequence("DFPIANGER")
    assert len(peptide) == 9 and str(peptide) == "DFPIANGER"
    # Residue masses (published monoisotopic values) plus water; charge adds protons.
    assert peptide.monoisotopic_weight() == pytest.approx(1017.48793, abs=2e-4)
    assert peptide.monoisotopic_weight(charge=2) == pytest.approx(1017.48793 + 2 * 1.007276, abs=2e-4)
    assert peptide.average_weight(charge=0) == pytest.approx(1018.09, abs=0.02)
    assert peptide.formula() == varnel.EmpiricalFormula("C44H67N13O15")
    glucose = varnel.EmpiricalFormula("C6H12O6")
    assert glucose.monoisotopic_weight == pytest.approx(180.063388, abs=1e-5)
    assert glucose.average_weight == pytest.approx(180.156, abs=0.01)
    assert (glucose - varnel.EmpiricalFormula("H2O")).count("O") == 5


@pytest.mark.parametrize("make", [lambda: varnel.AASequence("DFPIANGER1"), lambda: varnel.EmpiricalFormula("C6Xx2"),
                                  lambda: varnel.AASequence("PEP\0TIDE"), lambda: varnel.EmpiricalFormula("C6\0H12")])
def test_bad_chemistry_text_is_a_parse_error(make):
    with pytest.raises(varnel.ParseError):
        make()


@pytest.mark.parametrize("how", ["read", "stream", "on disc"])
def test_arrays_kept_in_another_file_are_refused(mzml_dir, how):
    # An imzML-style run: read as it stands it would give spectra without peaks.
    path = mzml_dir.parent.parent / "fixtures" / "external" / "imzml_like.mzML"
    act = {"read": varnel.read, "stream": lambda p: list(varnel.stream(p)), "on disc": lambda p: varnel.OnDisc(p)[0],
           "table": varnel.table}[how]
    with pytest.raises(varnel.ParseError) as e:
        act(path)
    assert "external binary data (imzML)" in str(e.value)
    assert str(path) in str(e.value)


SMALL = os.path.abspath(os.path.join(
    os.environ.get("VARNEL_TEST_DATA_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data")),
    "mzml", "small.mzML"))
WRONG_TYPES = [  # (call with one argument of the wrong type, the parameter named)
    (lambda: varnel.read(SMALL, ms_levels="2"), "ms_levels"),
    (lambda: varnel.read(SMALL, ms_levels=[1.5]), "ms_levels"),
    (lambda: varnel.read(SMALL, rt=600), "rt"),
    (lambda: varnel.read(SMALL, rt=("a", 900)), "rt[0]"),
    (lambda: varnel.stream(SMALL, mz=(100, "b")), "mz[1]"),
    (lambda: varnel.read(SMALL, sort="no"), "sort"),
    (lambda: varnel.stream(SMALL, queue="8"), "queue"),
    (lambda: varnel.stream(SMALL, chromatograms=None), "chromatograms"),
    (lambda: varnel.read(None), "path"),
    (lambda: varnel.OnDisc(SMALL)["3"], "index"),
    (lambda: varnel.OnDisc(SMALL).by_scan("3"), "scan"),
    (lambda: varnel.OnDisc(SMALL).by_id(3), "native_id"),
    (lambda: varnel.OnDisc(SMALL).chromatogram(0.5), "index"),
    (lambda: varnel.Experiment()[1.0], "index"),
    (lambda: varnel.Spectrum(["a"], [1.0]), "mz"),
    (lambda: varnel.Spectrum(ms_level="1"), "ms_level"),
    (lambda: varnel.Spectrum(rt="1.5"), "rt"),
    (lambda: varnel.Spectrum(native_id=3), "native_id"),
    (lambda: varnel.Spectrum(precursors=[1]), "precursors"),
    (lambda: setattr(varnel.Spectrum(), "rt", "1.5"), "rt"),
    (lambda: setattr(varnel.Spectrum(), "ms_level", 2.0), "ms_level"),
    (lambda: varnel.Spectrum().set_peaks([1.0], "x"), "intensity"),
    (lambda: varnel.Chromatogram(product_mz="x"), "product_mz"),
    (lambda: varnel.Precursor("500"), "mz"),
    (lambda: varnel.Precursor(charge=2.5), "charge"),
    (lambda: varnel.Precursor(500.0, isolation_window=500.0), "isolation_window"),
    (lambda: varnel.Precursor(activation="CID"), "activation"),
    (lambda: setattr(varnel.Precursor(), "mz", "500"), "mz"),
    (lambda: varnel.write("never.mzML", [varnel.Spectrum()]), "experiment"),
    (lambda: varnel.write("never.mzML", varnel.Experiment(), zlib="yes"), "zlib"),
    (lambda: varnel.write("never.mzML", varnel.Experiment(), mz_bits="32"), "mz_bits"),
    (lambda: varnel.Writer("never.mzML", expected_spectra="3"), "expected_spectra"),
    (lambda: varnel.Writer("never.mzML", numpress=1), "numpress"),
    (lambda: varnel.set_threads("2"), "n"),
    (lambda: varnel.Experiment([1]), "spectra"),
    (lambda: varnel.Experiment().append(varnel.Chromatogram()), "spectrum"),
    (lambda: setattr(varnel.Chromatogram(), "precursor", 500.0), "precursor"),
    (lambda: setattr(varnel.Spectrum(), "meta", [("a", 1)]), "meta"),
    (lambda: varnel.Spectrum().set_array(3, []), "name"),
    (lambda: varnel.EmpiricalFormula(18), "formula"),
    (lambda: varnel.AASequence("PEPTIDE").monoisotopic_weight(charge="2"), "charge"),
]


@pytest.mark.parametrize("call,name", WRONG_TYPES, ids=[f"{i}-{n}" for i, (_, n) in enumerate(WRONG_TYPES)])
def test_a_wrong_type_is_a_type_error_naming_the_parameter(call, name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError) as e:
        call()
    text = str(e.value)
    assert text.startswith(name + " must be "), text
    assert "Unable to cast" not in text and "incompatible" not in text and "C++" not in text
    assert not os.path.exists("never.mzML")


def damaged_term(tmp_path):
    """small.32bit_noindex.mzML with a term the vocabulary does not know in its first scan."""
    import pathlib
    text = (pathlib.Path(SMALL).parent / "small.32bit_noindex.mzML").read_text(encoding="latin-1")
    start = '<cvParam cvRef="MS" accession="MS:1000016" name="scan start time"'
    out = tmp_path / "unknown_term.mzML"
    out.write_text(text.replace(start, '<cvParam cvRef="MS" accession="MS:1009999" name="no such term" value="1"/>' + start, 1),
                   encoding="latin-1")
    return out


@pytest.mark.parametrize("how", ["read", "stream", "on disc", "table"])
def test_warnings_go_through_the_warnings_module(tmp_path, how):
    import warnings
    path = damaged_term(tmp_path)
    act = {"read": varnel.read, "stream": lambda p: list(varnel.stream(p)), "on disc": lambda p: varnel.OnDisc(p)[0],
           "table": varnel.table}[how]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        act(path)
    texts = [str(w.message) for w in caught if w.category is varnel.VarnelWarning]
    assert any("Unknown cvParam 'MS:1009999'" in t for t in texts), texts
    assert issubclass(varnel.VarnelWarning, UserWarning)
    # A filter that makes them errors raises them; one that ignores them keeps them out.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        warnings.filterwarnings("error", message=".*Unknown cvParam", category=varnel.VarnelWarning)
        with pytest.raises(varnel.VarnelWarning):
            act(path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("ignore", varnel.VarnelWarning)
        act(path)
    assert caught == []


def test_warnings_of_worker_threads_reach_python(tmp_path):
    """Files read on several threads at once, each reading on the library's worker threads: every
    warning arrives, none deadlocks."""
    import concurrent.futures
    import warnings
    path = damaged_term(tmp_path)
    varnel.set_threads(4)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                sizes = list(pool.map(lambda _: len(list(varnel.stream(path))), range(8)))
        assert sizes == [48] * 8
        assert sum("MS:1009999" in str(w.message) for w in caught) == 8
    finally:
        varnel.set_threads(0)


def test_chemistry_operators_with_other_types_are_python_s():
    water = varnel.EmpiricalFormula("H2O")
    assert (water == "H2O") is False and water != varnel.AASequence("G")
    with pytest.raises(TypeError, match="unsupported operand"):
        water + "H2O"


def test_set_threads():
    for n in (1, 3, 0):
        varnel.set_threads(n)
        assert len(varnel.read(SMALL)) == 48
    with pytest.raises(ValueError):
        varnel.set_threads(-1)
