#!/usr/bin/env python3
"""Phase retrieval before and after: a generated phase-contrast scan (spheres
of one material, 20 keV, 0.3 m, 2 um pixels, delta/beta 1000, exact Fresnel
propagation) reconstructed by volrec without and with --phase, the middle
slice of each side by side on one grey scale as a PNG, and the figures: the
mean inside the spheres and the largest swing at their edges, in units of the
material's attenuation (1/cm).

    bench/phase_picture.py [--png docs/phase.png]

Run from the repository root after a build (CBP_BUILD_DIR, default build/,
holds tools/phantomgen and programs/volrec). Needs only Python's standard
library.
"""

import math
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("CBP_BUILD_DIR", ROOT / "build"))
WIDTH, HEIGHT, PROJECTIONS, MU = 256, 128, 360, 1.0


def read_float_tiff(path):
    """The rows of an uncompressed float32 TIFF (little-endian), as lists."""
    data = pathlib.Path(path).read_bytes()
    assert data[:4] == b"II*\x00", path
    (ifd,) = struct.unpack_from("<I", data, 4)
    (count,) = struct.unpack_from("<H", data, ifd)
    tags = {}
    for k in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * k)
        if kind == 3 and n == 1:
            value &= 0xFFFF
        tags[tag] = (kind, n, value)
    width, height = tags[256][2], tags[257][2]
    kind, n, offset = tags[273]
    offsets = [offset] if n == 1 else list(
        struct.unpack_from("<%d%s" % (n, "I" if kind == 4 else "H"), data, offset))
    rows_per_strip = tags.get(278, (4, 1, height))[2]
    rows = []
    for start in offsets:
        for r in range(rows_per_strip):
            if len(rows) == height:
                break
            rows.append(list(struct.unpack_from("<%df" % width, data, start + 4 * width * r)))
    return rows


def png(path, image, lo, hi):
    """An 8-bit greyscale PNG of rows of floats, lo black and hi white."""
    raw = b"".join(b"\x00" + bytes(
        max(0, min(255, int(round(255 * (v - lo) / (hi - lo))))) for v in row) for row in image)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", len(image[0]), len(image), 8, 0, 0, 0, 0)
    pathlib.Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                                   chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def spheres():
    """The generator's default spheres in the middle slice: (x, y, radius)."""
    w = WIDTH
    r = min(0.12 * w, 0.25 * HEIGHT)
    return [(0.18 * w, 0.0, r), (-0.2 * w, 0.08 * w, 0.8 * r), (0.0, -0.22 * w, 0.6 * r)]


def figures(rows):
    """Mean inside the spheres (well within) and the largest |value| at their edges."""
    n = len(rows)
    inside, edge = [], 0.0
    for iy in range(n):
        for ix in range(n):
            x, y = ix - 0.5 * (n - 1), 0.5 * (n - 1) - iy
            d = min(math.hypot(x - sx, y - sy) - r for sx, sy, r in spheres())
            if d < -4:
                inside.append(rows[iy][ix])
            elif abs(d) < 3:
                edge = max(edge, abs(rows[iy][ix]))
    return sum(inside) / len(inside), edge


def main():
    with tempfile.TemporaryDirectory() as scratch:
        scan = pathlib.Path(scratch)
        subprocess.run([str(BUILD / "tools/phantomgen"), "phase", str(scan), "--width", str(WIDTH),
                        "--height", str(HEIGHT), "--projections", str(PROJECTIONS), "--mu",
                        str(MU)], check=True)
        middle = HEIGHT // 2 - 1  # the spheres' centres lie half a row below it
        slices = {}
        for name, extra in (("before", []), ("after", ["--phase", "paganin:delta_beta=1000"])):
            out = scan / name
            subprocess.run([str(BUILD / "programs/volrec"), str(scan / "scan.nxs"), "--out", str(out),
                            "--layers", "%d:%d" % (middle, middle), "--centre",
                            str(0.5 * (WIDTH - 1)), "--pixel-size", "2"] + extra, check=True,
                           stdout=sys.stderr)
            slices[name] = read_float_tiff(out / ("rec_%05d.tif" % middle))
            mean, edge = figures(slices[name])
            print("%s: mean inside %.3f x mu, largest swing at the edges %.1f x mu" %
                  (name, mean / MU, edge / MU))
        if "--png" in sys.argv:
            path = sys.argv[sys.argv.index("--png") + 1]
            lo, hi = -0.5 * MU, 1.5 * MU
            gap = [hi] * 8
            png(path, [a + gap + b for a, b in zip(slices["before"], slices["after"])], lo, hi)


if __name__ == "__main__":
    main()
