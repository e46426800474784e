"""cbp.retrieve_phase: minus the log of a uniform intensity, detail smoothed
more the larger delta/beta, a stack as its projections one by one, the alpha
spelling, out=, and refusals. (The filter's transfer function itself is
checked in the C++ stage tests.)"""

import math

import numpy as np
import pytest

import cbp

SETTINGS = dict(pixel_size=2.0, distance=0.3, energy=20.0)


def test_uniform_intensity_gives_minus_its_log_and_detail_is_smoothed():
    uniform = np.full((12, 20), 0.8, dtype=np.float32)
    np.testing.assert_allclose(cbp.retrieve_phase(uniform, delta_beta=500, **SETTINGS),
                               -np.log(0.8), rtol=1e-5)
    rng = np.random.default_rng(7)
    textured = rng.uniform(0.6, 1.0, size=(48, 48)).astype(np.float32)
    spreads = [float(cbp.retrieve_phase(textured, delta_beta=ratio, **SETTINGS)[8:-8, 8:-8].std())
               for ratio in (1, 30, 1000)]
    assert spreads[0] > spreads[1] > spreads[2] > 0
    # The filter keeps the mean (its gain at frequency 0 is 1).
    mean = cbp.retrieve_phase(textured, delta_beta=30, **SETTINGS)[16:-16, 16:-16].mean()
    assert mean == pytest.approx(-np.log(textured).mean(), rel=0.05)


def test_a_stack_is_its_projections_and_alpha_is_the_same_ratio():
    rng = np.random.default_rng(3)
    stack = rng.uniform(0.5, 1.0, size=(3, 20, 24)).astype(np.float32)
    whole = cbp.retrieve_phase(stack, delta_beta=250, **SETTINGS)
    assert whole.dtype == np.float32 and whole.shape == stack.shape
    for k in range(3):
        np.testing.assert_array_equal(cbp.retrieve_phase(stack[k], delta_beta=250, **SETTINGS),
                                      whole[k])
    alpha = 1 / (4 * math.pi ** 2 * 250)
    np.testing.assert_allclose(cbp.retrieve_phase(stack, alpha=alpha, **SETTINGS), whole,
                               rtol=1e-5, atol=1e-7)
    out = np.empty_like(stack)
    assert cbp.retrieve_phase(stack, delta_beta=250, out=out, **SETTINGS) is out
    np.testing.assert_array_equal(out, whole)


@pytest.mark.parametrize("change,error,words", [
    (dict(projections=np.zeros((4, 4), np.float32)), ValueError, "projection 0"),
    (dict(projections=np.full((2, 4, 4), np.nan, np.float32)), ValueError, "projection 0"),
    (dict(projections=np.ones(4)), ValueError, "2-D"),
    (dict(projections=np.ones((0, 4))), ValueError, "empty"),
    (dict(projections=[["a"]]), TypeError, "projections"),
    (dict(energy=0), ValueError, "energy"),
    (dict(distance=-1), ValueError, "distance"),
    (dict(pixel_size=float("inf")), ValueError, "pixel_size"),
    (dict(energy="20"), TypeError, "energy"),
    (dict(delta_beta=None), ValueError, "one of delta_beta and alpha"),
    (dict(alpha=1e-3), ValueError, "one of delta_beta and alpha"),
    (dict(out=np.empty((4, 5), np.float32)), ValueError, "shape"),
    (dict(out=np.empty((4, 4))), TypeError, "float32"),
])
def test_bad_arguments_are_refused(change, error, words):
    args = dict(projections=np.ones((4, 4), np.float32), delta_beta=100.0, **SETTINGS)
    args.update(change)
    projections = args.pop("projections")
    with pytest.raises(error, match=words):
        cbp.retrieve_phase(projections, **args)


def test_out_overlapping_the_input_elsewhere_is_refused_and_in_place_is_the_same():
    rng = np.random.default_rng(5)
    stack = rng.uniform(0.5, 1.0, size=(4, 12, 16)).astype(np.float32)
    expected = cbp.retrieve_phase(stack, delta_beta=250, **SETTINGS)
    buffer = np.concatenate([stack, stack[:1]])
    # out one projection on from the input: the filter would read what it wrote.
    with pytest.raises(ValueError, match="overlaps"):
        cbp.retrieve_phase(buffer[:4], delta_beta=250, out=buffer[1:], **SETTINGS)
    np.testing.assert_array_equal(buffer[:4], stack)  # nothing written
    same = stack.copy()
    assert cbp.retrieve_phase(same, delta_beta=250, out=same, **SETTINGS) is same
    np.testing.assert_array_equal(same, expected)


