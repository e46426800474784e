"""Filtered back-projection of parallel-beam tomography scans, from NumPy.

The suite's reconstruction engine, scan reader and slice files:

- ``reconstruct(sinogram, centre)``: one slice from an M x N sinogram, its
  projections at the uniform half-turn or at the ``angles=`` given;
- ``find_centre(sinogram, angles=None)``: the rotation centre of any sinogram;
- ``Reconstructor(width, projections)``: one engine kept for many slices,
  ``submit`` / ``result`` overlapping the caller's work with the engine's;
- ``Scan(folder)``: a scan folder (log, dark frame, frames): sinograms,
  the rotation-centre search and whole slices as ``slicerec`` makes them;
- ``read_slice(path)`` / ``write_slice(path, image, ...)``: the 16-bit TIFF
  slice files with their comment.

Failures raise ValueError (bad arguments), OSError (files), RuntimeError
(the device or the FFTs, calls out of order) or MemoryError, with the text
the programs print. Ctrl-C while the engine works cancels its run and raises
KeyboardInterrupt; engines of different threads run side by side.
"""

from __future__ import annotations

import numbers
import operator
import os
import warnings
from typing import List, NamedTuple, Optional

import numpy as np

from . import _cbp
from ._formats import NXtomo, TiffStack

__all__ = [
    "reconstruct",
    "Reconstructor",
    "find_centre",
    "Scan",
    "Sinogram",
    "SliceComment",
    "BlackFrameWarning",
    "read_slice",
    "write_slice",
    "known_filters",
    "known_methods",
    "remove_stripes",
    "remove_zingers",
    "NXtomo", "TiffStack",
]


def known_filters() -> List[str]:
    """The filter names the engine knows, the default ("chesler") first."""
    return [n.strip() for n in _cbp.known_filters().split(",")]


def known_methods() -> List[str]:
    """The back-projection names the engine knows, the default first."""
    return [n.strip() for n in _cbp.known_methods().split(",")]


class BlackFrameWarning(UserWarning):
    """A projection frame with a sample not above the dark frame's value; its
    row of the sinogram was replaced by the mean of the good projections."""


class Sinogram(NamedTuple):
    """A scan layer's corrected sinogram and the statistics of its rows."""

    data: np.ndarray  # M x N float64 attenuation values, projection m at offset + m*180/M degrees
    tam: float  # mean of the projection totals
    tasd: float  # their standard deviation
    black_frames: List[str]  # file names of the black frames, replaced by the mean projection


class SliceComment(NamedTuple):
    """The numbers a slice file's comment records."""

    projections: int
    pixel_size: float  # micrometres
    factor: float  # a stored sample s stands for low + s / factor per centimetre
    low: float
    centre: float
    tam: float
    tasd: float


# ---------------------------------------------------------------- checks


def _int(name, value, lowest, highest=2**31 - 1):
    try:
        v = operator.index(value)
    except TypeError:
        raise ValueError(f"{name} must be a whole number, not {value!r}") from None
    if v < lowest or v > highest:
        raise ValueError(f"{name} {v} outside {lowest}..{highest}")
    return v


def _real(name, value, positive=False):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a number, not {value!r}")
    v = float(value)
    if not np.isfinite(v) or (positive and v <= 0.0):
        raise ValueError(f"{name} must be a {'positive ' if positive else ''}finite number, not {v!r}")
    return v


def _path(path):
    p = os.fsdecode(os.fspath(path))
    if "\0" in p:
        raise ValueError("file name contains a NUL character")
    return p


def _real_array(name, values):
    """values as a C-contiguous 2-D float64 array (a copy only where needed)."""
    try:
        a = np.asarray(values)
    except (ValueError, TypeError) as e:
        raise ValueError(f"{name} is not an array of numbers: {e}") from None
    if a.dtype.kind not in "fiu":
        raise ValueError(f"{name} must hold real numbers (float32 or float64), not {a.dtype}")
    if a.ndim != 2:
        raise ValueError(f"{name} must be 2-dimensional, not of shape {a.shape}")
    if a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError(f"{name} of shape {a.shape} is empty")
    return np.ascontiguousarray(a, dtype=np.float64)


