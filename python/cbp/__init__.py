"""Filtered back-projection of parallel-beam tomography scans, from NumPy.

The suite's reconstruction engine, scan reader and slice files:

- ``reconstruct(sinogram, centre)``: one slice from an M x N sinogram, its
  projections at the uniform half-turn or at the ``angles=`` given;
- ``find_centre(sinogram, *, angles=None)``: the rotation centre of any
  sinogram;
- ``Reconstructor(width, projections)``: one engine kept for many slices,
  ``submit`` / ``result`` overlapping the caller's work with the engine's;
- ``Scan(folder)``: a scan folder (log, dark frame, frames): sinograms,
  the rotation-centre search and whole slices as ``slicerec`` makes them;
- ``read_slice(path)`` / ``read_slice_comment(path)`` /
  ``write_slice(path, image, ...)``: the 16-bit TIFF slice files and their
  comment.

Conventions, the same in every function:

- Options are keyword-only: ``reconstruct(sino, centre, pixel_size=6.5)``.
- Slices are float32 N x N arrays; functions that make one take ``out=``, a
  C-contiguous float32 N x N array to write it into (returned).
- ``pixel_size`` is the detector's pixel size in micrometres, and a slice
  made with one holds attenuation per centimetre (1/cm): the per-sample value
  times ``1e4 / pixel_size``. ``reconstruct`` and ``Reconstructor`` without a
  pixel size (``None``) give the engine's per-sample values, those of
  ``sinorec``; ``Scan.slice`` and ``Scan.stack`` always give 1/cm (1
  micrometre by default), as ``slicerec`` and ``stackrec`` do.

Failures raise TypeError (an argument of the wrong type: text or objects
where numbers belong, a fraction where a whole number belongs, a name that is
not a str), ValueError (a wrong value: out of range, wrong shape, unknown
name), OSError (files), RuntimeError (the device or the FFTs, calls out of
order) or MemoryError, with the text the programs print. Ctrl-C while the
engine works cancels its run and raises KeyboardInterrupt; engines of
different threads run side by side.
"""

from __future__ import annotations

import numbers
import operator
import os
import warnings
from typing import Any, Iterator, List, Literal, NamedTuple, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from importlib import metadata as _metadata

from . import _cbp
from ._common import RingsSetting, centre_step, pixel_size as _checked_pixel_size
from ._common import set_rings, stage_settings
from ._formats import NXtomo, TiffStack
from ._half_turns import find_overlap, stitch_half_turns
from ._iterative import backproject, project
from ._iterative import _algorithm_text, _reconstruct_iterative
from ._phase import Paganin, phase_fields as _phase_fields

try:
    __version__: str = _metadata.version("cbp")
except _metadata.PackageNotFoundError:  # a source tree on sys.path, not installed
    __version__ = "0+unknown"

__all__ = [
    "reconstruct",
    "Reconstructor",
    "find_centre",
    "Scan",
    "Sinogram",
    "SliceComment",
    "BlackFrameWarning",
    "read_slice",
    "read_slice_comment",
    "write_slice",
    "known_filters",
    "known_methods",
    "remove_stripes",
    "remove_zingers",
    "retrieve_phase",
    "Paganin",
    "NXtomo", "TiffStack",
    "find_overlap", "stitch_half_turns",
    "project", "backproject", "known_algorithms",
]

PathLike = Union[str, "os.PathLike[str]", bytes, "os.PathLike[bytes]"]


def known_filters() -> List[str]:
    """The filter names the engine knows.

    Returns
    -------
    list of str
        The names ``filter=`` takes, the default (``"chesler"``) first.
    """
    return list(_cbp.known_filters())


def known_algorithms() -> List[str]:
    """The reconstruction algorithms, the default (``"fbp"``) first.

    Returns
    -------
    list of str
        ``["fbp", "sirt", "cgls", "tv"]``.
    """
    return list(_cbp.known_algorithms())


def known_methods() -> List[str]:
    """The back-projection names the engine knows.

    Returns
    -------
    list of str
        The names ``method=`` takes, the default (``"direct"``) first.
    """
    return list(_cbp.known_methods())


class BlackFrameWarning(UserWarning):
    """A projection frame with a sample not above the dark frame's value; its
    row of the sinogram was replaced by the mean of the good projections."""


class Sinogram(NamedTuple):
    """A scan layer's corrected sinogram and the statistics of its rows.

    Attributes
    ----------
    data : numpy.ndarray
        M x N float64 attenuation values, projection m at
        ``offset + m * 180 / M`` degrees.
    tam : float
        The mean of the projection totals.
    tasd : float
        Their standard deviation.
    black_frames : list of str
        File names of the black frames, replaced by the mean projection.
    """

    data: np.ndarray
    tam: float
    tasd: float
    black_frames: List[str]


class SliceComment(NamedTuple):
    """The numbers a slice file's comment records.

    Attributes
    ----------
    projections : int
        Projections the slice was made from.
    pixel_size : float
        Micrometres.
    factor, low : float
        The 16-bit map: a stored sample s stands for ``low + s / factor``
        per centimetre.
    centre : float
        The rotation centre, in samples.
    tam, tasd : float
        The mean of the projection totals and their standard deviation.
    """

    projections: int
    pixel_size: float
    factor: float
    low: float
    centre: float
    tam: float
    tasd: float


