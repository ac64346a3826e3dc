#!/usr/bin/env python3
"""Prints the metadata of each spectrum and chromatogram of an mzML file that a load and a store
must keep, one fact a line, so that an input and its stored copy can be compared as text:
scan start time in seconds, isolation windows and selected ions, precursor charges and
intensities with units, and the kind (accession, unit, name) of each data array.

Read independently of the library (ElementTree, referenceable parameter groups resolved).
Conventions a file may leave implicit are made explicit on both sides: a missing isolation
window target is the selected ion m/z and the other way round, a missing offset is 0, a
precursor intensity without a unit is in detector counts, an item without values may leave
out its (empty) arrays, and the
m/z, intensity and time arrays are taken without their unit (their values carry it).

usage: cv_facts.py FILE            prints the facts
       cv_facts.py INPUT OUTPUT    prints how OUTPUT's facts differ from INPUT's; exit 1 if they do
"""
import difflib
import struct
import sys
import xml.etree.ElementTree as ET

ENCODING_TERMS = {
    "MS:1000519", "MS:1000521", "MS:1000522", "MS:1000523", "MS:1001479",  # value types
    "MS:1000574", "MS:1000576",  # zlib, none
    "MS:1002312", "MS:1002313", "MS:1002314", "MS:1002746", "MS:1002747", "MS:1002748",  # numpress
}
MAIN_ARRAYS = {"MS:1000514", "MS:1000515", "MS:1000595"}
MINUTE, SECOND = "UO:0000031", "UO:0000010"
COUNTS = "MS:1000131"  # what an intensity without a unit is taken as


def local(tag):
    return tag.rsplit("}", 1)[-1]


def children(element, name):
    return [c for c in element if local(c.tag) == name]


def child(element, name):
    found = children(element, name)
    return found[0] if found else None


class Document:
    def __init__(self, path):
        self.root = ET.parse(path).getroot()
        self.groups = {}
        for group in self.root.iter():
            if local(group.tag) == "referenceableParamGroup":
                self.groups[group.get("id")] = children(group, "cvParam")

    def params(self, element):
        """The cvParams of an element, its referenced groups included: accession -> (value, unit)."""
        if element is None:
            return []
        found = []
        for c in element:
            if local(c.tag) == "cvParam":
                found.append(c)
            elif local(c.tag) == "referenceableParamGroupRef":
                found.extend(self.groups.get(c.get("ref"), []))
        return [(p.get("accession"), p.get("value") or "", p.get("unitAccession") or "") for p in found]


def number(text):
    return "%.9g" % float(text)


def first_value(params, accession):
    for a, v, u in params:
        if a == accession:
            return v, u
    return None


def precursor_facts(doc, precursor, prefix):
    out = []
    window = doc.params(child(precursor, "isolationWindow"))
    ions = child(precursor, "selectedIonList")
    ion = doc.params(child(ions, "selectedIon") if ions is not None else None)
    target = first_value(window, "MS:1000827")
    selected = first_value(ion, "MS:1000744")
    target = target or selected
    selected = selected or target
    if target is not None:
        out.append("%s target %s" % (prefix, number(target[0])))
    for accession, what in (("MS:1000828", "lower"), ("MS:1000829", "upper")):
        given = first_value(window, accession)
        if target is not None:
            out.append("%s %s %s" % (prefix, what, number(given[0]) if given else "0"))
    if selected is not None:
        out.append("%s selected %s" % (prefix, number(selected[0])))
    ion_facts = []
    for a, v, u in ion:
        if a == "MS:1000041":
            ion_facts.append("%s charge %s" % (prefix, v))
        elif a == "MS:1000042":
            # Held in single precision, as peak intensities are.
            single = struct.unpack("<f", struct.pack("<f", float(v)))[0]
            ion_facts.append("%s intensity %.9g %s" % (prefix, single, u or COUNTS))
        elif a == "MS:1000633":
            ion_facts.append("%s possible charge %s" % (prefix, v))
    return out + sorted(ion_facts)


def array_facts(doc, item, prefix):
    kinds = []
    if item.get("defaultArrayLength") == "0":
        return kinds  # arrays without values may be left out
    arrays = child(item, "binaryDataArrayList")
    for array in children(arrays, "binaryDataArray") if arrays is not None else []:
        for a, v, u in doc.params(array):
            if a in ENCODING_TERMS:
                continue
            if a in MAIN_ARRAYS:
                kinds.append("%s array %s" % (prefix, a))
            else:
                unit = SECOND if u == MINUTE else u
                kinds.append("%s array %s %s %s" % (prefix, a, unit, v if a == "MS:1000786" else ""))
    return sorted(kinds)


def facts(path):
    doc = Document(path)
    out = []
    spectra = [e for e in doc.root.iter() if local(e.tag) == "spectrum"]
    for i, spectrum in enumerate(spectra):
        prefix = "spectrum %d" % i
        scans = child(spectrum, "scanList")
        scan = child(scans, "scan") if scans is not None else None
        start = first_value(doc.params(scan), "MS:1000016")
        if start is not None:
            seconds = float(start[0]) * (60.0 if start[1] == MINUTE else 1.0)
            out.append("%s rt %s" % (prefix, "%.9g" % seconds))
        precursors = child(spectrum, "precursorList")
        for k, precursor in enumerate(children(precursors, "precursor") if precursors is not None else []):
            out.extend(precursor_facts(doc, precursor, "%s precursor %d" % (prefix, k)))
        out.extend(array_facts(doc, spectrum, prefix))
    chromatograms = [e for e in doc.root.iter() if local(e.tag) == "chromatogram"]
    for i, chromatogram in enumerate(chromatograms):
        prefix = "chromatogram %d" % i
        precursor = child(chromatogram, "precursor")
        if precursor is not None:
            out.extend(precursor_facts(doc, precursor, prefix + " precursor"))
        product = child(chromatogram, "product")
        if product is not None:
            target = first_value(doc.params(child(product, "isolationWindow")), "MS:1000827")
            out.append("%s product target %s" % (prefix, number(target[0]) if target else "0"))
        out.extend(array_facts(doc, chromatogram, prefix))
    return out


if __name__ == "__main__":
    if len(sys.argv) == 2:
        print("\n".join(facts(sys.argv[1])))
        sys.exit(0)
    diff = list(difflib.unified_diff(facts(sys.argv[1]), facts(sys.argv[2]), "input", "output", lineterm="", n=1))
    print("\n".join(diff[:80]))
    sys.exit(1 if diff else 0)
