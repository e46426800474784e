"""The installed package: its type information for checkers, and the form
of its public interface (hints, keyword-only options, numpydoc sections)."""

import inspect
import os
import pathlib
import tomllib

import pytest

import cbp

PACKAGE = pathlib.Path(cbp.__file__).parent


def test_version_is_the_projects():
    with open(pathlib.Path(__file__).parents[2] / "pyproject.toml", "rb") as f:
        project = tomllib.load(f)["project"]
    assert cbp.__version__ == project["version"]


def test_type_information_is_installed():
    assert (PACKAGE / "py.typed").is_file()
    stub = (PACKAGE / "_cbp.pyi").read_text()
    # The compiled module's classes and functions, with their arguments.
    for text in ("class Engine", "def collect_into(", "class ScanFolder", "class ScanStack",
                 "def read_slice(", "def write_slice(", "def find_centre(",
                 "class StageSettings", "def apply_stages("):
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


USE = '''
import numpy as np
import cbp
image: np.ndarray = cbp.reconstruct(np.zeros((20, 16)), 7.5, pixel_size=6.5)
size: float = cbp.read_slice_comment("rec0001.tif").pixel_size
with cbp.Reconstructor(16, 20) as rec:
    rec.submit(np.zeros((20, 16)), 7.5)
    image = rec.result(out=image)
cbp.reconstruct(np.zeros((20, 16)), 7.5, 6.5)
'''


def test_type_checker_reads_the_hints(tmp_path):
    mypy = pytest.importorskip("mypy.api")
    (tmp_path / "use.py").write_text(USE)
    options = ["--cache-dir", os.devnull, "--no-error-summary"]
    # The package checks clean ...
    report, errors, status = mypy.run([*options, "-p", "cbp"])
    assert status == 0, report + errors
    # ... and in a caller's code the one option given by position is caught.
    report, errors, status = mypy.run([*options, str(tmp_path / "use.py")])
    lines = [line for line in report.splitlines() if ": error:" in line]
    assert len(lines) == 1 and "use.py:9:" in lines[0] and "positional" in lines[0], report + errors
    assert status == 1