# ---------------------------------------------------------------- checks
#
# Wrong types raise TypeError, wrong values ValueError.


def _int(name: str, value: Any, lowest: int, highest: int = 2**31 - 1) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a whole number, not {value!r}")
    try:
        v = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {value!r}") from None
    if v < lowest or v > highest:
        raise ValueError(f"{name} {v} outside {lowest}..{highest}")
    return v


def _real(name: str, value: Any, positive: bool = False) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {value!r}")
    v = float(value)
    if not np.isfinite(v) or (positive and v <= 0.0):
        raise ValueError(f"{name} must be a {'positive ' if positive else ''}finite number, not {v!r}")
    return v


def _number(name: str, value: Any) -> float:
    """A real number, finite or not (the comment's statistics)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {value!r}")
    return float(value)


def _pixel_size(value: Any) -> float:
    """A pixel size in micrometres: from 0.001 on, finite in single precision
    (the one rule of every program and scan class)."""
    return _checked_pixel_size(value)


def _path(path: Any) -> str:
    p = os.fsdecode(os.fspath(path))
    if "\0" in p:
        raise ValueError("file name contains a NUL character")
    return p


def _numbers(name: str, values: Any, what: str = "real numbers") -> np.ndarray:
    """values as an array of real numbers: TypeError for text, objects,
    complex values or None; ValueError for a ragged nesting."""
    if values is None:
        raise TypeError(f"{name} must be an array of real numbers, not None")
    try:
        a = np.asarray(values)
    except ValueError as e:
        raise ValueError(f"{name} is not an array of numbers: {e}") from None
    except TypeError as e:
        raise TypeError(f"{name} is not an array of numbers: {e}") from None
    if a.dtype.kind not in "fiu":
        raise TypeError(f"{name} must hold {what}, not {a.dtype}")
    return a


def _real_array(name: str, values: Any) -> np.ndarray:
    """values as a C-contiguous 2-D float64 array (a copy only where needed)."""
    a = _numbers(name, values, "real numbers (float32 or float64)")
    if a.ndim != 2:
        raise ValueError(f"{name} must be 2-dimensional, not of shape {a.shape}")
    if a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError(f"{name} of shape {a.shape} is empty")
    return np.ascontiguousarray(a, dtype=np.float64)


def _degrees(angles: Any, projections: int) -> np.ndarray:
    """angles (degrees, one per projection) as a float64 array; None as an
    empty one."""
    if angles is None:
        return np.empty(0)
    a = _numbers("angles", angles, "real numbers (degrees)")
    if a.ndim != 1:
        raise ValueError(f"angles must be 1-dimensional, not of shape {a.shape}")
    if a.shape[0] != projections:
        raise ValueError(f"{a.shape[0]} angles given for {projections} projections")
    a = a.astype(np.float64)
    if not np.all(np.isfinite(a)):
        raise ValueError(f"angle {int(np.argmin(np.isfinite(a)))} is not finite")
    return a


def _device(device: Any) -> int:
    if device is None:
        return _cbp.DEVICE_FROM_ENVIRONMENT
    return _int("device", device, 0)


def _name(kind: str, value: Any) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{kind} must be a name, not {value!r}")
    return value


def _out_array(out: Any) -> Optional[np.ndarray]:
    """out's type checked: None or a writable C-contiguous float32 array."""
    if out is None:
        return None
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy.ndarray, not {type(out).__name__}")
    if out.dtype != np.dtype(np.float32):
        raise TypeError(f"out must be a float32 array of native byte order, not {out.dtype}")
    if not out.flags.c_contiguous:
        raise ValueError("out must be C-contiguous")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    return out


def _check_out(out: Any, shape: Tuple[int, ...]) -> Optional[np.ndarray]:
    """out checked for an image of the given shape."""
    out = _out_array(out)
    if out is not None and out.shape != shape:
        raise ValueError(f"out of shape {out.shape}, not {shape}")
    return out


def _into(image: np.ndarray, out: Optional[np.ndarray]) -> np.ndarray:
    """image as float32: written into out when given (out checked)."""
    if out is None:
        return image.astype(np.float32)
    _check_out(out, image.shape)
    np.copyto(out, image, casting="same_kind")
    return out


# ---------------------------------------------------------------- the engine


