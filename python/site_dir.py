"""Prints the site directory the running interpreter searches for packages installed under PREFIX,
relative to PREFIX (e.g. lib/python3.11/dist-packages for Debian's python3 and /usr/local).

    python3 site_dir.py PREFIX

Debian's python3 keeps its own packages under /usr (the deb_system scheme) and searches
/usr/local through posix_local, whose paths are spelled from /usr ('{base}/local/lib/...'): taken
with the prefix as base, as other interpreters take their default scheme, it would name
/usr/local/local/lib/..., which nothing searches. Any other prefix gets the layout of /usr/local,
to be put on PYTHONPATH.
"""
import os
import sys
import sysconfig


def site_dir(prefix):
    schemes = sysconfig.get_scheme_names()
    if "deb_system" in schemes and os.path.normpath(prefix) == "/usr":
        path = sysconfig.get_path("platlib", "deb_system", vars={"base": prefix, "platbase": prefix})
    elif "posix_local" in schemes:
        local = sysconfig.get_path("platlib", "posix_local", vars={"base": "/usr", "platbase": "/usr"})
        path = os.path.join(prefix, os.path.relpath(local, "/usr/local"))
    else:
        path = sysconfig.get_path("platlib", vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(path, prefix)


if __name__ == "__main__":
    print(site_dir(sys.argv[1]))
