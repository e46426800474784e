#!/usr/bin/env python3
"""The iterative reconstructions side by side: filtered back-projection, CGLS,
SIRT and total variation of this suite against a leading toolbox's CPU CGLS
and SIRT (ASTRA, when its package is importable in the Python given by
ASTRA_PYTHON), on the same few-angle sinogram of a Shepp-Logan phantom with
exact line integrals; then the cost of one CGLS iteration at 2048 x 1800 with
the Fourier pair against the engine's Fourier slice run.

    bench/iterative_compare.py [--size 256] [--angles 30] [--large 2048:1800]
                               [--png docs/iterative.png]

Run with a Python that has this suite's package and numpy (scripts/
python-test.sh makes one in build/python-venv). For the peer:
    python3 -m venv /tmp/astra-venv && /tmp/astra-venv/bin/pip install numpy astra-toolbox
    ASTRA_PYTHON=/tmp/astra-venv/bin/python bench/iterative_compare.py
The peer runs in its own process on the same sinogram (.npy files in a
scratch folder); its image is matched to this suite's orientation by the flip
or rotation that brings its own FBP closest to the phantom.

Prints a table: algorithm, iterations, rms error over the reconstruction
circle relative to the phantom's range, seconds in all and per iteration.
With --png, writes FBP, CGLS and TV side by side (one grey scale).
"""

import argparse
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np

import cbp

# The modified Shepp-Logan phantom: value, semi-axes, centre, rotation
# (degrees), on the unit disc.
SHEPP_LOGAN = [
    (1.0, 0.69, 0.92, 0.0, 0.0, 0),
    (-0.8, 0.6624, 0.874, 0.0, -0.0184, 0),
    (-0.2, 0.11, 0.31, 0.22, 0.0, -18),
    (-0.2, 0.16, 0.41, -0.22, 0.0, 18),
    (0.1, 0.21, 0.25, 0.0, 0.35, 0),
    (0.1, 0.046, 0.046, 0.0, 0.1, 0),
    (0.1, 0.046, 0.046, 0.0, -0.1, 0),
    (0.1, 0.046, 0.023, -0.08, -0.605, 0),
    (0.1, 0.023, 0.023, 0.0, -0.606, 0),
    (0.1, 0.023, 0.046, 0.06, -0.605, 0),
]


def phantom(N, degrees, scale):
    """The phantom's slice (values at pixel centres) and its exact sinogram in
    this suite's geometry: pixel (ix, iy) at x = ix - (N-1)/2, y = (N-1)/2 - iy,
    projection m's sample k on the line x cos + y sin = k - (N-1)/2. scale:
    the phantom's radius in pixels."""
    c = (N - 1) / 2
    y, x = np.mgrid[0:N, 0:N].astype(float)
    x, y = x - c, c - y
    image = np.zeros((N, N))
    theta = np.radians(degrees)[:, None]
    s = np.arange(N)[None, :] - c
    sino = np.zeros((len(degrees), N))
    for value, a, b, x0, y0, phi in SHEPP_LOGAN:
        a, b, x0, y0, phi = a * scale, b * scale, x0 * scale, y0 * scale, np.radians(phi)
        u = (x - x0) * np.cos(phi) + (y - y0) * np.sin(phi)
        v = -(x - x0) * np.sin(phi) + (y - y0) * np.cos(phi)
        image[(u / a) ** 2 + (v / b) ** 2 <= 1] += value
        t = theta - phi
        r2 = (a * np.cos(t)) ** 2 + (b * np.sin(t)) ** 2
        d = s - x0 * np.cos(theta) - y0 * np.sin(theta)
        sino += np.where(d * d < r2, 2 * value * a * b * np.sqrt(np.maximum(r2 - d * d, 0)) / r2, 0)
    return image, sino


def circle(N):
    c = (N - 1) / 2
    y, x = np.mgrid[0:N, 0:N]
    return (x - c) ** 2 + (y - c) ** 2 <= (0.98 * c) ** 2


def error(image, truth, inside):
    return float(np.sqrt(np.mean((image[inside] - truth[inside]) ** 2)) / np.ptp(truth))


PEER = r'''
import sys, time, json
import numpy as np
import astra
folder = sys.argv[1]
sino = np.load(folder + "/sino.npy").astype(np.float32)
degrees = np.load(folder + "/degrees.npy")
runs = json.loads(sys.argv[2])
M, N = sino.shape
vol = astra.create_vol_geom(N, N)
proj = astra.create_proj_geom("parallel", 1.0, N, np.radians(degrees))
projector = astra.create_projector("linear", proj, vol)
out = {}
for name, iterations in runs:
    sid = astra.data2d.create("-sino", proj, sino)
    rid = astra.data2d.create("-vol", vol, 0)
    cfg = astra.astra_dict(name)
    cfg["ProjectorId"] = projector
    cfg["ProjectionDataId"] = sid
    cfg["ReconstructionDataId"] = rid
    if name == "FBP":
        cfg["FilterType"] = "Ram-Lak"
    aid = astra.algorithm.create(cfg)
    start = time.perf_counter()
    astra.algorithm.run(aid, iterations)
    seconds = time.perf_counter() - start
    np.save(folder + "/%s.npy" % name, astra.data2d.get(rid))
    out[name] = seconds
    astra.algorithm.delete(aid)
    astra.data2d.delete([sid, rid])
print(json.dumps(out))
'''