class Reconstructor:
    """One engine for slices of ``width`` x ``width`` pixels from sinograms of
    ``projections`` x ``width`` values, kept set up across slices.

    ``submit`` loads a sinogram and starts its slice, returning while the
    engine back-projects; ``result`` waits for it and returns the slice. In
    between the caller may prepare the next sinogram::

        with cbp.Reconstructor(N, M) as rec:
            rec.submit(sinograms[0], centre)
            for k in range(1, len(sinograms)):
                sino = prepare(k)          # runs while the engine works
                slices.append(rec.result())
                rec.submit(sino, centre)
            slices.append(rec.result())

    The interpreter lock is let go while the engine works. ``close()`` (or
    leaving the ``with`` block) releases the engine.

    Parameters
    ----------
    width : int
        Detector samples per projection (N), the slice's side; 1 to 2**29.
    projections : int
        Projections per sinogram (M), from 1.
    filter : str, optional
        The convolution kernel by name (``known_filters()``).
    method : str, optional
        The back-projection by name (``known_methods()``).
    device : int, optional
        The device ordinal; None: the one the environment variable CUDA_GPU
        names, else 0 (the CPU build has one device, 0).
    angles : array_like, optional
        The projections' angles in degrees, one per projection, as the scan
        measured them (uneven steps, a half-turn that repeats its first angle
        at its end, a whole turn); each projection is weighted by the
        directions it covers. None: projection m at ``m * 180 / projections``
        degrees. The ``offset`` of a slice is added to every angle.

    Raises
    ------
    TypeError
        For a size or device that is not a whole number, a filter or method
        that is not a str, angles that are not real numbers.
    ValueError
        For a size or device out of range, an unknown filter or method (the
        message lists the known ones), angles of the wrong shape or count or
        not finite.
    RuntimeError, MemoryError
        When the engine cannot be set up.
    """

    def __init__(self, width: int, projections: int, *, filter: str = "chesler",
                 method: str = "direct", device: Optional[int] = None,
                 angles: Optional[npt.ArrayLike] = None) -> None:
        width = _int("width", width, 1, _cbp.MAX_WIDTH)
        projections = _int("projections", projections, 1)
        self._engine = _cbp.Engine(width, projections, _name("filter", filter),
                                   _name("method", method), _device(device),
                                   np.radians(_degrees(angles, projections)).tolist())

    @property
    def width(self) -> int:
        """Detector samples per projection, the slice's side."""
        return self._engine.width

    @property
    def projections(self) -> int:
        """Projections per sinogram."""
        return self._engine.projections

    def submit(self, sinogram: npt.ArrayLike, centre: float, *,
               pixel_size: Optional[float] = None, offset: float = 0.0) -> None:
        """Starts the slice of a sinogram and returns while the engine works.

        One slice at a time: collect it with ``result()`` before the next
        ``submit``. The engine keeps its own copy: the sinogram may change as
        soon as ``submit`` returns.

        Parameters
        ----------
        sinogram : array_like
            ``projections`` x ``width`` real values (see ``reconstruct``).
        centre : float
            The rotation centre in samples from the row's first sample, at
            most 1e6 either way.
        pixel_size : float, optional
            The detector's pixel size in micrometres (from 0.001 on): the
            slice is then per centimetre. None: per sample, as ``sinorec``.
        offset : float, optional
            The angle of the first projection, in degrees.

        Raises
        ------
        TypeError
            For a sinogram that is not an array of real numbers or numbers
            of the wrong type.
        ValueError
            For a sinogram of the wrong shape, or numbers out of range.
        RuntimeError
            When a slice is already under way or the engine is closed.
        """
        centre = _real("centre", centre)
        micrometres = 0.0 if pixel_size is None else _pixel_size(pixel_size)
        offset = _real("offset", offset)
        data = _real_array("sinogram", sinogram)
        if self._engine.open and data.shape != (self.projections, self.width):
            raise ValueError(
                f"sinogram of shape {data.shape}, not ({self.projections}, {self.width}) "
                "(projections, samples) as this Reconstructor was made for")
        self._engine.submit(data, 1.0, centre, offset, micrometres)

    def result(self, *, out: Optional[np.ndarray] = None) -> np.ndarray:
        """Waits for the slice that ``submit`` started.

        Parameters
        ----------
        out : numpy.ndarray, optional
            A C-contiguous float32 ``width`` x ``width`` array to write the
            slice into.

        Returns
        -------
        numpy.ndarray
            The ``width`` x ``width`` float32 slice (``out`` when given).

        Raises
        ------
        TypeError
            For an ``out`` that is not a float32 array.
        ValueError
            For an ``out`` of the wrong shape, not C-contiguous or read-only
            (checked before waiting; the slice stays to be collected).
        RuntimeError
            When no slice was started.
        """
        if out is None:
            return self._engine.collect()
        _check_out(out, (self.width, self.width))
        self._engine.collect_into(out)
        return out

    def reconstruct(self, sinogram: npt.ArrayLike, centre: float, *,
                    pixel_size: Optional[float] = None, offset: float = 0.0,
                    out: Optional[np.ndarray] = None) -> np.ndarray:
        """``submit``, then ``result``.

        Parameters
        ----------
        sinogram, centre, pixel_size, offset
            See ``submit``.
        out : numpy.ndarray, optional
            See ``result``.

        Returns
        -------
        numpy.ndarray
            The ``width`` x ``width`` float32 slice.

        Raises
        ------
        TypeError, ValueError, RuntimeError
            As ``submit`` and ``result``.
        """
        if out is not None:
            _check_out(out, (self.width, self.width))
        self.submit(sinogram, centre, pixel_size=pixel_size, offset=offset)
        return self.result(out=out)

    def close(self) -> None:
        """Releases the engine (a slice under way is waited for and dropped).

        Raises
        ------
        RuntimeError
            When the device reports a failure while releasing.
        """
        self._engine.close()

    def __enter__(self) -> "Reconstructor":
        return self

    def __exit__(self, *exc: Any) -> Literal[False]:
        self.close()
        return False


