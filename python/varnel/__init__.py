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
    "Writer", "read", "set_threads", "stream", "write",
]
