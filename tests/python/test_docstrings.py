"""Every example in the package's docstrings runs, on generated data: a
1024-wide sinogram as ``sino``, an NXtomo file under a beamline's own dataset
names (``k11-18014.nxs``) and a TIFF stack (``projections/``, ``darks/``,
``flats/``, ``angles.txt``) in the working folder."""

import doctest

import h5py
import numpy as np
import pytest

import cbp
import cbp._formats

from conftest import run


def _beamline_file(scan, path):
    """The generated NXtomo scan's frames, keys and angles under the names
    one beamline gives them."""
    with h5py.File(scan, "r") as source, h5py.File(path, "w") as copy:
        copy["/entry/imaging/data"] = source["/entry/data/data"][()]
        copy["/entry/instrument/imaging/image_key"] = source["/entry/data/image_key"][()]
        copy["/entry/imaging/gts_theta_value"] = source["/entry/data/rotation_angle"][()]


@pytest.fixture
def examples_folder(programs, make_sino, tmp_path, monkeypatch):
    sino = make_sino(1024, 90, 511.5).data
    for mode in ("nxtomo", "tiff-stack"):
        run([programs["phantomgen"], mode, tmp_path / mode, "--width", 64, "--height", 22,
             "--projections", 60, "--no-truth"], tmp_path)
    _beamline_file(tmp_path / "nxtomo" / "scan.nxs", tmp_path / "k11-18014.nxs")
    for name in ("projections", "darks", "flats", "angles.txt"):
        (tmp_path / name).symlink_to(tmp_path / "tiff-stack" / name)
    monkeypatch.chdir(tmp_path)
    return {"cbp": cbp, "np": np, "sino": sino}


@pytest.mark.parametrize("module", [cbp, cbp._formats], ids=lambda m: m.__name__)
def test_docstring_examples_run(examples_folder, module):
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    examples = 0
    for test in finder.find(module, globs=examples_folder):
        test.globs.update(examples_folder)
        examples += len(test.examples)
        runner.run(test)
    assert examples > 0
    assert runner.failures == 0, f"{runner.failures} of {examples} examples failed (output above)"
