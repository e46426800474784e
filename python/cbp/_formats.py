"""Scans in the standard formats: NXtomo/HDF5 files and TIFF stacks.

Both give the corrected sinogram of a detector row (a layer), the rotation
centre found on it, its slice and the slices of a run of layers, as ``volrec``
makes them: float32 images, attenuation per detector sample, or per
centimetre when a pixel size (micrometres) is given.
"""

from __future__ import annotations

import numbers
import operator
import os
import warnings
from typing import Iterator, Optional, Tuple, Union

import numpy as np

from . import _cbp
from ._common import RingsSetting, centre_step, pixel_size as _pixel_size, stage_settings
from ._phase import Paganin, phase_fields

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["NXtomo", "TiffStack"]


# ---------------------------------------------------------------- checks


def _path(name: str, value) -> str:
    """A file name or glob pattern as text; TypeError for anything else."""
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError(f"{name} must be a path, not {type(value).__name__}")
    text = os.fsdecode(os.fspath(value))
    if "\0" in text:
        raise ValueError(f"{name} contains a NUL character")
    return text


def _optional_path(name: str, value) -> str:
    return "" if value is None else _path(name, value)


def _dataset(name: str, value) -> str:
    if value is None:
        return ""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a dataset path such as '/entry/data/data', "
                        f"not {type(value).__name__}")
    if "\0" in value or not value:
        raise ValueError(f"{name} {value!r} is not a dataset path")
    return value


def _real(name: str, value, positive: bool = False) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    v = float(value)
    if not np.isfinite(v) or (positive and v <= 0.0):
        raise ValueError(f"{name} must be a {'positive ' if positive else ''}finite number, "
                         f"not {v!r}")
    return v


def _name(kind: str, value) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{kind} must be a name, not {type(value).__name__}")
    return value


def _cache(cache_gb) -> float:
    return 0.0 if cache_gb is None else _real("cache_gb", cache_gb, positive=True)


def _settings(pixel_size, filter, method, rings, zingers, phase=None):
    settings = _cbp.FormatJobSettings()
    settings.pixel_size = 0.0 if pixel_size is None else _pixel_size(pixel_size)
    settings.filter = _name("filter", filter)
    settings.method = _name("method", method)
    settings.stages = stage_settings(rings, zingers)
    (settings.phase_delta_beta, settings.phase_energy,
     settings.phase_distance) = phase_fields(phase)
    return settings


def _warn_black(name_of, frames) -> None:
    from . import BlackFrameWarning  # the package's, defined once it is imported

    for frame in frames:
        warnings.warn(f"{name_of(frame)}: black frame, replaced by the mean of the good "
                      "projections", BlackFrameWarning, stacklevel=3)


# ---------------------------------------------------------------- scans


