#!/usr/bin/env python3
"""Lists the classes of the API reference that say nothing about what they are for.

check_briefs.py XML_DIR: reads Doxygen's XML output; exits 1 when a class or struct of the
public headers has neither a brief nor a detailed description."""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def text(node):
    return "".join(node.itertext()).strip() if node is not None else ""


def main(xml_dir):
    missing = []
    for path in sorted(Path(xml_dir).glob("*.xml")):
        if not path.name.startswith(("class", "struct")):
            continue
        compound = ET.parse(path).getroot().find("compounddef")
        if compound is None or compound.get("prot") not in (None, "public"):
            continue
        name = text(compound.find("compoundname"))
        if not name.startswith("Varnel::"):  # std:: specialisations, Qt base classes
            continue
        if not text(compound.find("briefdescription")) and not text(compound.find("detaileddescription")):
            location = compound.find("location")
            where = location.get("file", "?") if location is not None else "?"
            missing.append(f"{where}: {name}")
    for line in missing:
        print(f"no description: {line}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
