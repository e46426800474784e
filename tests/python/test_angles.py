"""Projection angles as given (degrees, keyword-only) and the centre search on
any sinogram, on sinograms of a disc and an off-centre square computed
exactly."""

import numpy as np
import pytest

import cbp


def _sinogram(width, degrees, centre):
    """Line integrals of a disc (radius 20, at (6, -4)) and a square (side 12,
    at (-10, 8)) at the given angles, detector sample j at j - centre."""
    theta = np.radians(np.asarray(degrees, dtype=np.float64))[:, None]
    s = np.arange(width)[None, :] - centre
    # Disc: chord length at distance d from its centre.
    d = s - (6 * np.cos(theta) - 4 * np.sin(theta))
    disc = 2 * np.sqrt(np.clip(400 - d**2, 0, None))
    # Square: sampled finely along each ray.
    t = np.linspace(-40, 40, 1601)
    x = s[..., None] * np.cos(theta)[..., None] - t * np.sin(theta)[..., None]
    y = s[..., None] * np.sin(theta)[..., None] + t * np.cos(theta)[..., None]
    inside = (np.abs(x + 10) <= 6) & (np.abs(y - 8) <= 6)
    square = inside.sum(axis=-1) * (t[1] - t[0])
    return 0.01 * (disc + square)


def _truth(width):
    half = (width - 1) / 2
    x = np.arange(width)[None, :] - half
    y = half - np.arange(width)[:, None]
    disc = (x - 6) ** 2 + (y + 4) ** 2 <= 400
    square = (np.abs(x + 10) <= 6) & (np.abs(y - 8) <= 6)
    return 0.01 * (disc.astype(float) + square)


# Angles, and whether the scan read as a uniform half-turn is far worse.
SCANS = {
    "half_turn_inclusive": (np.linspace(0, 180, 121), False),
    "whole_turn": (np.arange(240) * 1.5, True),
    "uneven": (180 * (np.arange(120) / 120) ** 1.4, True),
}


@pytest.mark.parametrize("method", cbp.known_methods())
@pytest.mark.parametrize("degrees,far", SCANS.values(), ids=SCANS.keys())
def test_angles_reconstruct_as_well_as_the_uniform_half_turn(method, degrees, far):
    width, centre = 80, 40.25
    truth = _truth(width)
    disc = (np.arange(width)[None, :] - 39.5) ** 2 + (np.arange(width)[:, None] - 39.5) ** 2 < 36**2

    def error(image):
        return np.sqrt(np.mean((image[disc] - truth[disc]) ** 2))

    uniform = np.arange(120) * 1.5
    reference = error(cbp.reconstruct(_sinogram(width, uniform, centre), centre, method=method))
    sino = _sinogram(width, degrees, centre)
    image = cbp.reconstruct(sino, centre, method=method, angles=degrees)
    given = error(image)
    with cbp.Reconstructor(width, len(degrees), method=method, angles=list(degrees)) as rec:
        again = rec.reconstruct(sino, centre)
    assert given < 1.2 * reference
    # (The Fourier method's threads may add in another order from run to run.)
    assert np.abs(again - image).max() <= 1e-5 * np.ptp(image)
    if far:
        assert error(cbp.reconstruct(sino, centre, method=method)) > 1.5 * given


def test_uniform_angles_give_the_slice_of_no_angles():
    sino = _sinogram(64, np.arange(90) * 2.0, 31.5)
    plain = cbp.reconstruct(sino, 31.5, offset=10.0)
    given = cbp.reconstruct(sino, 31.5, offset=10.0, angles=np.arange(90) * 2.0)
    assert np.abs(given - plain).max() <= 2e-5 * np.ptp(plain)


@pytest.mark.parametrize("angles,message", [
    ([0.0, 1.0], "2 angles given for 90 projections"),
    (np.full(90, np.nan), "angle 0 is not finite"),
    (np.zeros((90, 1)), "angles must be 1-dimensional"),
])
def test_bad_angles_are_value_errors(angles, message):
    sino = np.ones((90, 32))
    with pytest.raises(ValueError, match=message):
        cbp.reconstruct(sino, 15.5, angles=angles)
    with pytest.raises(ValueError, match=message):
        cbp.Reconstructor(32, 90, angles=angles)
    with pytest.raises(ValueError, match=message):
        cbp.find_centre(sino, angles=angles)


@pytest.mark.parametrize("angles", [["a"] * 90, np.array([object()] * 90), 90 * [1j]])
def test_angles_that_are_not_numbers_are_type_errors(angles):
    sino = np.ones((90, 32))
    with pytest.raises(TypeError, match="angles must hold real numbers"):
        cbp.reconstruct(sino, 15.5, angles=angles)
    with pytest.raises(TypeError, match="angles must hold real numbers"):
        cbp.Reconstructor(32, 90, angles=angles)
    with pytest.raises(TypeError, match="angles must hold real numbers"):
        cbp.find_centre(sino, angles=angles)


def test_angles_are_keyword_only():
    with pytest.raises(TypeError):
        cbp.Reconstructor(32, 2, "chesler", "direct", None, [0.0, 90.0])


CENTRES = {
    "half_turn": (None, 180, 47.3),
    "whole_turn": (np.arange(360) * 1.0, 360, 50.8),
    "uneven": (180 * (np.arange(150) / 149) ** 1.3, 150, 44.6),
}


@pytest.mark.parametrize("angles,M,centre", CENTRES.values(), ids=CENTRES.keys())
def test_find_centre_within_a_tenth_of_a_sample(angles, M, centre):
    degrees = np.arange(M) * 180 / M if angles is None else angles
    sino = _sinogram(96, degrees, centre)
    assert abs(cbp.find_centre(sino, angles=angles) - centre) < 0.1
    assert abs(cbp.find_centre(sino.astype(np.float32), angles=angles) - centre) < 0.1


def test_find_centre_refuses_a_scan_without_opposite_projections():
    with pytest.raises(ValueError, match="no two projections half a turn apart"):
        cbp.find_centre(np.ones((3, 16)), angles=[0, 45, 90])
