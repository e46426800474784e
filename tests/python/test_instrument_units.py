"""volrec --phase on NXtomo files whose instrument values h5py wrote: units
stored the way h5py stores a str (variable-length UTF-8) give the slices that
fixed-length ASCII units give; a units attribute holding a list of strings is
refused with a message naming the dataset, never a crash."""

import subprocess

import h5py
import numpy as np
import pytest

from conftest import _program, run

VALUES = [("entry/instrument/source/energy", 20.0, "keV"),
          ("entry/instrument/detector/distance", 300.0, "mm"),
          ("entry/instrument/detector/x_pixel_size", 2.0, "um")]


def _scan(programs, tmp_path, name, units):
    """A generated scan with its instrument's values, each units attribute
    made by units(text)."""
    folder = tmp_path / name
    run([programs["phantomgen"], "nxtomo", folder, "--width", 32, "--height", 3,
         "--projections", 40, "--no-truth"], tmp_path)
    path = folder / "scan.nxs"
    with h5py.File(path, "a") as f:
        for dataset, value, text in VALUES:
            f.create_dataset(dataset, data=value).attrs["units"] = units(text)
    return path


def _volrec(source, dest):
    return subprocess.run([_program("programs", "volrec"), str(source), "--out", str(dest),
                           "--centre", "15.5", "--phase", "paganin:delta_beta=100"],
                          capture_output=True, text=True)


def test_h5py_units_read_as_fixed_ones(programs, tmp_path):
    volumes = []
    for name, units in [("fixed", np.bytes_), ("h5py", str), ("one", lambda t: [t])]:
        source = _scan(programs, tmp_path, name, units)
        done = _volrec(source, tmp_path / f"{name}.h5")
        assert done.returncode == 0, done.stderr
        with h5py.File(tmp_path / f"{name}.h5", "r") as f:
            volumes.append(f["/entry/data/data"][()])
            stages = f["/entry/data/data"].attrs["stages"]
            assert "paganin" in (stages.decode() if isinstance(stages, bytes) else str(stages))
    assert np.isfinite(volumes[0]).all()
    for volume in volumes[1:]:
        np.testing.assert_array_equal(volume, volumes[0])


@pytest.mark.parametrize("units", [lambda t: [t, t], lambda t: np.array([t.encode()] * 3)],
                         ids=["variable", "fixed"])
def test_list_of_units_is_refused(programs, tmp_path, units):
    source = _scan(programs, tmp_path, "scan", units)
    done = _volrec(source, tmp_path / "vol.h5")
    assert done.returncode == 1, done.stderr
    assert "units attribute of dataset /entry/instrument/source/energy" in done.stderr
    assert "values, not one" in done.stderr
    assert not (tmp_path / "vol.h5").exists()