class _FormatScan:
    """What both formats share; see NXtomo and TiffStack."""

    _source: "_cbp.FormatSource"

    @property
    def width(self) -> int:
        """Detector samples a row (N): sinograms are M x N, slices N x N."""
        return self._source.width

    @property
    def height(self) -> int:
        """Detector rows: the layers are 0 .. height - 1."""
        return self._source.height

    @property
    def projections(self) -> int:
        """Projections a sinogram (M)."""
        return self._source.projections

    @property
    def angles(self) -> np.ndarray:
        """Every projection's angle in degrees (float64, M of them), as the
        scan gives them; ``m * 180 / M`` when it gives none."""
        return self._source.angles()

    def _layer(self, name: str, layer) -> int:
        try:
            k = operator.index(layer)
        except TypeError:
            raise TypeError(f"{name} must be a whole number, not {type(layer).__name__}") from None
        if not 0 <= k < self.height:
            raise ValueError(f"{name} {k} is not a detector row of the scan "
                             f"(0 to {self.height - 1})")
        return k

    def sinogram(self, layer: int) -> np.ndarray:
        """The corrected sinogram of a layer.

        Parameters
        ----------
        layer : int
            The detector row, 0 to ``height - 1``.

        Returns
        -------
        numpy.ndarray
            M x N float64: minus the log of the dark-corrected projection
            divided by the flats (interpolated in time between the flats
            before and after). A black frame (a sample not above its dark
            value) gets the mean of the good rows and a BlackFrameWarning.

        Raises
        ------
        TypeError
            For a layer that is not an integer.
        ValueError
            For a layer outside the detector.
        OSError
            When the frames cannot be read (naming the file and dataset).
        """
        values, _, _, black = self._source.sinogram(self._layer("layer", layer))
        _warn_black(self._source.frame_name, black)
        return values

    def find_centre(self, layer: int, *, rings: Optional[RingsSetting] = None,
                    zingers: Optional[float] = None) -> float:
        """The rotation centre of a layer, searched on its sinogram at the
        scan's angles (see ``cbp.find_centre``).

        Parameters
        ----------
        layer : int
            The detector row.
        rings, zingers : optional
            Sinogram stages applied before the search (see ``slice``).

        Returns
        -------
        float
            The centre in samples from the row's first sample.

        Raises
        ------
        ValueError
            For a bad layer or stage setting, or a sinogram the search refuses
            (no two projections near half a turn apart).
        OSError
            When the frames cannot be read.
        """
        return self._source.find_centre(self._layer("layer", layer),
                                        stage_settings(rings, zingers))

    def slice(self, layer: int, centre: Optional[float] = None, *,
              pixel_size: Optional[float] = None, method: str = "direct",
              filter: str = "chesler", rings: Optional[RingsSetting] = None,
              zingers: Optional[float] = None, phase: Optional[Paganin] = None) -> np.ndarray:
        """The slice of a layer, as ``volrec --layers K:K`` stores it in float32.

        Parameters
        ----------
        layer : int
            The detector row.
        centre : float, optional
            The rotation centre in samples (held in single precision); None
            searches it on the layer's sinogram (after the stages), as
            ``volrec --centre auto`` does.
        pixel_size : float, optional
            The detector sample spacing in micrometres (from 0.001 on, finite
            in single precision, as every program takes it): values per
            centimetre. None: values per detector sample (``Scan`` has no
            such choice: its slices are always per centimetre).
        method, filter : str
            The back-projection and the filter by name (``cbp.known_methods()``,
            ``cbp.known_filters()``).
        rings : str or mapping, optional
            Stripe removal: a setting such as ``"sorting:size=21"``, or the
            method and its parameters as a mapping, ``{"method": "all",
            "snr": 2.5}`` (see ``cbp.remove_stripes``).
        zingers : float, optional
            Zinger removal threshold (see ``cbp.remove_zingers``); applied
            before the rings. With either stage on, a sample that is not
            finite is filled from its projection's neighbours first.
        phase : cbp.Paganin, optional
            Phase retrieval of the projections before their logarithm, as
            ``volrec --phase``: its energy and distance when None, and the
            pixel size when ``pixel_size`` is None, come from the NXtomo
            file (a TIFF stack has none: give them). Samples at or below
            their dark are raised to a floor and reported as black frames.

        Returns
        -------
        numpy.ndarray
            N x N float32, row 0 at the top; only the circle whose rays stay on
            the detector is reconstructed.

        Raises
        ------
        TypeError
            For an argument of the wrong type.
        ValueError
            For a bad layer, centre, pixel size, name or stage setting, a
            phase retrieval without its energy, distance or pixel size, or a
            centre search the sinogram refuses.
        OSError
            When the frames cannot be read.
        RuntimeError, MemoryError
            When the engine fails.
        """
        layer = self._layer("layer", layer)
        search = centre is None
        centre = 0.0 if search else _real("centre", centre)
        settings = _settings(pixel_size, filter, method, rings, zingers, phase)
        image, _, black = self._source.slice(layer, search, centre, settings)
        _warn_black(self._source.frame_name, black)
        return image

    def stack(self, first: int, last: int, centre_first: Optional[float] = None,
              centre_last: Optional[float] = None, *, pixel_size: Optional[float] = None,
              method: str = "direct", filter: str = "chesler",
              rings: Optional[RingsSetting] = None, zingers: Optional[float] = None,
              phase: Optional[Paganin] = None) -> Iterator[Tuple[int, np.ndarray]]:
        """The slices of layers ``first`` to ``last`` inclusive, as ``volrec``
        makes them: yields ``(layer, image)`` in layer order while the engine
        back-projects the next layer.

        Parameters
        ----------
        first, last : int
            The first and last layer.
        centre_first, centre_last : float, optional
            The centre at ``first`` and at ``last`` (a straight line between,
            as ``volrec --centre C1:C2``; ``cbp.Scan.stack`` draws the same
            line); ``centre_last`` None keeps ``centre_first`` for every
            layer; both None search the centre at two layers an eighth of the
            range in from its ends and draw the line through them
            (``volrec --centre auto``).
        pixel_size, method, filter, rings, zingers, phase
            As for ``slice``.

        Yields
        ------
        (int, numpy.ndarray)
            The layer and its N x N float32 slice; ``slice(layer, c)`` with
            the layer's centre ``c`` on the line gives the same image.

        Raises
        ------
        TypeError, ValueError, OSError, RuntimeError, MemoryError
            As for ``slice``; bad arguments and a refused centre search are
            raised by this call, before anything is yielded.
        """
        first = self._layer("first", first)
        last = self._layer("last", last)
        if last < first:
            raise ValueError(f"last layer {last} is before the first, {first}")
        if centre_first is None and centre_last is not None:
            raise ValueError("centre_last given without centre_first")
        search = centre_first is None
        start = 0.0 if search else _real("centre_first", centre_first)
        step = centre_step(first, last, start, centre_last)
        settings = _settings(pixel_size, filter, method, rings, zingers, phase)
        job = self._source.stack(first, last, search, start, step, settings)
        return _layers(job)


