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
