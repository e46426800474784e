"""The installed package: its type information for checkers, and the form
of its public interface (hints, keyword-only options, numpydoc sections)."""

import inspect
import pathlib

import pytest

import cbp

PACKAGE = pathlib.Path(cbp.__file__).parent


def test_type_information_is_installed():
    assert (PACKAGE / "py.typed").is_file()
    stub = (PACKAGE / "_cbp.pyi").read_text()
    # The compiled module's classes and functions, with their arguments.
    for text in ("class Engine", "def collect_into(", "class ScanFolder", "class ScanStack",
                 "def read_slice(", "def write_slice(", "def find_centre(",
                 "def remove_stripes("):
        assert text in stub


def _public_callables():
    for name in cbp.__all__:
        obj = getattr(cbp, name)
        if inspect.isfunction(obj):
            yield name, obj
        elif inspect.isclass(obj) and obj.__module__ == "cbp" and not issubclass(obj, tuple):
            if "__init__" in vars(obj):
                yield name, obj  # the class documents its constructor
            for attr, member in vars(obj).items():
                if inspect.isfunction(member) and not attr.startswith("_"):
                    yield f"{name}.{attr}", member


@pytest.mark.parametrize("name,obj", list(_public_callables()))
def test_public_calls_are_hinted_and_documented(name, obj):
    function = obj.__init__ if inspect.isclass(obj) else obj
    signature = inspect.signature(function)
    parameters = [p for p in signature.parameters.values() if p.name != "self"]
    for p in parameters:
        assert p.annotation is not inspect.Parameter.empty, f"{name}: {p.name} has no hint"
    if not inspect.isclass(obj):
        assert signature.return_annotation is not inspect.Signature.empty, name
    doc = inspect.getdoc(obj)
    assert doc, f"{name} has no docstring"
    if parameters:
        assert "\nParameters\n----------\n" in doc, name
    if not inspect.isclass(obj) and signature.return_annotation not in ("None", None):
        assert ("\nReturns\n-------\n" in doc or "\nYields\n------\n" in doc), name
    # Options are keyword-only (remove_stripes' method names the operation
    # itself and stays positional).
    for p in parameters:
        if (name, p.name) == ("remove_stripes", "method"):
            continue
        if p.name in ("pixel_size", "offset", "filter", "method", "device", "angles", "out",
                      "projections", "threshold", "refine") and p.default is not p.empty:
            assert p.kind is p.KEYWORD_ONLY, f"{name}: {p.name} may be given by position"