def _degrees(angles, projections):
    """angles (degrees, one per projection) as a float64 array; None as an
    empty one."""
    if angles is None:
        return np.empty(0)
    try:
        a = np.asarray(angles)
    except (ValueError, TypeError) as e:
        raise ValueError(f"angles is not an array of numbers: {e}") from None
    if a.dtype.kind not in "fiu":
        raise ValueError(f"angles must hold real numbers (degrees), not {a.dtype}")
    if a.ndim != 1:
        raise ValueError(f"angles must be 1-dimensional, not of shape {a.shape}")
    if a.shape[0] != projections:
        raise ValueError(f"{a.shape[0]} angles given for {projections} projections")
    a = a.astype(np.float64)
    if not np.all(np.isfinite(a)):
        raise ValueError(f"angle {int(np.argmin(np.isfinite(a)))} is not finite")
    return a


def _device(device):
    if device is None:
        return _cbp.DEVICE_FROM_ENVIRONMENT
    return _int("device", device, 0)


def _name(kind, value):
    if not isinstance(value, str):
        raise ValueError(f"{kind} must be a name, not {value!r}")
    return value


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

    filter: the convolution kernel by name (``known_filters()``); method: the
    back-projection by name (``known_methods()``); device: the device
    ordinal, by default the one that the environment variable CUDA_GPU names,
    else 0 (the CPU build has one device, 0). angles (keyword only): the
    projections' angles in degrees, one per projection, as the scan measured
    them (uneven steps, a half-turn that repeats its first angle at its end, a
    whole turn); each projection is weighted by the directions it covers.
    None: projection m at ``m * 180 / projections`` degrees. The ``offset`` of
    a slice is added to every angle. The interpreter lock is let go while the
    engine works. ``close()`` (or leaving the ``with`` block)
    releases the engine.
    """

    def __init__(self, width, projections, filter="chesler", method="direct", device=None, *,
                 angles=None):
        width = _int("width", width, 1, 2**29)
        projections = _int("projections", projections, 1)
        self._engine = _cbp.Engine(width, projections, _name("filter", filter),
                                   _name("method", method), _device(device),
                                   np.radians(_degrees(angles, projections)).tolist())

    @property
    def width(self) -> int:
        return self._engine.width

    @property
    def projections(self) -> int:
        return self._engine.projections

    def submit(self, sinogram, centre, pixel_size=1.0, offset=0.0) -> None:
        """Starts the slice of sinogram (see ``reconstruct`` for the arguments)
        and returns while the engine works. One slice at a time: collect it
        with ``result()`` before the next ``submit``."""
        centre = _real("centre", centre)
        pixel_size = _real("pixel_size", pixel_size, positive=True)
        offset = _real("offset", offset)
        data = _real_array("sinogram", sinogram)
        if self._engine.open and data.shape != (self.projections, self.width):
            raise ValueError(
                f"sinogram of shape {data.shape}, not ({self.projections}, {self.width}) "
                "(projections, samples) as this Reconstructor was made for")
        self._engine.submit(data, pixel_size, centre, offset)

    def result(self) -> np.ndarray:
        """Waits for the slice that ``submit`` started: width x width float32."""
        return self._engine.collect()

    def reconstruct(self, sinogram, centre, pixel_size=1.0, offset=0.0) -> np.ndarray:
        """``submit``, then ``result``."""
        self.submit(sinogram, centre, pixel_size, offset)
        return self.result()

    def close(self) -> None:
        """Releases the engine (a slice under way is waited for and dropped)."""
        self._engine.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def reconstruct(sinogram, centre, pixel_size=1.0, offset=0.0, filter="chesler",
                method="direct", *, angles=None, rings=None, zingers=None) -> np.ndarray:
    """One slice by filtered back-projection, exactly as ``sinorec`` makes it.

    sinogram: M x N real values (float32 or float64; other layouts are
    copied), projection m taken at ``offset + m * 180 / M`` degrees, or at
    ``offset + angles[m]``. Only values strictly between -100 and 100 are
    used; any other value (NaN and infinities included) counts as 0.

    centre: the rotation centre in samples from the row's first sample.

    pixel_size: the detector sample spacing, in any unit of length. The slice
    holds attenuation per that unit: per sample at the default 1.0 (what
    ``sinorec`` writes), per centimetre when the spacing is given in cm.

    offset: the angle of the first projection, in degrees.

    filter, method: see ``Reconstructor``.

    angles (keyword only): the projections' angles in degrees, M of them
    (see ``Reconstructor``); None for the uniform half-turn.

    rings, zingers: sinogram stages, applied zingers first (as CBP_RINGS and
    CBP_ZINGERS do in the programs): rings a setting "<method>[:name=value,
    ...]" (see ``remove_stripes``), zingers a threshold (see
    ``remove_zingers``); None (the default) leaves the sinogram as it is.

    Returns the N x N float32 slice, row 0 at the top (y largest), column 0 at
    the left; only the circle whose rays stay on the detector is
    reconstructed.
    """
    data = _apply_stages(_real_array("sinogram", sinogram), rings, zingers)
    with Reconstructor(data.shape[1], data.shape[0], filter=filter, method=method,
                       angles=angles) as rec:
        return rec.reconstruct(data, centre, pixel_size, offset)


def find_centre(sinogram, angles=None) -> float:
    """The rotation centre of a sinogram, in samples from the row's first
    sample.

    sinogram: M x N real values, projection m at ``angles[m]`` degrees (M of
    them), or at ``m * 180 / M`` when angles is None. The pairs of
    projections nearest to half a turn apart (every pair of a whole-turn
    scan, the two ends of a half-turn one) are mirrored onto each other; the
    best match is searched over the middle half of the row in half samples
    and refined to a fraction of a sample. Raises ValueError for a sinogram
    narrower than 4 samples or of fewer than 2 projections, values or angles
    that are not finite, and angles with no two projections within 10
    degrees of half a turn apart.
    """
    data = _real_array("sinogram", sinogram)
    return _cbp.find_centre(data, _degrees(angles, data.shape[0]).tolist())


# ---------------------------------------------------------------- stages


def _stage_sinogram(sinogram):
    """sinogram as a C-contiguous 2-D float64 array; TypeError for what is
    not an array of real numbers, ValueError for a wrong shape."""
    try:
        a = np.asarray(sinogram)
    except (ValueError, TypeError) as e:
        raise TypeError(f"sinogram is not an array of numbers: {e}") from None
    if a.dtype.kind not in "fiu":
        raise TypeError(f"sinogram must hold real numbers, not {a.dtype}")
    if a.ndim != 2:
        raise ValueError(f"sinogram must be 2-dimensional, not of shape {a.shape}")
    if a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError(f"sinogram of shape {a.shape} is empty")
    return np.ascontiguousarray(a, dtype=np.float64)


def _stripe_setting(method, params):
    if not isinstance(method, str):
        raise TypeError(f"method must be a name, not {type(method).__name__}")
    items = []
    for name, value in params.items():
        if isinstance(value, bool):
            text = "true" if value else "false"
        elif isinstance(value, numbers.Integral):
            text = str(int(value))
        elif isinstance(value, numbers.Real):
            text = repr(float(value))
        elif isinstance(value, str):
            if any(c in value for c in ",:="):
                raise ValueError(f"bad ring removal parameter '{name}={value}'")
            text = value
        else:
            raise TypeError(f"{name} must be a number, true/false or a name, "
                            f"not {type(value).__name__}")
        items.append(f"{name}={text}")
    return method + (":" + ",".join(items) if items else "")


def remove_stripes(sinogram, method="sorting", **params) -> np.ndarray:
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
        decomposition with Fourier damping).
    **params
        The method's parameters, by name, default in brackets: sorting
        ``size`` (21); large ``snr`` (3), ``size`` (51), ``drop_ratio``
        (0.1), ``normalise`` (True); dead ``snr`` (3), ``size`` (51),
        ``residual`` (True); all ``snr`` (3), ``large_size`` (51),
        ``small_size`` (21), ``drop_ratio`` (0.1); wavelet-fft ``levels``
        (5), ``sigma`` (1), ``wavelet`` ("db9").

    Returns
    -------
    numpy.ndarray
        A new M x N float64 array; the input is not changed.

    Raises
    ------
    TypeError
        For a sinogram that is not an array of real numbers, a method that is
        not a str or a parameter of the wrong type.
    ValueError
        For a sinogram that is not 2-D or is empty, an unknown method or
        parameter, or a value out of range (with the message the programs
        print for CBP_RINGS).

    Examples
    --------
    >>> clean = cbp.remove_stripes(sino, "all", snr=2.5)
    """
    setting = _stripe_setting(method, params)
    return _cbp.remove_stripes(_stage_sinogram(sinogram), setting)


