"""Varnel for Python: read, stream and write mzML with numpy arrays.

    import varnel
    run = varnel.read("run.mzML")                 # an Experiment in memory
    for spectrum in varnel.stream("run.mzML"):    # one spectrum at a time, bounded memory
        total = spectrum.intensity.sum()
    disc = varnel.OnDisc("run.mzML")              # random access, peaks read on demand
    varnel.write("out.mzML", run, zlib=True)

Errors of the library are raised as subclasses of varnel.Error; its warnings go to the warnings
module as varnel.VarnelWarning.
"""
from ._varnel import (  # noqa: F401
    AASequence,
    Chromatogram,
    ConversionError,
    EmpiricalFormula,
    Error,
    Experiment,
    FileNotFound,
    FileNotReadable,
    IllegalArgument,
    IndexOverflow,
    InvalidValue,
    OnDisc,
    OutOfMemory,
    ParseError,
    Precursor,
    Spectrum,
    Stream,
    UnableToCreateFile,
    VarnelWarning,
    Writer,
    __version__,
    read,
    set_threads,
    stream,
    write,
)

__all__ = [
    "AASequence", "Chromatogram", "ConversionError", "EmpiricalFormula", "Error", "Experiment",
    "FileNotFound", "FileNotReadable", "IllegalArgument", "IndexOverflow", "InvalidValue", "OnDisc",
    "OutOfMemory", "ParseError", "Precursor", "Spectrum", "Stream", "UnableToCreateFile", "VarnelWarning",
    "Writer", "read", "set_threads", "stream", "table", "write",
]

# The columns of table(), in order, with their numpy types.
_TABLE_DTYPE = [
    ("native_id", object), ("index", "u8"), ("ms_level", "i4"), ("rt", "f8"), ("precursor_mz", "f8"),
    ("charge", "i4"), ("tic", "f8"), ("base_peak_mz", "f8"), ("base_peak_intensity", "f8"), ("peaks", "u8"),
]


def table(path):
    """One row per spectrum of the run at `path`, streamed (one spectrum held at a time), as a numpy
    structured array: native_id, index, ms_level, rt (seconds), precursor_mz (the first precursor's
    selected ion), charge, tic, base_peak_mz, base_peak_intensity, peaks. What the file does not give
    is NaN in the float columns and 0 for the charge. pandas takes it as it is:
    ``pandas.DataFrame(varnel.table(path))``."""
    import numpy

    from ._varnel import _table_columns

    columns = _table_columns(path)
    rows = numpy.empty(len(columns["index"]), dtype=_TABLE_DTYPE)
    for name, _ in _TABLE_DTYPE:
        rows[name] = columns[name]
    return rows
