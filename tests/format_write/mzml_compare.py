#!/usr/bin/env python3
"""Compares the metadata of two mzML files: what a store lost and what it added.

Each document becomes a multiset of facts, one a line: per header element, spectrum and
chromatogram, every (element path, accession or user name, value, unit) and every attribute,
with the references between elements resolved to what they point at. Ids are the writer's
choice, so an element is named by its content (a header element) or its position (a spectrum),
and a reference says what it points at, not which id it used. Read independently of the
library (ElementTree, referenceable parameter groups resolved in place).

What a file may leave implicit is made explicit on both sides: an item without its own
dataProcessingRef, sourceFileRef or scan instrumentConfigurationRef takes the list's or the
run's default; times in minutes are taken in seconds (the value times 60, as a double);
processingMethod orders count as their rank; numbers compare by their exact double value; a
spectrumRef naming no spectrum of the document is the external reference (externalSpectrumID
in the run's default source file, else the item's) that a valid document writes for it. The
encoding terms of binary arrays (precision, compression), the arrays of an item without
values, and the processing step Varnel records for itself (its software and the
processingMethods naming it; a list that equals another without it is listed once) are the
writer's choice and not compared.

usage: mzml_compare.py FILE                       prints the facts
       mzml_compare.py INPUT OUTPUT [--expect RE]  prints the facts OUTPUT lost and added
           [--only RE] [--ignore RE] [--tolerate RE] [--tolerate-renamed] [--kept]
           added facts matching an --expect pattern are allowed; with --only, only the facts
           matching one of its patterns are compared, facts matching an --ignore pattern are
           compared on neither side; differences matching a --tolerate pattern are printed as
           tolerated and allowed, and so are terms written under another name with
           --tolerate-renamed; with --kept, the input's spectra that OUTPUT does not hold
           (a filter left them out) are not compared, references to them are references
           outside the document, and items OUTPUT holds without values are compared without
           their arrays. Exit 1 if any fact differs.
"""
import collections
import hashlib
import re
import sys
import xml.etree.ElementTree as ET

ENCODING_TERMS = {
    "MS:1000519", "MS:1000521", "MS:1000522", "MS:1000523", "MS:1001479",  # value types
    "MS:1000574", "MS:1000576",  # zlib, none
    "MS:1002312", "MS:1002313", "MS:1002314", "MS:1002746", "MS:1002747", "MS:1002748",  # numpress
}
MINUTE, SECOND = "UO:0000031", "UO:0000010"
# Attributes that only number or size things for the reader.
SKIPPED_ATTRIBUTES = {"id", "index", "count", "encodedLength", "arrayLength", "schemaLocation"}
CV_ALIASES = {"PSI-MS": "MS", "PSI-UO": "UO"}
# userParam types that hold the same kind of value.
TYPE_KINDS = {"xsd:float": "xsd:double", "xsd:decimal": "xsd:double", "xsd:int": "xsd:integer",
              "xsd:long": "xsd:integer", "xsd:short": "xsd:integer"}


def local(tag):
    return tag.rsplit("}", 1)[-1]


def children(element, name=None):
    return [c for c in element if name is None or local(c.tag) == name]


def child(element, name):
    found = children(element, name)
    return found[0] if found else None


def number(text):
    # Checksums and other long digit strings are texts, not numbers.
    if len(text) > 17 and text.isdigit():
        return text
    try:
        value = float(text)
    except ValueError:
        return text
    if value != value or value in (float("inf"), float("-inf")):
        return text
    return repr(value)  # the shortest text of the double: equal texts are equal bits


def is_varnel(software):
    """Varnel's own software element, as `varnel convert` writes it for its processing step."""
    return any(local(p.tag) == "cvParam" and p.get("accession") == "MS:1000799" and p.get("value") == "Varnel"
               for p in software)


def items_of(path):
    """The ids of the spectra of a document, and those of its items without values."""
    items = [e for e in ET.parse(path).getroot().iter() if local(e.tag) in ("spectrum", "chromatogram")]
    return ({e.get("id") for e in items if local(e.tag) == "spectrum"},
            {(local(e.tag), e.get("id")) for e in items if e.get("defaultArrayLength") == "0"})


