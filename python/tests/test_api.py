"""The stubs describe what the module offers, and everything public is documented."""
import ast
import inspect
import pathlib
import re

import varnel

STUB = pathlib.Path(varnel.__file__).with_name("__init__.pyi")


def stub_names():
    tree = ast.parse(STUB.read_text())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names[node.name] = {n.name if isinstance(n, ast.FunctionDef) else n.target.id
                                for n in node.body if isinstance(n, (ast.FunctionDef, ast.AnnAssign))}
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = set()
    return names


def public(cls):
    return {n for n in vars(cls) if not n.startswith("_") or n in ("__len__", "__getitem__", "__iter__", "__next__")}


def test_stubs_cover_the_module():
    stubs = stub_names()
    for name in varnel.__all__:
        obj = getattr(varnel, name)
        if isinstance(obj, type) and issubclass(obj, BaseException):
            continue
        assert name in stubs, name
        if isinstance(obj, type):
            assert public(obj) <= stubs[name], (name, public(obj) - stubs[name])


def documented(obj):
    """True when the docstring says more than the signature lines pybind11 writes."""
    doc = obj.__doc__ or ""
    text = [line for line in doc.splitlines()
            if line.strip() and not re.match(r"^\s*(\d+\. )?\w*\(.*\)( -> .*)?$", line) and line.strip() != "Overloaded function."]
    return bool(text)


def test_everything_public_has_a_docstring():
    missing = []
    for name in varnel.__all__ + ["__init__"]:
        obj = getattr(varnel, name, None)
        if obj is None or isinstance(obj, str):
            continue
        if not documented(obj):
            missing.append(name)
        if isinstance(obj, type) and not issubclass(obj, BaseException):
            missing += [f"{name}.{m}" for m in public(obj) if not documented(getattr(obj, m))]
    assert not missing