def remove_zingers(sinogram, threshold=0.1) -> np.ndarray:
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
        A new M x N float64 array; the input is not changed.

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
    return _cbp.remove_zingers(_stage_sinogram(sinogram), float(threshold))


def _apply_stages(data, rings, zingers):
    """reconstruct's stages: zingers, then rings (None: none)."""
    if zingers is not None:
        data = remove_zingers(data, zingers)
    if rings is not None:
        if not isinstance(rings, str):
            raise TypeError(f"rings must be a setting such as 'sorting:size=21', "
                            f"not {type(rings).__name__}")
        data = _cbp.remove_stripes(data, rings)
    return data


# ---------------------------------------------------------------- scans


def _warn_black(names, stacklevel=3):
    for name in names:
        warnings.warn(f"{name}: black frame, replaced by the mean of the good projections",
                      BlackFrameWarning, stacklevel=stacklevel)


class Scan:
    """A scan folder of the programs' format: "output.log", "dark.img" and the
    numbered frames. Opening reads the log and the dark frame's header; the
    frames are read when a layer is asked for."""

    def __init__(self, folder="."):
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

    def _layer(self, layer):
        return _int("layer", layer, 0)

    def sinogram(self, layer) -> Sinogram:
        """The corrected sinogram of a layer (detector row), as the programs
        build it: dark-corrected, divided by the open beam interpolated in time,
        logarithm, baseline removed. Black frames are reported as
        BlackFrameWarning."""
        data, tam, tasd, black = self._scan.sinogram(self._layer(layer))
        names = [self._scan.frame_name(f) for f in black]
        _warn_black(names)
        return Sinogram(data, tam, tasd, names)

    def find_centre(self, layer, refine=True) -> float:
        """The rotation centre of a layer by the programs' search: the
        projection at 180 degrees mirrored onto the first, best in steps of
        0.5, then refined to a fraction of a sample (as ``slicerec`` does with
        CBP_CENTRE=refine). refine=False keeps the half-sample grid of
        ``slicerec``'s default search."""
        return self._scan.find_centre(self._layer(layer), bool(refine))

    def slice(self, layer, centre=None, pixel_size=1.0, offset=0.0) -> np.ndarray:
        """The slice of a layer as ``slicerec`` makes it, before its 16-bit map:
        N x N float64 per centimetre.

        centre: in samples (held in single precision, like the program's);
        None runs the refined centre search (``find_centre``); at most 1e6 samples
        either way. pixel_size: micrometres (single precision), from 0.001 on.
        offset: degrees, the angle of the first projection.
        ``write_slice`` stores it as ``slicerec`` does."""
        search = centre is None
        centre = 0.0 if search else _real("centre", centre)
        pixel_size = _real("pixel_size", pixel_size, positive=True)
        offset = _real("offset", offset)
        image, _, _, _, black = self._scan.slice(self._layer(layer), search, centre, pixel_size,
                                                 offset)
        _warn_black([self._scan.frame_name(f) for f in black])
        return image

    def stack(self, first, last, centre_first, centre_last, pixel_size=1.0, offset=0.0,
              *, filter="chesler", method="direct"):
        """The slices of layers ``first`` to ``last`` inclusive, as ``stackrec``
        makes them: yields ``(layer, image)`` in layer order, each image N x N
        float64 per centimetre (``slice``'s values). The engine back-projects the
        next layer while the caller works on the one yielded.

        The centre follows ``stackrec``'s line: ``centre_first`` at ``first``,
        ``centre_last`` one layer past ``last``, so ``Scan.stack(a, b, c1, c2)``
        gives the slices of ``stackrec a c1 b c2`` (before their 16-bit map).
        pixel_size: micrometres; offset: degrees. Black frames are reported as
        BlackFrameWarning."""
        first = self._layer(first)
        last = self._layer(last)
        if last < first:
            raise ValueError(f"last layer {last} is before the first, {first}")
        centre_first = _real("centre_first", centre_first)
        centre_last = _real("centre_last", centre_last)
        pixel_size = _real("pixel_size", pixel_size, positive=True)
        offset = _real("offset", offset)
        folder = "" if self.folder in ("", ".") else self.folder
        job = _cbp.ScanStack(folder, first, last + 1, centre_first, centre_last, pixel_size,
                             offset, _name("filter", filter), _name("method", method))
        while True:
            item = job.next()
            if item is None:
                return
            layer, image, black = item
            _warn_black([job.frame_name(f) for f in black])
            yield layer, image

    def __repr__(self):
        return (f"cbp.Scan({self.folder!r}: {self.projections} projections of "
                f"{self.width} x {self.height})")


