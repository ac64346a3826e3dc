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
    act = {"read": varnel.read, "stream": lambda p: list(varnel.stream(p)), "on disc": lambda p: varnel.OnDisc(p)[0]}[how]
    with pytest.raises(varnel.ParseError) as e:
        act(path)
    assert "external binary data (imzML)" in str(e.value)
    assert str(path) in str(e.value)
