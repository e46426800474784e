#!/usr/bin/env python3
"""The Python call's cost over the engine's own slice run.

    python bench/python_bench.py [--width 1024] [--projections 900] [--runs 9]

Times, on one engine, the engine's own slice run (Engine::Run from C++,
nothing loaded or converted) and the Python call Reconstructor.reconstruct
(checks, the float64 copy, the loading rule, the run, the float32 slice),
alternating the two, and prints the medians and the overhead; then one
cbp.reconstruct call, which also sets up and releases an engine.
"""

import argparse
import statistics
import time

import numpy as np

import cbp


def disc_sinogram(N, M):
    """Projections of a centred disc and an off-centre one (values < 100)."""
    s = np.arange(N) - (N - 1) / 2.0
    theta = np.arange(M) * np.pi / M
    big = 2.0 * np.sqrt(np.clip((0.4 * N) ** 2 - s**2, 0, None)) * 0.01
    x0 = 0.15 * N
    shift = x0 * np.cos(theta)[:, None]
    small = 2.0 * np.sqrt(np.clip((0.1 * N) ** 2 - (s[None, :] - shift) ** 2, 0, None)) * 0.02
    return big[None, :] + small


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--width", type=int, default=1024)
    ap.add_argument("--projections", type=int, default=900)
    ap.add_argument("--runs", type=int, default=9)
    a = ap.parse_args()
    N, M = a.width, a.projections
    centre = (N - 1) / 2.0
    sino = disc_sinogram(N, M)

    engine_s, python_s = [], []  # wall seconds
    engine_cpu, python_cpu = [], []  # processor seconds of the process, all threads
    with cbp.Reconstructor(N, M) as rec:
        rec.reconstruct(sino, centre)  # warm-up, and loads the rows time_runs uses
        rec._engine.time_runs(1, centre)

        def python_call():
            c0, t0 = time.process_time(), time.perf_counter()
            rec.reconstruct(sino, centre)
            python_s.append(time.perf_counter() - t0)
            python_cpu.append(time.process_time() - c0)

        def engine_run():
            c0 = time.process_time()
            engine_s.extend(rec._engine.time_runs(1, centre))
            engine_cpu.append(time.process_time() - c0)

        # Alternating in both orders, so that a drift of the machine's load
        # falls on both alike.
        for k in range(a.runs):
            first, second = (python_call, engine_run) if k % 2 else (engine_run, python_call)
            first()
            second()

    t0 = time.perf_counter()
    cbp.reconstruct(sino, centre)
    one_shot = time.perf_counter() - t0

    paired = statistics.median(p - e for p, e in zip(python_s, engine_s))
    print(f"N = {N}, M = {M}, {a.runs} runs each, alternating:")
    for what, pick in (("median", statistics.median), ("fastest", min)):
        e, p = pick(engine_s), pick(python_s)
        print(f"  {what}: engine slice run (C++) {e * 1e3:8.2f} ms, "
              f"Reconstructor.reconstruct {p * 1e3:8.2f} ms, "
              f"overhead {(p / e - 1) * 100:6.2f} % ({(p - e) * 1e3:.2f} ms)")
    print(f"  median of the paired differences: {paired * 1e3:.2f} ms "
          f"({paired / statistics.median(engine_s) * 100:.2f} % of the engine's run)")
    e, p = statistics.median(engine_cpu), statistics.median(python_cpu)
    print(f"  processor time, median: engine {e * 1e3:.2f} ms, Python call {p * 1e3:.2f} ms, "
          f"overhead {(p / e - 1) * 100:.2f} %")
    print(f"  cbp.reconstruct (with set-up) {one_shot * 1e3:9.2f} ms (one call)")


if __name__ == "__main__":
    main()