def reconstruct(sinogram: npt.ArrayLike, centre: float, *, pixel_size: Optional[float] = None,
                offset: float = 0.0, filter: str = "chesler", method: str = "direct",
                angles: Optional[npt.ArrayLike] = None, rings: Optional[str] = None,
                zingers: Optional[float] = None, algorithm: str = "fbp",
                iterations: Optional[int] = None, weight: Optional[float] = None,
                nonnegative: bool = False, tolerance: Optional[float] = None,
                progress: Optional[Any] = None,
                out: Optional[np.ndarray] = None) -> np.ndarray:
    """One slice: by filtered back-projection, exactly as ``sinorec`` makes
    it, or by an iterative algorithm over the projector pair (``project``,
    ``backproject``).

    Parameters
    ----------
    sinogram : array_like
        M x N real values (float32 or float64; other layouts are copied),
        projection m taken at ``offset + m * 180 / M`` degrees, or at
        ``offset + angles[m]``. Only values strictly between -100 and 100 are
        used; any other value (NaN and infinities included) counts as 0.
    centre : float
        The rotation centre in samples from the row's first sample, at most
        1e6 either way.
    pixel_size : float, optional
        The detector's pixel size in micrometres (from 0.001 on): the slice
        holds attenuation per centimetre, the per-sample value times
        ``1e4 / pixel_size``, as ``Scan.slice``. None (the default): per
        sample, exactly what ``sinorec`` writes.
    offset : float, optional
        The angle of the first projection, in degrees.
    filter, method : str, optional
        See ``Reconstructor``.
    angles : array_like, optional
        The projections' angles in degrees, M of them (see
        ``Reconstructor``); None for the uniform half-turn.
    rings : str or mapping, optional
        Stripe removal applied to the sinogram first, a setting
        ``"<method>[:name=value,...]"`` as CBP_RINGS takes, or the method and
        its parameters as a mapping, ``{"method": "all", "snr": 2.5}`` (see
        ``remove_stripes``); None: none.
    zingers : float, optional
        Zinger removal applied before the stripes, a threshold as CBP_ZINGERS
        takes (see ``remove_zingers``); None: none. With either stage on, a
        sample that is not finite is filled from its projection's
        neighbours before the stages (see ``remove_stripes``).
    algorithm : {"fbp", "sirt", "cgls", "tv"}, optional
        ``"fbp"`` (the default): filtered back-projection. ``"sirt"``: the
        simultaneous iterative reconstruction, each step weighted by the
        inverse row and column sums of the projector, from the filtered
        back-projection. ``"cgls"``: conjugate gradients for least squares,
        from zero; its data residual never rises. ``"tv"``: least squares
        plus a total-variation penalty (primal-dual), from the filtered
        back-projection: for few angles or noisy data of piecewise-constant
        samples. The filter is used for the start; the method chooses the
        projector pair.
    iterations : int, optional
        The iterative algorithms' iteration count; None: sirt 100, cgls 30,
        tv 200.
    weight : float, optional
        tv's penalty weight relative to the data (times the projection count
        and the data's mean attenuation); None: 0.1. Larger smooths more.
    nonnegative : bool, optional
        sirt and tv: no value below 0.
    tolerance : float, optional
        Stop once an iteration changes the image by less than this fraction
        (rms); None: run every iteration.
    progress : callable, optional
        Called after each iteration as ``progress(iteration, iterations,
        residual)``, residual the data misfit relative to the data; an
        exception it raises stops the run and is raised.
    out : numpy.ndarray, optional
        A C-contiguous float32 N x N array to write the slice into.

    Returns
    -------
    numpy.ndarray
        The N x N float32 slice (``out`` when given), row 0 at the top (y
        largest), column 0 at the left; only the circle whose rays stay on
        the detector is reconstructed.

    Raises
    ------
    TypeError
        For a sinogram or angles that are not arrays of real numbers, numbers
        or names of the wrong type, an ``out`` that is not a float32 array.
    ValueError
        For a sinogram that is not 2-D or is empty, numbers out of range,
        unknown names, angles of the wrong shape, an ``out`` of the wrong
        shape or layout.
    RuntimeError, MemoryError
        For failures of the device or the FFTs.

    Examples
    --------
    >>> image = cbp.reconstruct(sino, 511.5)                    # per sample
    >>> image = cbp.reconstruct(sino, 511.5, pixel_size=6.5)    # 1/cm
    >>> image = cbp.reconstruct(sino, 511.5, algorithm="cgls", iterations=3)
    """
    data = _real_array("sinogram", sinogram)
    if out is not None:
        _check_out(out, (data.shape[1], data.shape[1]))
    chosen = _algorithm_text(algorithm, iterations, weight, nonnegative, tolerance)
    if chosen != "fbp":
        c = _real("centre", centre)
        if abs(c) > 1e6:
            raise ValueError("centre must be a finite number of samples, at most 1e6 either way")
        micrometres = 0.0 if pixel_size is None else _pixel_size(pixel_size)
        o = _real("offset", offset)
        f, m = _name("filter", filter), _name("method", method)
        _degrees(angles, data.shape[0])
        if progress is not None and not callable(progress):
            raise TypeError(f"progress must be callable, not {progress!r}")
        data = _apply_stages(data, rings, zingers)
        return _reconstruct_iterative(data, c, micrometres, o, f, m, angles, chosen, progress,
                                      out)
    if progress is not None:
        raise ValueError("progress is reported by the iterative algorithms, not by fbp")
    data = _apply_stages(data, rings, zingers)
    with Reconstructor(data.shape[1], data.shape[0], filter=filter, method=method,
                       angles=angles) as rec:
        return rec.reconstruct(data, centre, pixel_size=pixel_size, offset=offset, out=out)


