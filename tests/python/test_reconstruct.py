"""cbp.reconstruct against sinorec, bit for bit, and the array forms it takes."""

import numpy as np
import pytest

import cbp
from conftest import run

CASES = {
    "N96_M120": (96, 120, 47.5, 0.0),
    "N101_M90_off_centre_offset30": (101, 90, 53.25, 30.0),
    "N64_M33_odd_projections": (64, 33, 30.0, -12.5),
}


@pytest.mark.parametrize("N,M,centre,offset", CASES.values(), ids=CASES.keys())
def test_equals_sinorec(programs, make_sino, N, M, centre, offset):
    sino = make_sino(N, M, centre, offset)
    image = cbp.reconstruct(sino.data, sino.centre, offset=offset)
    run([programs["sinorec"], sino.layer, repr(offset)], sino.folder)
    rec = sino.rec()
    assert image.dtype == np.float32 and image.shape == (N, N)
    assert np.array_equal(image.astype(np.float64), rec)
    assert np.abs(rec).max() > 0.01  # a slice, not zeros


def test_values_outside_the_loading_range_count_as_zero(programs, make_sino):
    sino = make_sino(80, 60, 39.5)
    poisoned = sino.data.copy()
    bad = [100.0, -100.0, np.nan, np.inf, -np.inf, 1e300, 2.0**31, -(2.0**40)]
    for k, v in enumerate(bad):
        poisoned[k * 7, 10 + k * 5] = v
    poisoned.tofile(sino.path)
    image = cbp.reconstruct(poisoned, sino.centre)
    run([programs["sinorec"], sino.layer], sino.folder)
    assert np.array_equal(image.astype(np.float64), sino.rec())

    zeroed = poisoned.copy()
    zeroed[~(np.abs(np.nan_to_num(poisoned, nan=1e9)) < 100)] = 0.0
    assert np.array_equal(image, cbp.reconstruct(zeroed, sino.centre))
    kept = poisoned.copy()
    kept[0, 0] = 99.9  # strictly inside: loaded
    assert not np.array_equal(image, cbp.reconstruct(kept, sino.centre))


def test_float32_and_any_layout_give_the_same_slice(make_sino):
    sino = make_sino(72, 50, 35.5)
    single = sino.data.astype(np.float32)
    reference = cbp.reconstruct(single.astype(np.float64), sino.centre)
    assert np.array_equal(cbp.reconstruct(single, sino.centre), reference)
    assert np.array_equal(cbp.reconstruct(np.asfortranarray(single), sino.centre), reference)
    spaced = np.zeros((2 * 50, 72), dtype=np.float32)
    spaced[::2] = single
    assert np.array_equal(cbp.reconstruct(spaced[::2], sino.centre), reference)
    big_endian = single.astype(">f4")
    assert np.array_equal(cbp.reconstruct(big_endian, sino.centre), reference)
    assert np.array_equal(cbp.reconstruct(single.tolist(), sino.centre), reference)


def test_pixel_size_in_micrometres_gives_per_centimetre(make_sino):
    sino = make_sino(64, 45, 31.5)
    per_sample = cbp.reconstruct(sino.data, sino.centre)
    assert np.array_equal(cbp.reconstruct(sino.data, sino.centre, pixel_size=None), per_sample)
    for micrometres in (2.5, 6.5, 1000.0):
        per_cm = cbp.reconstruct(sino.data, sino.centre, pixel_size=micrometres)
        # The per-sample value (a float) times 1e4 / pixel size, rounded once.
        expected = (per_sample.astype(np.float64) * 1e4 / micrometres).astype(np.float32)
        assert per_cm.dtype == np.float32 and np.array_equal(per_cm, expected)


def test_out_receives_the_slice(make_sino):
    sino = make_sino(64, 45, 31.5)
    for kwargs in ({}, {"pixel_size": 6.5, "offset": 3.0}):
        expected = cbp.reconstruct(sino.data, sino.centre, **kwargs)
        out = np.full((64, 64), np.nan, dtype=np.float32)
        assert cbp.reconstruct(sino.data, sino.centre, out=out, **kwargs) is out
        assert np.array_equal(out, expected)
        with cbp.Reconstructor(64, 45) as rec:
            out[:] = np.nan
            rec.submit(sino.data, sino.centre, **kwargs)
            assert rec.result(out=out) is out
            assert np.array_equal(out, expected)
            out[:] = np.nan
            assert rec.reconstruct(sino.data, sino.centre, out=out, **kwargs) is out
            assert np.array_equal(out, expected)
    # A refused out leaves the slice under way to be collected.
    with cbp.Reconstructor(64, 45) as rec:
        rec.submit(sino.data, sino.centre)
        with pytest.raises(ValueError):
            rec.result(out=np.zeros((45, 64), dtype=np.float32))
        assert np.array_equal(rec.result(), cbp.reconstruct(sino.data, sino.centre))


@pytest.mark.parametrize("name", cbp.known_filters())
def test_every_known_filter_runs(make_sino, name):
    sino = make_sino(48, 40, 23.5)
    image = cbp.reconstruct(sino.data, sino.centre, filter=name)
    assert np.isfinite(image).all() and np.abs(image).max() > 0
