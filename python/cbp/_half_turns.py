"""Offset-axis (half-acquisition) full turns: the overlap and the stitching."""

from __future__ import annotations

from typing import Tuple

import numpy as np
import numpy.typing as npt

from . import _cbp


def _inputs(sinogram: npt.ArrayLike, angles: npt.ArrayLike) -> Tuple[np.ndarray, list]:
    from . import _degrees, _real_array
    data = _real_array("sinogram", sinogram)
    if angles is None:
        raise TypeError("angles: the projections' angles over a full turn are needed")
    return data, _degrees(angles, data.shape[0]).tolist()


def find_overlap(sinogram: npt.ArrayLike, angles: npt.ArrayLike) -> Tuple[int, float, float]:
    """Where the axis of an offset-axis full turn lies.

    Each projection of the first half turn is correlated with the opposed one,
    mirrored, over the samples both see; the best match, anywhere on the
    detector, is refined to a fraction of a sample.

    Parameters
    ----------
    sinogram : array_like
        M x N real values, projection m at ``angles[m]`` degrees.
    angles : array_like
        The M angles in degrees, over a full turn.

    Returns
    -------
    side : int
        +1 when the axis lies right of the detector's middle, -1 left of it.
    overlap : float
        Samples both half turns see: ``N - abs(2 * centre - (N - 1))``.
    centre : float
        The centre in samples from the row's first sample.

    Raises
    ------
    TypeError
        For a sinogram or angles that are not arrays of real numbers.
    ValueError
        For angles that are not a full turn, a sinogram narrower than 16
        samples, or rows with nothing to match.
    """
    data, degrees = _inputs(sinogram, angles)
    side, overlap, centre = _cbp.find_overlap(data, degrees)
    return int(side), float(overlap), float(centre)


def stitch_half_turns(sinogram: npt.ArrayLike, centre: float,
                      angles: npt.ArrayLike) -> Tuple[np.ndarray, float, np.ndarray]:
    """The two half turns of an offset-axis full turn as one half-turn sinogram.

    The stitched rows lie on the detector's own grid: its samples where only
    it saw, the opposed projection's interpolated onto that grid where only
    that one did, and across the overlap both, weighted linearly so that the
    weights sum to one.

    Parameters
    ----------
    sinogram : array_like
        M x N real values, projection m at ``angles[m]`` degrees.
    centre : float
        The rotation centre in the detector's samples.
    angles : array_like
        The M angles in degrees, over a full turn.

    Returns
    -------
    sinogram : numpy.ndarray
        The first half turn's projections, about ``2 * max(centre, N - 1 -
        centre) + 1`` samples wide, float64.
    centre : float
        The centre in the stitched sinogram's samples.
    angles : numpy.ndarray
        The first half turn's angles in degrees.

    Raises
    ------
    TypeError
        For a sinogram or angles that are not arrays of real numbers.
    ValueError
        For angles that are not a full turn or a centre that is not usable.
    """
    from . import _real
    data, degrees = _inputs(sinogram, angles)
    stitched, new_centre, new_angles = _cbp.stitch_half_turns(data, _real("centre", centre),
                                                              degrees)
    return np.asarray(stitched), float(new_centre), np.asarray(new_angles, dtype=np.float64)
