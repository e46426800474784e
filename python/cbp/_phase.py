"""Phase retrieval as the scan classes take it: ``phase=cbp.Paganin(...)``."""

from __future__ import annotations

import math
import numbers
from typing import Any, Optional, Tuple

__all__ = ["Paganin"]


def _optional(name: str, value: Any) -> Optional[float]:
    return None if value is None else _positive(name, value)


def _positive(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    v = float(value)
    if not (math.isfinite(v) and v > 0.0):
        raise ValueError(f"{name} must be a finite number above 0, not {v!r}")
    return v


class Paganin:
    """Single-material phase retrieval (Paganin's filter) of the projections
    before their logarithm, as ``volrec --phase`` and ``CBP_PHASE`` apply it.

    Each projection of intensities I/I0 is filtered by ``1 / (1 + pi lambda
    z (delta/beta) |u|^2)`` over tiles of rows with margins either side,
    then its logarithm taken; the pixel size is the call's ``pixel_size``
    (or the file's).

    Parameters
    ----------
    delta_beta : float, optional
        delta / beta of the material, above 0.
    alpha : float, optional
        The other spelling, ``alpha = 1 / (4 pi^2 delta/beta)``; give
        exactly one of ``delta_beta`` and ``alpha``.
    energy : float, optional
        Photon energy in keV; None takes the NXtomo file's
        (``/entry/instrument/source/energy``).
    distance : float, optional
        Sample to detector in metres; None takes the NXtomo file's
        (``/entry/instrument/detector/distance``).

    Attributes
    ----------
    delta_beta : float
        delta / beta (from ``alpha`` when that was given).
    energy, distance : float or None
        As given.

    Raises
    ------
    TypeError
        For a value that is not a number.
    ValueError
        For a value that is not a finite number above 0, or both or neither
        of ``delta_beta`` and ``alpha``.

    Notes
    -----
    A scan folder (``cbp.Scan``) and a TIFF stack have no place for the
    energy and distance: give them here. Samples at or below their dark
    value are raised to a floor (0.1 % of the open beam) and reported as
    black frames are (``BlackFrameWarning``).

    Examples
    --------
    >>> phase = cbp.Paganin(delta_beta=1000)   # energy and distance from the file
    >>> phase.energy is None
    True

    With an NXtomo file that records them: ``cbp.NXtomo("scan.nxs").slice(300,
    1023.5, pixel_size=0.65, phase=phase)``.
    """

    __slots__ = ("_delta_beta", "_energy", "_distance")

    def __init__(self, *, delta_beta: Optional[float] = None, alpha: Optional[float] = None,
                 energy: Optional[float] = None, distance: Optional[float] = None) -> None:
        if (delta_beta is None) == (alpha is None):
            raise ValueError("give one of delta_beta and alpha")
        self._delta_beta: float = (_positive("delta_beta", delta_beta) if alpha is None else
                                   1.0 / (4.0 * math.pi ** 2 * _positive("alpha", alpha)))
        self._energy = _optional("energy", energy)
        self._distance = _optional("distance", distance)

    @property
    def delta_beta(self) -> float:
        """delta / beta of the material."""
        return self._delta_beta

    @property
    def energy(self) -> Optional[float]:
        """Photon energy in keV, or None for the file's."""
        return self._energy

    @property
    def distance(self) -> Optional[float]:
        """Sample to detector in metres, or None for the file's."""
        return self._distance

    def __repr__(self) -> str:
        return (f"cbp.Paganin(delta_beta={self._delta_beta!r}, energy={self._energy!r}, "
                f"distance={self._distance!r})")

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Paganin):
            return NotImplemented
        return (self._delta_beta, self._energy, self._distance) == (
            other._delta_beta, other._energy, other._distance)

    def __hash__(self) -> int:
        return hash((self._delta_beta, self._energy, self._distance))


def phase_fields(phase: Optional[Paganin]) -> Tuple[float, float, float]:
    """(delta_beta, energy, distance) as the library takes them: 0 for none
    (no phase retrieval; the file's energy or distance)."""
    if phase is None:
        return 0.0, 0.0, 0.0
    if not isinstance(phase, Paganin):
        raise TypeError(f"phase must be a cbp.Paganin or None, not {type(phase).__name__}")
    return phase.delta_beta, phase.energy or 0.0, phase.distance or 0.0