def find_centre(sinogram: npt.ArrayLike, *, angles: Optional[npt.ArrayLike] = None) -> float:
    """The rotation centre of a sinogram.

    The pairs of projections nearest to half a turn apart (every pair of a
    whole-turn scan, the two ends of a half-turn one) are mirrored onto each
    other; the best match is searched over the middle half of the row in half
    samples and refined to a fraction of a sample.

    Parameters
    ----------
    sinogram : array_like
        M x N real values, projection m at ``angles[m]`` degrees, or at
        ``m * 180 / M`` when angles is None.
    angles : array_like, optional
        The projections' angles in degrees, M of them.

    Returns
    -------
    float
        The centre in samples from the row's first sample.

    Raises
    ------
    TypeError
        For a sinogram or angles that are not arrays of real numbers.
    ValueError
        For a sinogram narrower than 4 samples or of fewer than 2
        projections, values or angles that are not finite, and angles with no
        two projections within 10 degrees of half a turn apart.
    """
    data = _real_array("sinogram", sinogram)
    return _cbp.find_centre(data, _degrees(angles, data.shape[0]).tolist())


# ---------------------------------------------------------------- stages


def _stage_sinogram(sinogram: Any) -> np.ndarray:
    """sinogram as a C-contiguous 2-D float64 array; TypeError for what is
    not an array of real numbers, ValueError for a wrong shape."""
    return _real_array("sinogram", sinogram)


def remove_stripes(sinogram: npt.ArrayLike, method: str = "sorting",
                   **params: Union[int, float, bool, str]) -> np.ndarray:
    """Removes stripes (the cause of ring artefacts) from a sinogram.

    Parameters
    ----------
    sinogram : array_like
        M x N real values, one row a projection (converted to float64).
    method : str, optional
        ``"sorting"`` (sort each column along the angles, median across the
        detector, sort back), ``"large"`` (large stripes), ``"dead"``
        (unresponsive and fluctuating columns, interpolated over), ``"all"``
        (dead, large, then sorting) or ``"wavelet-fft"`` (wavelet
        decomposition with Fourier damping). It names the operation, so it
        may be given by position.
    **params
        The method's parameters, by name, default in brackets: sorting
        ``size`` (21); large ``snr`` (3), ``size`` (51), ``drop_ratio``
        (0.1), ``normalise`` (True); dead ``snr`` (3), ``size`` (51),
        ``residual`` (True); all ``snr`` (3), ``large_size`` (51),
        ``small_size`` (21), ``drop_ratio`` (0.1); wavelet-fft ``levels``
        (5), ``sigma`` (1, from 0.001 to 1e9), ``wavelet`` ("db9"). Whole
        numbers are ints, flags bools, ``wavelet`` a name; numbers are
        finite, ``snr`` at most 1e6.

    Returns
    -------
    numpy.ndarray
        A new M x N float64 array; the input is not changed. A sample that
        is not finite (NaN, an infinity) is missing: it is filled by the
        straight line between the nearest finite samples of its projection
        before the stage runs, so that it does not spread.

    Raises
    ------
    TypeError
        For a sinogram that is not an array of real numbers, a method that is
        not a str or a parameter of the wrong kind (a float for a whole
        number, a number for a flag or a name).
    ValueError
        For a sinogram that is not 2-D or is empty, an unknown method or
        parameter, or a value out of range (with the message the programs
        print for CBP_RINGS).

    Examples
    --------
    >>> clean = cbp.remove_stripes(sino, "all", snr=2.5)
    """
    settings = _cbp.StageSettings()
    set_rings(settings, method, params)
    return _cbp.apply_stages(_stage_sinogram(sinogram), settings)


def remove_zingers(sinogram: npt.ArrayLike, *, threshold: float = 0.1) -> np.ndarray:
    """Removes zingers (single bright spikes) from a sinogram.

    Every sample that differs from the median of its 3 x 3 neighbourhood
    (across the detector and the angles) by more than ``threshold`` is
    replaced by that median.

    Parameters
    ----------
    sinogram : array_like
        M x N real values, one row a projection (converted to float64).
    threshold : float, optional
        In units of the sinogram (minus the log of the corrected intensity);
        above 0 and finite.

    Returns
    -------
    numpy.ndarray
        A new M x N float64 array; the input is not changed. Samples that
        are not finite are filled first, as ``remove_stripes`` does.

    Raises
    ------
    TypeError
        For a sinogram that is not an array of real numbers or a threshold
        that is not a real number.
    ValueError
        For a sinogram that is not 2-D or is empty, or a threshold not above 0.
    """
    if isinstance(threshold, bool) or not isinstance(threshold, numbers.Real):
        raise TypeError(f"threshold must be a number, not {type(threshold).__name__}")
    settings = _cbp.StageSettings()
    settings.set_zingers(float(threshold))
    return _cbp.apply_stages(_stage_sinogram(sinogram), settings)


