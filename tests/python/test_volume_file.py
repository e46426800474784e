"""volrec's HDF5 volume as NeXus readers find it: the file's default entry,
the entry's default NXdata group, its signal and axes, the layers' centres
and the angles, and the old /volume name for the same values."""

import h5py
import numpy as np
import pytest

from conftest import _program, run


def _text(value):
    return value.decode() if isinstance(value, bytes) else str(value)


@pytest.mark.parametrize("pixel_size,units", [("2.5", "um"), (None, None)])
def test_volume_opens_by_its_nxdata_signal(programs, tmp_path, pixel_size, units):
    run([programs["phantomgen"], "nxtomo", tmp_path / "scan", "--width", 32, "--height", 4,
         "--projections", 40, "--no-truth"], tmp_path)
    args = [_program("programs", "volrec"), tmp_path / "scan" / "scan.nxs", "--out",
            tmp_path / "vol.h5", "--layers", "1:3", "--centre", "15.5"]
    if pixel_size:
        args += ["--pixel-size", pixel_size]
    run(args, tmp_path)
    with h5py.File(tmp_path / "vol.h5", "r") as f:
        entry = f[_text(f.attrs["default"])]
        assert _text(entry.attrs["NX_class"]) == "NXentry"
        data = entry[_text(entry.attrs["default"])]
        assert _text(data.attrs["NX_class"]) == "NXdata"
        signal = data[_text(data.attrs["signal"])]
        assert signal.shape == (3, 32, 32)
        volume = signal[()]
        assert np.isfinite(volume).all() and np.abs(volume).max() > 0
        np.testing.assert_array_equal(f["/volume"][()], volume)
        axes = [_text(a) for a in data.attrs["axes"]]
        assert axes == ["z", "y", "x"]
        np.testing.assert_array_equal(data["z"][()], [1, 2, 3])
        step = float(pixel_size) if pixel_size else 1.0
        np.testing.assert_allclose(np.diff(data["x"][()]), step)
        np.testing.assert_allclose(np.diff(data["y"][()]), -step)
        assert data["x"][()].mean() == pytest.approx(0, abs=1e-12)
        if units:
            assert _text(data["x"].attrs["units"]) == units
        else:
            assert "units" not in data["x"].attrs
        assert _text(signal.attrs["units"]) == ("1/cm" if pixel_size else "1/sample")
        # The centre of every layer, an axis of the layers; the angles.
        assert data.attrs["centres_indices"] == 0
        np.testing.assert_array_equal(data["centres"][()], [15.5] * 3)
        angles = entry["reconstruction"]["angles"]
        assert _text(entry["reconstruction"].attrs["NX_class"]) == "NXprocess"
        assert angles.shape == (40,) and _text(angles.attrs["units"]) == "degree"
        np.testing.assert_array_equal(signal.attrs["angles"], angles[()])