# ---------------------------------------------------------------- scans


@pytest.fixture(scope="module")
def phase_scan(tmp_path_factory):
    """A propagated phase-contrast scan as an NXtomo file and a scan folder,
    and volrec --phase's slices of it."""
    from conftest import _program, run
    from test_formats import read_float_tiff

    folder = tmp_path_factory.mktemp("phase")
    run([_program("tools", "phantomgen"), "phase", folder, "--width", 48, "--height", 12,
         "--projections", 40, "--mu", 10, "--open-level", 8000], folder)
    run([_program("programs", "volrec"), folder / "scan.nxs", "--out", folder / "vol",
         "--centre", 23.5, "--pixel-size", 2, "--phase", "paganin:delta_beta=1000"], folder)
    slices = [read_float_tiff(folder / "vol" / f"rec_{k:05d}.tif") for k in range(12)]
    return folder, slices


def _close(ours, theirs, within):
    span = float(theirs.max() - theirs.min())
    assert float(np.abs(ours - theirs).max()) <= within * span


def test_nxtomo_stack_and_slice_give_volrecs_phase_slices(phase_scan):
    folder, slices = phase_scan
    scan = cbp.NXtomo(folder / "scan.nxs")
    phase = cbp.Paganin(delta_beta=1000)  # energy and distance from the file
    layers = [(layer, image) for layer, image in scan.stack(0, 11, 23.5, pixel_size=2,
                                                            phase=phase)]
    assert [layer for layer, _ in layers] == list(range(12))
    for layer, image in layers:
        _close(image, slices[layer], 1e-5)
    _close(scan.slice(7, 23.5, pixel_size=2, phase=phase), slices[7], 1e-5)
    # Given values win over the file's: another distance, another slice.
    other = scan.slice(7, 23.5, pixel_size=2, phase=cbp.Paganin(delta_beta=1000, distance=0.9))
    assert float(np.abs(other - slices[7]).max()) > 1e-3 * float(np.ptp(slices[7]))


def test_scan_folder_slice_and_stack_give_volrecs_phase_slices(phase_scan):
    folder, slices = phase_scan
    scan = cbp.Scan(folder)
    phase = cbp.Paganin(delta_beta=1000, energy=20, distance=0.3)
    for layer, image in scan.stack(0, 11, 23.5, pixel_size=2, phase=phase):
        _close(image, slices[layer], 1e-3)
    _close(scan.slice(5, 23.5, pixel_size=2, phase=phase), slices[5], 1e-3)
    # A scan folder has no place for the energy: refused, naming it.
    with pytest.raises(ValueError, match="no energy"):
        scan.slice(5, 23.5, pixel_size=2, phase=cbp.Paganin(delta_beta=1000, distance=0.3))


@pytest.mark.parametrize("args,error,words", [
    (dict(), ValueError, "one of delta_beta and alpha"),
    (dict(delta_beta=10, alpha=0.1), ValueError, "one of delta_beta and alpha"),
    (dict(delta_beta=0), ValueError, "delta_beta"),
    (dict(delta_beta=10, energy=float("nan")), ValueError, "energy"),
    (dict(delta_beta=10, distance=-1), ValueError, "distance"),
    (dict(delta_beta="10"), TypeError, "delta_beta"),
    (dict(alpha=True), TypeError, "alpha"),
])
def test_paganin_refuses_bad_values(args, error, words):
    with pytest.raises(error, match=words):
        cbp.Paganin(**args)


def test_paganin_alpha_is_delta_beta_and_phase_must_be_one(phase_scan):
    folder, _ = phase_scan
    assert cbp.Paganin(alpha=1 / (4 * math.pi ** 2 * 500)).delta_beta == pytest.approx(500)
    assert cbp.Paganin(delta_beta=5, energy=20) == cbp.Paganin(delta_beta=5, energy=20.0)
    with pytest.raises(TypeError, match="cbp.Paganin"):
        cbp.NXtomo(folder / "scan.nxs").slice(3, 23.5, phase="paganin:delta_beta=10")
