#!/usr/bin/python3
"""pymzml fetching the spectra named in IDS_FILE (one native id a line) through its index, open
included: the counterpart of `indexed_access --once ondisc-100`. Prints the number of peaks.

Usage: pymzml_random.py FILE.mzML IDS_FILE    (run with /usr/bin/python3, where Debian's pymzml is)
"""
import re
import sys

import pymzml

ids = [line.rstrip("\n") for line in open(sys.argv[2])]
run = pymzml.run.Reader(sys.argv[1])
peaks = 0
for native_id in ids:
    # pymzml looks spectra up by scan number; other ids by their text.
    scan = re.search(r"\bscan=(\d+)$", native_id)
    peaks += len(run[int(scan.group(1)) if scan else native_id].mz)
print(peaks)
