"""Ctrl-C while the engine works: the run is cancelled and KeyboardInterrupt
arrives at once, not when the slice would have been done; the engine stays
usable."""

import signal
import threading
import time

import numpy as np
import pytest

import cbp
from conftest import _program, run as run_program

# A slice that takes a second or more on two cores.
N, M = 2048, 1800


def _sinogram():
    u = np.linspace(-1.0, 1.0, N)
    a = np.linspace(0.0, np.pi, M, endpoint=False)[:, None]
    return np.clip(1.0 - (u * np.cos(a) * 1.3) ** 2, 0.0, None) + 0.1 * np.sin(7 * u + a)


def _interrupted(call, after):
    """Seconds from a SIGINT sent `after` seconds into call() until call()
    raised KeyboardInterrupt."""
    sent = []
    timer = threading.Timer(after, lambda: (sent.append(time.monotonic()),
                                            signal.raise_signal(signal.SIGINT)))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
        return time.monotonic() - sent[0]
    finally:
        timer.cancel()


@pytest.mark.skipif(not hasattr(signal, "raise_signal"), reason="needs signal.raise_signal")
def test_ctrl_c_cancels_the_run():
    sino = _sinogram()
    centre = (N - 1) / 2
    with cbp.Reconstructor(N, M) as rec:
        start = time.monotonic()
        whole = rec.reconstruct(sino, centre)
        run = time.monotonic() - start

        # In result(), while the back-projection runs.
        rec.submit(sino, centre)
        waited = _interrupted(rec.result, 0.2 * run)
        assert waited < 0.5 * run, f"{waited:.2f} s after the signal; a run takes {run:.2f} s"
        assert not rec._engine.pending

        # The next slice is whole again.
        assert np.array_equal(rec.reconstruct(sino, centre), whole)

    # The one-call form, engine set-up included.
    waited = _interrupted(lambda: cbp.reconstruct(sino, centre), 0.3 * run)
    assert waited < 0.5 * run, f"{waited:.2f} s after the signal; a run takes {run:.2f} s"


@pytest.mark.skipif(not hasattr(signal, "raise_signal"), reason="needs signal.raise_signal")
def test_ctrl_c_stops_a_format_scans_slice_and_stack(tmp_path):
    run_program([_program("tools", "phantomgen"), "nxtomo", tmp_path, "--width", N,
                 "--height", 2, "--projections", M, "--even", "--no-truth"], tmp_path)
    scan = cbp.NXtomo(tmp_path / "scan.nxs")
    centre = (N - 1) / 2
    start = time.monotonic()
    whole = scan.slice(0, centre)
    took = time.monotonic() - start

    waited = _interrupted(lambda: scan.slice(0, centre), 0.3 * took)
    assert waited < 0.5 * took, f"{waited:.2f} s after the signal; a slice takes {took:.2f} s"
    waited = _interrupted(lambda: list(scan.stack(0, 1, centre)), 0.3 * took)
    assert waited < 0.5 * took, f"{waited:.2f} s after the signal; a slice takes {took:.2f} s"
    # The scan stays usable and its slices whole.
    assert np.array_equal(scan.slice(0, centre), whole)