def peer(sino, degrees, runs):
    """The peer's images and seconds, or None when it cannot be run."""
    python = os.environ.get("ASTRA_PYTHON")
    if not python:
        return None
    with tempfile.TemporaryDirectory() as folder:
        np.save(folder + "/sino.npy", sino)
        np.save(folder + "/degrees.npy", degrees)
        import json
        done = subprocess.run([python, "-c", PEER, folder, json.dumps(runs)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            print("peer failed:", done.stderr[-2000:], file=sys.stderr)
            return None
        seconds = json.loads(done.stdout.strip().splitlines()[-1])
        return {name: (np.load(f"{folder}/{name}.npy"), seconds[name]) for name, _ in runs}


def oriented(image, truth, inside):
    """The flip or rotation of image closest to truth (the peer's axes)."""
    candidates = []
    for k in range(4):
        r = np.rot90(image, k)
        candidates += [r, r[::-1], r[:, ::-1]]
    return min(candidates, key=lambda c: error(c, truth, inside))


def timed(call):
    start = time.perf_counter()
    result = call()
    return result, time.perf_counter() - start


def png(path, panels, lo, hi, gap=4):
    """An 8-bit greyscale PNG of images side by side, lo black and hi white."""
    height = max(p.shape[0] for p in panels)
    row = [np.full((height, gap), 255.0)]
    for p in panels:
        row += [np.clip((p - lo) / (hi - lo) * 255, 0, 255), np.full((height, gap), 255.0)]
    image = np.concatenate(row, axis=1).round().astype(np.uint8)
    raw = b"".join(b"\x00" + line.tobytes() for line in image)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    h, w = image.shape
    pathlib.Path(path).write_bytes(
        b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
        chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--angles", type=int, default=30)
    parser.add_argument("--large", default="2048:1800", help="N:M of the timing, or 'off'")
    parser.add_argument("--png")
    args = parser.parse_args()
    N, M = args.size, args.angles
    degrees = np.arange(M) * 180.0 / M
    truth, sino = phantom(N, degrees, 0.95 * (N - 1) / 2)
    inside = circle(N)
    centre = (N - 1) / 2
    rows = []
    images = {}
    for label, kwargs in [("fbp", {}),
                          ("cgls", {"algorithm": "cgls", "iterations": 50}),
                          ("sirt", {"algorithm": "sirt", "iterations": 200}),
                          ("tv", {"algorithm": "tv", "iterations": 300}),
                          ("tv nonneg", {"algorithm": "tv", "iterations": 300,
                                         "nonnegative": True})]:
        image, seconds = timed(lambda: cbp.reconstruct(sino, centre, **kwargs))
        iterations = kwargs.get("iterations", 1)
        rows.append(("cbp " + label, iterations, error(image, truth, inside), seconds,
                     seconds / iterations))
        images[label] = image
    found = peer(sino, degrees, [("FBP", 1), ("CGLS", 50), ("SIRT", 200)])
    if found is not None:
        for name, (image, seconds) in found.items():
            iterations = {"FBP": 1, "CGLS": 50, "SIRT": 200}[name]
            rows.append(("astra " + name.lower(), iterations,
                         error(oriented(image, truth, inside), truth, inside), seconds,
                         seconds / iterations))
    print(f"{N} x {N}, {M} angles, Shepp-Logan, exact line integrals")
    print(f"{'algorithm':<14}{'iterations':>11}{'error':>9}{'seconds':>10}{'s/iteration':>13}")
    for name, iterations, e, seconds, per in rows:
        print(f"{name:<14}{iterations:>11}{e:>9.4f}{seconds:>10.2f}{per:>13.4f}")
    if args.png:
        png(args.png, [images["fbp"], images["cgls"], images["tv nonneg"]], 0.0, 0.5)
        print(f"picture: {args.png} (FBP, CGLS, TV)")

    if args.large != "off":
        N, M = (int(v) for v in args.large.split(":"))
        degrees = np.arange(M) * 180.0 / M
        truth, sino = phantom(N, degrees, 0.95 * (N - 1) / 2)
        centre = (N - 1) / 2
        for method in ("fourier", "direct"):
            if method not in cbp.known_methods():
                continue
            with cbp.Reconstructor(N, M, method=method) as rec:
                rec.reconstruct(sino, centre)
                slice_run = min(rec._engine.time_runs(3, centre))
            one = min(timed(lambda: cbp.reconstruct(sino, centre, method=method,
                                                    algorithm="cgls", iterations=1))[1]
                      for _ in range(2))
            three = timed(lambda: cbp.reconstruct(sino, centre, method=method,
                                                  algorithm="cgls", iterations=3))[1]
            per = (three - one) / 2
            print(f"{N} x {M}, {method}: slice run {slice_run:.3f} s; one CGLS iteration "
                  f"{per:.3f} s = {per / slice_run:.2f} slice runs")
        found = peer(sino, degrees, [("CGLS", 1)])
        if found is not None:
            print(f"{N} x {M}: astra CPU CGLS, one iteration {found['CGLS'][1]:.2f} s")


if __name__ == "__main__":
    main()
