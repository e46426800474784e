"""The projector pair (forward projection and unfiltered back-projection) and
the iterative reconstructions behind ``reconstruct(..., algorithm=...)``."""

from __future__ import annotations

from typing import Any, Callable, Optional

import numpy as np
import numpy.typing as npt

from . import _cbp

_ALGORITHMS = ("fbp", "sirt", "cgls", "tv")


def _float_image(name: str, values: Any) -> np.ndarray:
    """values as a C-contiguous 2-D float32 array (a copy only where needed)."""
    from . import _numbers
    a = _numbers(name, values, "real numbers (float32 or float64)")
    if a.ndim != 2:
        raise ValueError(f"{name} must be 2-dimensional, not of shape {a.shape}")
    if a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError(f"{name} of shape {a.shape} is empty")
    return np.ascontiguousarray(a, dtype=np.float32)


def _radians(angles: Any, projections: int) -> list:
    """angles in degrees, one per projection, as a list of radians."""
    from . import _degrees
    return np.radians(_degrees(angles, projections)).tolist()


def _centre(centre: Any, width: int) -> float:
    from . import _real
    if centre is None:
        return (width - 1) / 2.0
    c = _real("centre", centre)
    if abs(c) > 1e6:
        raise ValueError(f"centre must be at most 1e6 samples either way, not {c!r}")
    return c


def _method(method: Any) -> str:
    from . import _name
    return _name("method", method)


def project(image: npt.ArrayLike, angles: npt.ArrayLike, *, centre: Optional[float] = None,
            method: str = "direct") -> np.ndarray:
    """The forward projection of a slice: its line integrals.

    The transpose (adjoint) of ``backproject`` with the same angles, centre
    and method: ``(project(x) * y).sum()`` equals ``(x * backproject(y)).sum()``
    to rounding.

    Parameters
    ----------
    image : array_like
        N x N real values, row 0 at the top (y largest), pixel (ix, iy) at
        ``x = ix - (N-1)/2``, ``y = (N-1)/2 - iy``; only the reconstruction
        circle (the pixels whose rays stay on the detector) takes part.
    angles : array_like
        The projections' angles in degrees, M of them.
    centre : float, optional
        The rotation centre in samples from the row's first sample; None (the
        default): the middle of the row, ``(N-1)/2``.
    method : str, optional
        ``"direct"`` (linear interpolation on the detector, transposed) or
        ``"fourier"`` (through non-uniform FFTs; see ``known_methods``).

    Returns
    -------
    numpy.ndarray
        The M x N float32 sinogram, in the image's units times one sample:
        projection m's ray through (x, y) meets sample
        ``x cos(angle) + y sin(angle) + centre``.

    Raises
    ------
    TypeError
        For an image or angles that are not arrays of real numbers, a method
        that is not a name.
    ValueError
        For an image that is not square and 2-D, angles of the wrong shape or
        not finite, a centre out of range, an unknown method.

    Examples
    --------
    >>> image = cbp.backproject(sino, 511.5)
    >>> again = cbp.project(image, np.arange(90) * 2.0, centre=511.5)
    """
    data = _float_image("image", image)
    if data.shape[0] != data.shape[1]:
        raise ValueError(f"image must be square, not of shape {data.shape}")
    from . import _numbers
    a = _numbers("angles", angles, "real numbers (degrees)")
    if a.ndim != 1 or a.shape[0] < 1:
        raise ValueError(f"angles must be 1-dimensional and not empty, not of shape {a.shape}")
    radians = _radians(a, a.shape[0])
    return _cbp.project(data, radians, _centre(centre, data.shape[0]), _method(method))


def backproject(sinogram: npt.ArrayLike, centre: float, *,
                angles: Optional[npt.ArrayLike] = None, method: str = "direct") -> np.ndarray:
    """The unfiltered back-projection of a sinogram, the transpose of
    ``project``.

    Parameters
    ----------
    sinogram : array_like
        M x N real values, projection m at ``angles[m]`` degrees, or at
        ``m * 180 / M`` when angles is None.
    centre : float
        The rotation centre in samples from the row's first sample.
    angles : array_like, optional
        The projections' angles in degrees, M of them.
    method : str, optional
        As ``project``.

    Returns
    -------
    numpy.ndarray
        The N x N float32 image: each pixel the sum over the projections of
        the row linearly interpolated where its ray meets the detector; 0
        outside the reconstruction circle.

    Raises
    ------
    TypeError, ValueError
        As ``project``.

    Examples
    --------
    >>> image = cbp.backproject(sino, 255.5)
    """
    data = _float_image("sinogram", sinogram)
    radians = [] if angles is None else _radians(angles, data.shape[0])
    from . import _real
    c = _real("centre", centre)
    return _cbp.backproject(data, radians, _centre(c, data.shape[1]), _method(method))


def _algorithm_text(algorithm: Any, iterations: Any, weight: Any, nonnegative: Any,
                    tolerance: Any) -> str:
    """The settings as the library reads them, ``"cgls:iterations=30"``."""
    from . import _int, _real
    if not isinstance(algorithm, str):
        raise TypeError(f"algorithm must be a name, not {algorithm!r}")
    if algorithm not in _ALGORITHMS:
        raise ValueError(f"unknown algorithm {algorithm!r} (known: {', '.join(_ALGORITHMS)})")
    if not isinstance(nonnegative, (bool, np.bool_)):
        raise TypeError(f"nonnegative must be True or False, not {nonnegative!r}")
    settings = []
    if iterations is not None:
        settings.append(f"iterations={_int('iterations', iterations, 1, 100000)}")
    if weight is not None:
        if algorithm != "tv":
            raise ValueError(f"weight is a setting of tv, not of {algorithm}")
        w = _real("weight", weight)
        if w < 0:
            raise ValueError(f"weight must be 0 or more, not {w!r}")
        settings.append(f"weight={w!r}")
    if nonnegative:
        if algorithm not in ("sirt", "tv"):
            raise ValueError(f"nonnegative is a setting of sirt and tv, not of {algorithm}")
        settings.append("nonnegative=1")
    if tolerance is not None:
        t = _real("tolerance", tolerance)
        if not 0 <= t < 1:
            raise ValueError(f"tolerance must be from 0 up to 1, not {t!r}")
        settings.append(f"tolerance={t!r}")
    if algorithm == "fbp":
        if settings:
            raise ValueError("iterations, weight, nonnegative and tolerance are settings of "
                             "the iterative algorithms, not of fbp")
        return "fbp"
    return algorithm + (":" + ",".join(settings) if settings else "")


def _reconstruct_iterative(data: np.ndarray, centre: float, micrometres: float, offset: float,
                           filter: str, method: str, angles: Any, algorithm: str,
                           progress: Optional[Callable[[int, int, float], Any]],
                           out: Optional[np.ndarray]) -> np.ndarray:
    from . import _degrees
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable, not {progress!r}")
    N = data.shape[1]
    image = out if out is not None else np.empty((N, N), dtype=np.float32)
    radians = np.radians(_degrees(angles, data.shape[0])).tolist()
    _cbp.reconstruct_iterative(data, centre, offset, radians, filter, method, algorithm,
                               micrometres, image, progress)
    return image