def retrieve_phase(projections: npt.ArrayLike, *, pixel_size: float, distance: float,
                   energy: float, delta_beta: Optional[float] = None,
                   alpha: Optional[float] = None,
                   out: Optional[np.ndarray] = None) -> np.ndarray:
    """Single-material phase retrieval of flat-field-corrected projections.

    Each projection of intensities I/I0 becomes mu x thickness:
    ``-log IFFT(FFT(I/I0) / (1 + pi lambda z (delta/beta) |u|^2))``, with
    ``u`` the FFT's frequencies in cycles per metre, the wavelength ``lambda
    = 1.23984 nm / energy[keV]`` and ``z`` the distance; each projection is
    padded by repeating its edges, as ``volrec --phase`` does.

    Parameters
    ----------
    projections : array_like
        One projection (H x N) or a stack (M x H x N) of corrected
        intensities I/I0, all positive (converted to float32).
    pixel_size : float
        The detector's pixel size in micrometres.
    distance : float
        Sample to detector, in metres.
    energy : float
        Photon energy in keV.
    delta_beta : float, optional
        delta / beta of the material (the refractive index's decrement over
        its absorption index), e.g. about 1000 for soft tissue at 20 keV.
    alpha : float, optional
        The other spelling, ``alpha = 1 / (4 pi^2 delta/beta)``; give one of
        the two.
    out : numpy.ndarray, optional
        A C-contiguous float32 array of the projections' shape to write into
        (may be the input itself when that is float32).

    Returns
    -------
    numpy.ndarray
        float32 mu x thickness, the projections' shape (``out`` when given).

    Raises
    ------
    TypeError
        For projections that are not an array of real numbers, a value that
        is not a number, or an ``out`` that is not a float32 array.
    ValueError
        For a value that is not a finite number above 0, both or neither of
        ``delta_beta`` and ``alpha``, projections that are not 2-D or 3-D or
        are empty, or an intensity that is not a positive finite ratio (named
        by projection, row and column).
    MemoryError
        When the padded transform of a projection cannot be had.

    Examples
    --------
    >>> flat = np.full((8, 16), 0.9, dtype=np.float32)
    >>> thickness = cbp.retrieve_phase(flat, pixel_size=2, distance=0.3, energy=20,
    ...                                delta_beta=1000)
    >>> bool(np.allclose(thickness, -np.log(0.9), rtol=1e-4))
    True
    """
    if (delta_beta is None) == (alpha is None):
        raise ValueError("give one of delta_beta and alpha")
    ratio = (_real("delta_beta", delta_beta, positive=True) if delta_beta is not None
             else _cbp.delta_beta_from_alpha(_real("alpha", alpha, positive=True)))
    settings = [_real("energy", energy, positive=True), _real("distance", distance, positive=True),
                _real("pixel_size", pixel_size, positive=True)]
    a = _numbers("projections", projections, "real numbers (intensities I/I0)")
    if a.ndim not in (2, 3):
        raise ValueError(f"projections must be 2-D (H x N) or 3-D (M x H x N), not of shape {a.shape}")
    if a.size == 0:
        raise ValueError(f"projections of shape {a.shape} are empty")
    stack = np.ascontiguousarray(a, dtype=np.float32).reshape((-1,) + a.shape[-2:])
    result = _check_out(out, a.shape)
    if result is None:
        result = np.empty(a.shape, dtype=np.float32)
    _cbp.retrieve_phase(stack, result.reshape(stack.shape), ratio, *settings)
    return result


def _apply_stages(data: np.ndarray, rings: Any, zingers: Any) -> np.ndarray:
    """reconstruct's stages: zingers, then rings (None: none)."""
    if rings is None and zingers is None:
        return data
    return _cbp.apply_stages(data, stage_settings(rings, zingers))


# ---------------------------------------------------------------- scans


def _warn_black(names: List[str], stacklevel: int = 3) -> None:
    for name in names:
        warnings.warn(f"{name}: black frame, replaced by the mean of the good projections",
                      BlackFrameWarning, stacklevel=stacklevel)


