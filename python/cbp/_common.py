"""Argument rules every scan class and function of the package shares: the
sinogram stages' settings, the pixel size and the centre line of a stack."""

from __future__ import annotations

import numbers
from collections.abc import Mapping
from typing import Any, Optional

import numpy as np

from . import _cbp

#: What ``rings=`` takes: a setting text such as ``"all:snr=2.5"``, or a
#: mapping such as ``{"method": "all", "snr": 2.5}``.
RingsSetting = Any


def _finite(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    v = float(value)
    if not np.isfinite(v):
        raise ValueError(f"{name} must be a finite number, not {v!r}")
    return v


def ring_parameter(name: str, value: Any) -> Any:
    """A ring removal parameter as the library takes it: bool, int, float or
    str (NumPy scalars included); TypeError for anything else."""
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real):
        return float(value)
    if isinstance(value, str):
        return value
    raise TypeError(f"{name} must be a number, true/false or a name, "
                    f"not {type(value).__name__}")


def set_rings(settings: "_cbp.StageSettings", method: Any, params: Mapping) -> None:
    """Stripe removal by method and parameters, typed (no setting text)."""
    if not isinstance(method, str):
        raise TypeError(f"method must be a name, not {type(method).__name__}")
    typed = {}
    for name, value in params.items():
        if not isinstance(name, str):
            raise TypeError("ring removal parameters are named by str")
        typed[name] = ring_parameter(name, value)
    settings.set_rings(method, typed)


def stage_settings(rings: Optional[RingsSetting], zingers: Optional[float]) -> "_cbp.StageSettings":
    """The sinogram stages of a call: zingers (a threshold) first, then rings
    (a setting text, or a mapping of "method" and the method's parameters);
    None leaves a stage off."""
    settings = _cbp.StageSettings()
    if zingers is not None:
        threshold = _finite("zingers", zingers)
        settings.set_zingers(threshold)
    if rings is None:
        return settings
    if isinstance(rings, str):
        settings.read_rings(rings)
    elif isinstance(rings, Mapping):
        params = dict(rings)
        if "method" not in params:
            raise ValueError("rings mapping needs a 'method', such as {'method': 'sorting'}")
        set_rings(settings, params.pop("method"), params)
    else:
        raise TypeError(f"rings must be a setting such as 'sorting:size=21' or a mapping such "
                        f"as {{'method': 'sorting', 'size': 21}}, not {type(rings).__name__}")
    return settings


def pixel_size(value: Any) -> float:
    """A pixel size in micrometres as every program takes it: from 0.001 on,
    finite in single precision."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"pixel_size must be a number, not {type(value).__name__}")
    v = float(value)
    if not _cbp.pixel_size_usable(v):
        raise ValueError(f"pixel_size {v!r}: the pixel size must be a finite number of "
                         "micrometres from 0.001 on")
    return v


def centre_step(first: int, last: int, centre_first: float,
                centre_last: Optional[float]) -> float:
    """Samples a layer of the centre line through ``centre_first`` at layer
    ``first`` and ``centre_last`` at layer ``last`` (0 when centre_last is
    None or the stack is one layer)."""
    if centre_last is None:
        return 0.0
    c2 = _finite("centre_last", centre_last)
    if last == first:
        return 0.0
    return (c2 - centre_first) / (last - first)
