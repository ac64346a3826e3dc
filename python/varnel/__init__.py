"""Varnel for Python: read, stream and write mzML with numpy arrays.

    import varnel
    run = varnel.read("run.mzML")                 # an Experiment in memory
    for spectrum in varnel.stream("run.mzML"):    # one spectrum at a time, bounded memory
        total = spectrum.intensity.sum()
    disc = varnel.OnDisc("run.mzML")              # random access, peaks read on demand
    varnel.write("out.mzML", run, zlib=True)

Errors of the library are raised as subclasses of varnel.Error.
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
    Writer,
    __version__,
    read,
    stream,
    write,
)

__all__ = [
    "AASequence", "Chromatogram", "ConversionError", "EmpiricalFormula", "Error", "Experiment",
    "FileNotFound", "FileNotReadable", "IllegalArgument", "IndexOverflow", "InvalidValue", "OnDisc",
    "OutOfMemory", "ParseError", "Precursor", "Spectrum", "Stream", "UnableToCreateFile", "Writer",
    "read", "stream", "write",
]