# ---------------------------------------------------------------- slice files


def write_slice(path, image, projections=0, pixel_size=1.0, centre=0.0, tam=0.0,
                tasd=0.0) -> None:
    """Stores a per-centimetre image as a 16-bit TIFF slice file the way the
    scan programs store theirs: mapped linearly between its minimum and
    maximum (as there, a minimum above 32000 counts as 32000 and a maximum
    below -32000 as -32000), with the slice comment that records the map and the
    numbers given here (projections, pixel size in micrometres, centre, TAM,
    TASD). The file appears under its name only whole and synced; a symbolic
    link of that name is replaced, never written through, and a named pipe or
    device of that name is refused (OSError) and left alone.

    Nothing is stored that ``read_slice`` would refuse or read back wrongly:
    a value that is not finite, values spanning more than 1.31e8 per cm, an
    image beyond 65535 a side or 2^29 pixels, a pixel size below 0.001
    micrometres (or beyond single precision) or a centre more than 1e6
    samples out raise ValueError naming the problem, before anything is
    written."""
    path = _path(path)
    data = _real_array("image", image)
    _cbp.write_slice(path, data, _int("projections", projections, -2**31),
                     _real("pixel_size", pixel_size), _real("centre", centre),
                     float(tam), float(tasd))


def read_slice(path, comment=False):
    """Reads a slice file back to per-centimetre values (float64, rows x
    columns) through the map its comment records; each value is within one
    step (1 / factor) of what was stored, give or take what the comment's six
    decimals of factor and low add. With comment=True returns
    (image, SliceComment). Only a regular file holding one page of unsigned
    16-bit samples, at most 65535 a side and 2^29 in all, is read; anything
    else raises OSError ("<path> : not a readable slice (<why>).")."""
    image, *fields = _cbp.read_slice(_path(path))
    if comment:
        return image, SliceComment(*fields)
    return image
