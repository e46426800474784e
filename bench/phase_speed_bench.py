"""Phase retrieval per projection: cbp.retrieve_phase on stacks of 64-row and
256-row blocks of 2048-wide projections (20 keV, 0.3 m, 2 um pixels,
delta/beta 1000), and, side by side, a CPU peer's NumPy Paganin filter
(nabu's PaganinPhaseRetrieval, its filter and the logarithm) when that is
importable. Run it with each interpreter:

    build/python-venv/bin/python bench/phase_speed_bench.py cbp
    /tmp/peer-venv/bin/python bench/phase_speed_bench.py nabu

(the peer only in a throwaway virtual environment). Prints milliseconds a
projection, the best of three rounds."""

import sys
import time

import numpy as np

ROWS = (64, 256)
WIDTH = 2048
COUNT = 16  # projections a round
SETTINGS = dict(energy=20.0, distance=0.3, delta_beta=1000.0)
PIXEL_UM = 2.0


def projections(rows):
    rng = np.random.default_rng(1)
    return rng.uniform(0.5, 1.0, size=(COUNT, rows, WIDTH)).astype(np.float32)


def best(run):
    times = []
    for _ in range(3):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times) / COUNT * 1e3


def ours(rows):
    import cbp

    stack = projections(rows)
    out = np.empty_like(stack)
    return best(lambda: cbp.retrieve_phase(stack, pixel_size=PIXEL_UM, out=out, **SETTINGS))


def peer(rows):
    from nabu.preproc.phase import PaganinPhaseRetrieval

    stack = projections(rows)
    paganin = PaganinPhaseRetrieval((rows, WIDTH), pixel_size=PIXEL_UM * 1e-6, **SETTINGS)

    def run():
        for k in range(COUNT):
            np.log(paganin.apply_filter(stack[k]))

    return best(run)


def main():
    which = sys.argv[1] if len(sys.argv) > 1 else "cbp"
    timer = {"cbp": ours, "nabu": peer}[which]
    for rows in ROWS:
        print(f"{which}: {rows} x {WIDTH}: {timer(rows):.2f} ms a projection")


if __name__ == "__main__":
    main()
