#!/usr/bin/python3
"""pymzml reading every spectrum of a run with its arrays: the counterpart of a full
MzMLFile::load for bench/paired.py. Prints the number of spectra and the sum of their arrays.

Usage: pymzml_load.py FILE.mzML    (run with /usr/bin/python3, where Debian's pymzml is)
"""
import sys

import numpy as np
import pymzml

n, total = 0, 0.0
for spectrum in pymzml.run.Reader(sys.argv[1]):
    if spectrum.ms_level is None:  # chromatograms come through the same iterator
        continue
    n += 1
    total += float(np.asarray(spectrum.mz, dtype=np.float64).sum())
    total += float(np.asarray(spectrum.i, dtype=np.float64).sum())
print(n, total)