class Document:
    def __init__(self, path, kept_spectra=None, emptied=()):
        """`kept_spectra`: the ids of the spectra to take (all when None); `emptied`: the items
        (tag, id) taken as having no values (a filter removed them all)."""
        self.emptied = set(emptied)
        self.root = ET.parse(path).getroot()
        if local(self.root.tag) == "indexedmzML":
            self.root = child(self.root, "mzML")
        self.kept = lambda item: kept_spectra is None or local(item.tag) != "spectrum" or item.get("id") in kept_spectra
        self.removed = {e.get("id") for e in self.root.iter() if local(e.tag) == "spectrum" and not self.kept(e)}
        self.by_id = {}
        for element in self.root.iter():
            if element.get("id") is not None and local(element.tag) not in ("cv",) and self.kept(element):
                self.by_id.setdefault(element.get("id"), element)
        self.groups = {}
        for group in self.root.iter():
            if local(group.tag) == "referenceableParamGroup":
                self.groups[group.get("id")] = children(group)
        self.varnel_software = {e.get("id") for e in self.root.iter() if local(e.tag) == "software" and is_varnel(e)}
        self.item_source_file = None  # where a spectrum of the run absent from the document is
        self.run = child(self.root, "run")
        self.labels = {}
        self.spectrum_lists = {}
        for name in ("spectrumList", "chromatogramList"):
            lst = child(self.run, name) if self.run is not None else None
            self.spectrum_lists[name] = lst

    # ---- parameters ----
    def params(self, element):
        """The param elements of an element, its referenced groups expanded in place."""
        out = []
        for c in element:
            tag = local(c.tag)
            if tag in ("cvParam", "userParam"):
                out.append(c)
            elif tag == "referenceableParamGroupRef":
                out.extend(p for p in self.groups.get(c.get("ref"), []) if local(p.tag) in ("cvParam", "userParam"))
        return out

    def param_fact(self, path, p, in_array):
        unit = p.get("unitAccession") or ""
        value = p.get("value") or ""
        if unit == MINUTE and in_array and not value:
            unit = SECOND  # a time array is written in seconds
        elif unit == MINUTE:
            try:
                value, unit = repr(float(value) * 60.0), SECOND
            except ValueError:
                pass
        value = number(value)
        if local(p.tag) == "cvParam":
            accession = p.get("accession")
            if in_array and accession in ENCODING_TERMS:
                return None
            return "%s cv %s '%s' = %s [%s]" % (path, accession, p.get("name"), value, unit)
        kind = p.get("type") or "xsd:string"
        return "%s user %s = %s [%s] [%s]" % (path, p.get("name"), value, TYPE_KINDS.get(kind, kind), unit)

    # ---- references ----
    def label(self, ref):
        """What a reference points at, as a text that does not depend on the ids used."""
        target = self.by_id.get(ref)
        if target is None:
            return "dangling"
        tag = local(target.tag)
        if tag in ("spectrum", "chromatogram"):
            return "%s %s" % (tag, ref)
        if tag == "referenceableParamGroup":
            return tag
        if ref not in self.labels:
            self.labels[ref] = "%s{pending}" % tag  # a reference cycle ends here
            facts = []
            self.element_facts(target, "", facts, skip_ids=True)
            # Named without its terms' names and its steps' ranks: a renamed term or a lost order
            # shows once, not in every reference.
            facts = [re.sub(r"( cv \S+) '.*?' = ", r"\1 = ", f) for f in facts if "@order rank" not in f]
            digest = hashlib.sha1("\n".join(sorted(facts)).encode()).hexdigest()[:8]
            self.labels[ref] = "%s{%s}" % (tag, digest)
        return self.labels[ref]

    # ---- walking ----
    def element_facts(self, element, path, out, skip_ids=True, defaults=None, ordered=False):
        """`ordered`: the rank of a processingMethod's order among its siblings' (False for others)."""
        tag = local(element.tag)
        in_array = tag == "binaryDataArray"
        defaults = dict(defaults or {})
        for name, value in sorted(element.attrib.items()):
            name = local(name)
            if name in SKIPPED_ATTRIBUTES or name.startswith("{") or value == "":
                continue
            if name == "order" and ordered is not False:
                out.append("%s @order rank = %d" % (path, ordered))
                continue
            if name.startswith("default") and name.endswith("Ref"):
                continue  # taken as each item's own reference
            if name == "spectrumRef" and self.label(value) == "dangling" and element.get("externalSpectrumID") is None:
                # Not a spectrum of this document: one of the run's source file. Without one, a
                # reference to a spectrum a filter left out cannot stay (the writer says so).
                if self.item_source_file is not None or value not in self.removed:
                    out.append("%s @externalSpectrumID = %s" % (path, value))
                    out.append("%s @sourceFileRef -> %s" % (path, self.label(self.item_source_file)))
            elif name.endswith("Ref") or name == "ref":
                out.append("%s @%s -> %s" % (path, name, self.label(value)))
            elif name == "location":
                # "file://C:/dir" names a host, not a drive: the drive goes into the path.
                out.append("%s @%s = %s" % (path, name, re.sub(r"^file://([A-Za-z]:)", r"file:///\1", value)))
            else:
                out.append("%s @%s = %s" % (path, name, number(value) if name != "version" else value))
        for name, ref in defaults.get(tag, {}).items():
            if element.get(name) is None:
                out.append("%s @%s -> %s" % (path, name, self.label(ref)))
        for p in self.params(element):
            fact = self.param_fact(path, p, in_array)
            if fact is not None:
                out.append(fact)
        seen = collections.Counter()
        kids = [c for c in element if local(c.tag) not in ("cvParam", "userParam", "referenceableParamGroupRef", "binary")]
        if tag == "spectrum" or tag == "chromatogram":
            if element.get("defaultArrayLength") == "0" or (tag, element.get("id")) in self.emptied:
                kids = [c for c in kids if local(c.tag) != "binaryDataArrayList"]
        # processingMethods in the order they name, each with its rank (equal orders, equal ranks)
        order_of = lambda c: int(c.get("order")) if (c.get("order") or "").lstrip("-").isdigit() else 0
        if tag == "dataProcessing":
            kids = [c for c in kids if c.get("softwareRef") not in self.varnel_software]
            kids.sort(key=order_of)
        ranks = sorted({order_of(c) for c in kids})
        for c in kids:
            ctag = local(c.tag)
            i = seen[ctag]
            seen[ctag] += 1
            self.element_facts(c, "%s/%s[%d]" % (path, ctag, i), out, skip_ids, defaults,
                               ordered=ranks.index(order_of(c)) if ctag == "processingMethod" else False)

    def facts(self):
        out = []
        root = self.root
        for name in ("id", "accession"):
            if root.get(name):
                out.append("mzML @%s = %s" % (name, root.get(name)))
        for cv in root.iter():
            if local(cv.tag) == "cv":
                out.append("cv %s version = %s" % (CV_ALIASES.get(cv.get("id"), cv.get("id")), cv.get("version") or ""))
        description = child(root, "fileDescription")
        if description is not None:
            content = child(description, "fileContent")
            if content is not None:
                self.element_facts(content, "fileContent", out)
            sources = child(description, "sourceFileList")
            for source in children(sources, "sourceFile") if sources is not None else []:
                self.element_facts(source, "sourceFile<%s>" % source.get("name"), out)
            for i, contact in enumerate(children(description, "contact")):
                self.element_facts(contact, "contact[%d]" % i, out)
        for list_name, item_name in (("sampleList", "sample"), ("softwareList", "software"),
                                     ("instrumentConfigurationList", "instrumentConfiguration"),
                                     ("dataProcessingList", "dataProcessing"), ("scanSettingsList", "scanSettings")):
            lst = child(root, list_name)
            listed = set()
            for item in children(lst, item_name) if lst is not None else []:
                if item_name == "software" and is_varnel(item):
                    continue
                # Without Varnel's step, a list extended by it may equal one listed as well.
                if item_name == "dataProcessing" and self.label(item.get("id")) in listed:
                    continue
                listed.add(self.label(item.get("id")))
                self.element_facts(item, self.label(item.get("id")), out)
        run = self.run
        if run is None:
            return out
        run_facts = []
        for name in ("id", "startTimeStamp"):
            if run.get(name) is not None:
                run_facts.append("run @%s = %s" % (name, run.get(name)))
        for name in ("sampleRef", "defaultInstrumentConfigurationRef", "defaultSourceFileRef"):
            if run.get(name) is not None:
                run_facts.append("run @%s -> %s" % (name, self.label(run.get(name))))
        for p in self.params(run):
            run_facts.append(self.param_fact("run", p, False))
        out.extend(run_facts)
        scan_defaults = {}
        if run.get("defaultInstrumentConfigurationRef"):
            scan_defaults["instrumentConfigurationRef"] = run.get("defaultInstrumentConfigurationRef")
        for list_name, item_name in (("spectrumList", "spectrum"), ("chromatogramList", "chromatogram")):
            lst = self.spectrum_lists[list_name]
            if lst is None:
                continue
            item_defaults = {}
            if lst.get("defaultDataProcessingRef"):
                item_defaults["dataProcessingRef"] = lst.get("defaultDataProcessingRef")
            if item_name == "spectrum" and run.get("defaultSourceFileRef"):
                item_defaults["sourceFileRef"] = run.get("defaultSourceFileRef")
            for i, item in enumerate(c for c in children(lst, item_name) if self.kept(c)):
                path = "%s %d" % (item_name, i)
                self.item_source_file = run.get("defaultSourceFileRef") or item.get("sourceFileRef")
                out.append("%s @id = %s" % (path, item.get("id")))
                self.element_facts(item, path, out, defaults={item_name: item_defaults, "scan": scan_defaults})
        return out