class Scan:
    """A scan folder of the programs' format: "output.log", "dark.img" and the
    numbered frames.

    Opening reads the log and the dark frame's header; the frames are read
    when a layer is asked for.

    Parameters
    ----------
    folder : str or os.PathLike, optional
        The scan folder; the current one by default.

    Raises
    ------
    TypeError
        For a folder that is not a path.
    ValueError
        For a folder name holding a NUL character.
    OSError
        When the log or the dark frame cannot be read (the programs' words).
    """

    def __init__(self, folder: PathLike = ".") -> None:
        folder = _path(folder)
        self._scan = _cbp.ScanFolder("" if folder in ("", ".") else folder)
        self.folder = folder

    @property
    def width(self) -> int:
        """Detector samples per row (the dark frame's width)."""
        return self._scan.width

    @property
    def height(self) -> int:
        """Detector rows (layers) of the dark frame."""
        return self._scan.height

    @property
    def projections(self) -> int:
        """Projection frames the log lists."""
        return self._scan.projections

    def _layer(self, layer: Any) -> int:
        return _int("layer", layer, 0)

    def sinogram(self, layer: int) -> Sinogram:
        """The corrected sinogram of a layer (detector row), as the programs
        build it: dark-corrected, divided by the open beam interpolated in
        time, logarithm, baseline removed.

        Parameters
        ----------
        layer : int
            The detector row, 0 to ``height - 1``.

        Returns
        -------
        Sinogram
            The M x N float64 values and their statistics. Black frames are
            also reported as BlackFrameWarning.

        Raises
        ------
        TypeError
            For a layer that is not a whole number.
        ValueError
            For a layer that is not a row of the scan.
        OSError
            When a frame cannot be read.
        """
        data, tam, tasd, black = self._scan.sinogram(self._layer(layer))
        names = [self._scan.frame_name(f) for f in black]
        _warn_black(names)
        return Sinogram(data, tam, tasd, names)

    def find_centre(self, layer: int, *, refine: bool = True) -> float:
        """The rotation centre of a layer by the programs' search.

        The projection at 180 degrees is mirrored onto the first, the best
        match found in steps of 0.5, then refined to a fraction of a sample
        (as ``slicerec`` does with CBP_CENTRE=refine).

        Parameters
        ----------
        layer : int
            The detector row.
        refine : bool, optional
            False keeps the half-sample grid of ``slicerec``'s default search.

        Returns
        -------
        float
            The centre in samples.

        Raises
        ------
        TypeError, ValueError, OSError
            As ``sinogram``.
        """
        return self._scan.find_centre(self._layer(layer), bool(refine))

    def slice(self, layer: int, centre: Optional[float] = None, *, pixel_size: float = 1.0,
              offset: float = 0.0, out: Optional[np.ndarray] = None,
              phase: Optional[Paganin] = None) -> np.ndarray:
        """The slice of a layer as ``slicerec`` makes it, before its 16-bit
        map. ``write_slice`` stores it as ``slicerec`` does.

        Parameters
        ----------
        layer : int
            The detector row.
        centre : float, optional
            In samples (held in single precision, like the program's), at
            most 1e6 either way; None runs the refined centre search
            (``find_centre``).
        pixel_size : float, optional
            The detector's pixel size in micrometres (single precision), from
            0.001 on.
        offset : float, optional
            The angle of the first projection, in degrees.
        out : numpy.ndarray, optional
            A C-contiguous float32 N x N array to write the slice into.
        phase : cbp.Paganin, optional
            Phase retrieval of the projections before their logarithm, as
            ``CBP_PHASE`` asks ``slicerec`` for it (its energy and distance
            are needed: a scan folder has no place for them; the pixel size
            is ``pixel_size``). Samples at or below their dark are raised to
            a floor and reported as black frames.

        Returns
        -------
        numpy.ndarray
            The N x N float32 slice per centimetre (``out`` when given).
            Black frames are reported as BlackFrameWarning.

        Raises
        ------
        TypeError
            For numbers of the wrong type or an ``out`` that is not float32.
        ValueError
            For numbers out of range or an ``out`` of the wrong shape or
            layout.
        OSError
            When a frame cannot be read.
        RuntimeError, MemoryError
            For failures of the device or the FFTs.
        """
        layer = self._layer(layer)
        search = centre is None
        centre = 0.0 if search else _real("centre", centre)
        pixel_size = _pixel_size(pixel_size)
        offset = _real("offset", offset)
        _check_out(out, (self.width, self.width))
        image, _, _, _, black = self._scan.slice(layer, search, centre, pixel_size, offset,
                                                 *_phase_fields(phase))
        _warn_black([self._scan.frame_name(f) for f in black])
        return _into(image, out)

    def stack(self, first: int, last: int, centre_first: float,
              centre_last: Optional[float] = None, *, pixel_size: float = 1.0,
              offset: float = 0.0, filter: str = "chesler", method: str = "direct",
              phase: Optional[Paganin] = None) -> Iterator[Tuple[int, np.ndarray]]:
        """The slices of layers ``first`` to ``last`` inclusive, through
        ``stackrec``'s pass; the engine back-projects the next layer while
        the caller works on the one yielded.

        The centre line is the one every scan class draws (``NXtomo.stack``,
        ``TiffStack.stack``, ``volrec --centre C1:C2``): ``centre_first`` at
        ``first`` and ``centre_last`` at ``last``, so layer k gets
        ``centre_first + (k - first) * (centre_last - centre_first) / (last -
        first)``. ``stackrec a c1 b c2`` puts ``c2`` one layer past ``b``
        instead: its slices are those of ``Scan.stack(a, b, c1, c1 + (c2 -
        c1) * (b - a) / (b + 1 - a))``.

        Parameters
        ----------
        first, last : int
            The first and the last layer.
        centre_first : float
            The centre at ``first``, in samples.
        centre_last : float, optional
            The centre at ``last``; None keeps ``centre_first`` for every
            layer. Unlike the format classes, a scan folder's stack takes no
            centre search: ``find_centre`` gives one.
        pixel_size : float, optional
            Micrometres, from 0.001 on, finite in single precision (the
            default, 1, is the scan programs'): the slices are always per
            centimetre, where the format classes give values per sample
            without a pixel size.
        offset : float, optional
            The angle of the first projection, in degrees.
        filter, method : str, optional
            See ``Reconstructor``.
        phase : cbp.Paganin, optional
            As for ``slice``: the slices of ``stackrec`` with ``CBP_PHASE``.

        Yields
        ------
        (int, numpy.ndarray)
            The layer and its N x N float32 slice per centimetre
            (``slice``'s values), in layer order. Black frames are reported
            as BlackFrameWarning.

        Raises
        ------
        TypeError
            For numbers or names of the wrong type.
        ValueError
            For layers that are not rows of the scan, ``last`` before
            ``first``, numbers out of range, unknown names.
        OSError
            When a frame cannot be read.
        RuntimeError, MemoryError
            For failures of the device or the FFTs.
        """
        first = self._layer(first)
        last = self._layer(last)
        if last < first:
            raise ValueError(f"last layer {last} is before the first, {first}")
        centre_first = _real("centre_first", centre_first)
        step = centre_step(first, last, centre_first, centre_last)
        pixel_size = _pixel_size(pixel_size)
        offset = _real("offset", offset)
        folder = "" if self.folder in ("", ".") else self.folder
        job = _cbp.ScanStack(folder, first, last, centre_first, step, pixel_size,
                             offset, _name("filter", filter), _name("method", method),
                             *_phase_fields(phase))
        while True:
            item = job.next()
            if item is None:
                return
            layer, image, black = item
            _warn_black([job.frame_name(f) for f in black])
            yield layer, image.astype(np.float32)

    def __repr__(self) -> str:
        return (f"cbp.Scan({self.folder!r}: {self.projections} projections of "
                f"{self.width} x {self.height})")