def _layers(job) -> Iterator[Tuple[int, np.ndarray]]:
    while True:
        item = job.next()
        if item is None:
            return
        layer, image, _, black = item
        _warn_black(job.frame_name, black)
        yield layer, image


class NXtomo(_FormatScan):
    """A scan in a NeXus NXtomo (HDF5) file: one dataset of frames x rows x
    columns, an image key a frame (0 projection, 1 flat, 2 dark, 3 skipped)
    and a rotation angle a frame in degrees.

    Parameters
    ----------
    path : str or os.PathLike
        The file.
    data, keys, angles : str, optional
        The datasets' paths in the file; None takes the NXtomo default
        (``/entry/data/data``; ``/entry/data/image_key`` else
        ``/entry/instrument/detector/image_key``; ``/entry/data/rotation_angle``
        else ``/entry/sample/rotation_angle``).
    cache_gb : float, optional
        Bound of the block of rows read at once, in GiB (default 4).

    Raises
    ------
    OSError
        For a file or dataset the reader refuses (missing, wrong rank or type,
        keys or angles not one a frame, no darks or flats, fewer than two
        projections, angles not finite), naming the file and dataset.
    TypeError, ValueError
        For arguments of the wrong type or value.

    Examples
    --------
    >>> scan = cbp.NXtomo("k11-18014.nxs", data="/entry/imaging/data",
    ...                   keys="/entry/instrument/imaging/image_key",
    ...                   angles="/entry/imaging/gts_theta_value")
    >>> image = scan.slice(10, pixel_size=3.25)    # detector row 10 of 22
    """

    def __init__(self, path: PathLike, *, data: Optional[str] = None,
                 keys: Optional[str] = None, angles: Optional[str] = None,
                 cache_gb: Optional[float] = None):
        self.path = _path("path", path)
        self._source = _cbp.FormatSource.open_nxtomo(
            self.path, _dataset("data", data), _dataset("keys", keys),
            _dataset("angles", angles), _cache(cache_gb))

    def __repr__(self) -> str:
        return (f"cbp.NXtomo({self.path!r}: {self.projections} projections of "
                f"{self.width} x {self.height})")


class TiffStack(_FormatScan):
    """A scan stored as greyscale TIFF files: projections, darks and flats,
    one frame a file (sorted by name) or one a page.

    Parameters
    ----------
    projections : str or os.PathLike
        A folder (every .tif/.tiff in it) or a glob pattern.
    darks, flats : str or os.PathLike
        The dark frames and the flats taken before the projections (folder or
        pattern); both are needed.
    flats_after : str or os.PathLike, optional
        Flats taken after the projections; the flats are then interpolated
        in time.
    angles_file : str or os.PathLike, optional
        A text file of one angle a line in degrees, one a projection; None
        spreads the projections evenly over ``angle_range``.
    angle_range : {180, 360}
        Degrees covered by evenly spread projections.
    cache_gb : float, optional
        Bound of the block of rows read at once, in GiB (default 4).

    Raises
    ------
    OSError
        For files the reader refuses (no file matches, not a greyscale TIFF,
        frames of different sizes, fewer than two projections, an angle file
        that is not one finite number a projection), naming the file.
    TypeError, ValueError
        For arguments of the wrong type or value.

    Examples
    --------
    >>> scan = cbp.TiffStack("projections", darks="darks", flats="flats",
    ...                      angles_file="angles.txt")
    >>> for layer, image in scan.stack(0, scan.height - 1):
    ...     np.save(f"slice_{layer:04d}.npy", image)
    """

    def __init__(self, projections: PathLike, *, darks: PathLike, flats: PathLike,
                 flats_after: Optional[PathLike] = None,
                 angles_file: Optional[PathLike] = None, angle_range: float = 180,
                 cache_gb: Optional[float] = None):
        self.projections_path = _path("projections", projections)
        angle_range = _real("angle_range", angle_range)
        if angle_range not in (180.0, 360.0):
            raise ValueError(f"angle_range must be 180 or 360 degrees, not {angle_range!r}")
        self._source = _cbp.FormatSource.open_tiff_stack(
            self.projections_path, _path("darks", darks), _path("flats", flats),
            _optional_path("flats_after", flats_after),
            _optional_path("angles_file", angles_file), angle_range, _cache(cache_gb))

    def __repr__(self) -> str:
        return (f"cbp.TiffStack({self.projections_path!r}: {self.projections} projections of "
                f"{self.width} x {self.height})")