def without_name(fact):
    return re.sub(r"( cv \S+) '.*?' = ", r"\1 = ", fact)


def compare(input_path, output_path, expected, only=(), ignored=(), tolerated=(), kept=False, renamed_ok=False):
    """The differences that fail, and those tolerated (with `renamed_ok`, a term written back
    under another name than it was read with)."""
    selected = [re.compile(o) for o in only]
    ignore = [re.compile(i) for i in ignored]
    keep = lambda facts: [f for f in facts if (not selected or any(s.search(f) for s in selected))
                          and not any(i.search(f) for i in ignore)]
    kept_spectra, emptied = items_of(output_path) if kept else (None, ())
    before = collections.Counter(keep(Document(input_path, kept_spectra, emptied).facts()))
    after = collections.Counter(keep(Document(output_path).facts()))
    patterns = [re.compile(e) for e in expected]
    tolerate = [re.compile(t) for t in tolerated]
    lost = sorted((before - after).elements())
    added = sorted(f for f in (after - before).elements() if not any(p.search(f) for p in patterns))
    renamed = set()
    if renamed_ok:
        stripped = collections.Counter(without_name(f) for f in added)
        for f in lost:
            if stripped[without_name(f)] > 0 and without_name(f) != f:
                stripped[without_name(f)] -= 1
                renamed.add(without_name(f))
    is_tolerated = lambda f: any(t.search(f) for t in tolerate) or without_name(f) in renamed
    failing = lambda facts: [f for f in facts if not is_tolerated(f)]
    allowed = lambda facts: [f for f in facts if is_tolerated(f)]
    shown = lambda label, facts: ["%s: %s" % (label, f) for f in facts[:60]] + (
        ["%s: ... %d more" % (label, len(facts) - 60)] if len(facts) > 60 else [])
    lines = shown("lost", failing(lost)) + shown("added", failing(added))
    notes = shown("tolerated lost", allowed(lost)) + shown("tolerated added", allowed(added))
    return lines, notes


if __name__ == "__main__":
    args = sys.argv[1:]
    options = {"--expect": [], "--only": [], "--ignore": [], "--tolerate": []}
    for option, values in options.items():
        while option in args:
            at = args.index(option)
            values.append(args[at + 1])
            del args[at:at + 2]
    kept = "--kept" in args
    renamed_ok = "--tolerate-renamed" in args
    args = [a for a in args if a not in ("--kept", "--tolerate-renamed")]
    if len(args) == 1:
        print("\n".join(Document(args[0]).facts()))
        sys.exit(0)
    differences, notes = compare(args[0], args[1], options["--expect"], options["--only"], options["--ignore"],
                                 options["--tolerate"], kept, renamed_ok)
    print("\n".join(differences + notes))
    sys.exit(1 if differences else 0)