# ---------------------------------------------------------------- slice files


def write_slice(path: PathLike, image: npt.ArrayLike, *, projections: int = 0,
                pixel_size: float = 1.0, centre: float = 0.0, tam: float = 0.0,
                tasd: float = 0.0) -> None:
    """Stores a per-centimetre image as a 16-bit TIFF slice file the way the
    scan programs store theirs.

    The image is mapped linearly between its minimum and maximum (as there, a
    minimum above 32000 counts as 32000 and a maximum below -32000 as
    -32000), with the slice comment that records the map and the numbers
    given here. The file appears under its name only whole and synced; a
    symbolic link of that name is replaced, never written through, and a
    named pipe or device of that name is refused (OSError) and left alone.

    Parameters
    ----------
    path : str or os.PathLike
        The file to write.
    image : array_like
        Rows x columns real values per centimetre (float32 or float64).
    projections : int, optional
        Projections the slice was made from, for the comment.
    pixel_size : float, optional
        Micrometres (single precision), from 0.001 on.
    centre : float, optional
        The rotation centre in samples, at most 1e6 either way.
    tam, tasd : float, optional
        The mean of the projection totals and their standard deviation.

    Raises
    ------
    TypeError
        For an image that is not an array of real numbers or numbers of the
        wrong type.
    ValueError
        For what ``read_slice`` would refuse or read back wrongly, before
        anything is written: an image that is not 2-D, a value that is not
        finite, values spanning more than 1.31e8 per cm, an image beyond
        65535 a side or 2^29 pixels, a pixel size below 0.001 micrometres (or
        beyond single precision), a centre more than 1e6 samples out, a file
        name holding a NUL character.
    OSError
        When the file cannot be stored.
    """
    path = _path(path)
    data = _real_array("image", image)
    _cbp.write_slice(path, data, _int("projections", projections, -2**31),
                     _real("pixel_size", pixel_size), _real("centre", centre),
                     _number("tam", tam), _number("tasd", tasd))


def _read_slice_file(path: PathLike) -> Tuple[np.ndarray, SliceComment]:
    """A slice file's float64 image and its comment."""
    image, projections, pixel_size, factor, low, centre, tam, tasd = _cbp.read_slice(_path(path))
    return image, SliceComment(projections, pixel_size, factor, low, centre, tam, tasd)


@overload
def read_slice(path: PathLike, *, out: Optional[np.ndarray] = ...,
               comment: Literal[False] = ...) -> np.ndarray: ...


@overload
def read_slice(path: PathLike, *, out: Optional[np.ndarray] = ...,
               comment: Literal[True]) -> Tuple[np.ndarray, SliceComment]: ...


def read_slice(path: PathLike, *, out: Optional[np.ndarray] = None,
               comment: bool = False) -> Union[np.ndarray, Tuple[np.ndarray, SliceComment]]:
    """Reads a slice file back to per-centimetre values through the map its
    comment records.

    Each value is within one step (1 / factor) of what was stored, give or
    take what the comment's six decimals of factor and low add, and float32's
    rounding.

    Parameters
    ----------
    path : str or os.PathLike
        The slice file: a regular file holding one page of unsigned 16-bit
        samples, at most 65535 a side and 2^29 in all.
    out : numpy.ndarray, optional
        A C-contiguous float32 array of the file's rows x columns to write the
        image into.
    comment : bool, optional
        Deprecated: True returns ``(image, SliceComment)`` and warns; use
        ``read_slice_comment``.

    Returns
    -------
    numpy.ndarray
        The rows x columns float32 image per centimetre (``out`` when given).

    Raises
    ------
    TypeError
        For an ``out`` that is not a float32 array.
    ValueError
        For an ``out`` of another shape than the file's image (nothing is
        written into it) or a file name holding a NUL character.
    OSError
        For anything else than a slice file ("<path> : not a readable slice
        (<why>).").
    """
    if comment:
        warnings.warn("read_slice(path, comment=True) is deprecated: use read_slice(path) and "
                      "read_slice_comment(path)", DeprecationWarning, stacklevel=2)
    out = _out_array(out)
    image, fields = _read_slice_file(path)
    image = _into(image, out)
    if comment:
        return image, fields
    return image


def read_slice_comment(path: PathLike) -> SliceComment:
    """The numbers a slice file's comment records.

    Parameters
    ----------
    path : str or os.PathLike
        The slice file (as ``read_slice`` takes it).

    Returns
    -------
    SliceComment
        Projections, pixel size (micrometres), the 16-bit map's factor and
        low, centre, TAM and TASD.

    Raises
    ------
    ValueError
        For a file name holding a NUL character.
    OSError
        For anything else than a slice file, as ``read_slice``.
    """
    return _read_slice_file(path)[1]
