#!/usr/bin/env python3
"""Stripe (ring) removal: this suite's methods against algotom's own
implementations of the same methods, on the same generated sinograms, each
reconstructed through this engine and compared with the phantom's truth.

    bench/rings_compare.py [--png docs/rings.png]

Run from the repository root after a build (CBP_BUILD_DIR, default build/,
holds tools/phantomgen). Without CBP_COMPARE_VENV_READY it makes a virtual
environment in /tmp/rings-compare-venv, installs numpy and algotom from PyPI
and builds this suite's Python package into it, then runs itself there.

Prints, per method, with and without noise: the slice's rms error against the
truth for the clean sinogram, the striped one, ours and algotom's; the share
of the error the stripes add that each removes; and ours / algotom's error.
With --png, also writes a before/after picture of a 256 x 256 slice.
"""

import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[1]
VENV = pathlib.Path("/tmp/rings-compare-venv")


def setup_and_rerun():
    build = pathlib.Path(os.environ.get("CBP_BUILD_DIR", ROOT / "build")).resolve()
    python = VENV / "bin" / "python"
    if not python.exists():
        subprocess.run([sys.executable, "-m", "venv", str(VENV)], check=True)
    pip = [str(python), "-m", "pip", "install", "-q"]
    subprocess.run(pip + ["--upgrade", "pip>=23.1"], check=True)
    subprocess.run(pip + ["numpy", "algotom", "scikit-build-core>=0.10", "nanobind>=2.0"],
                   check=True)
    subprocess.run(pip + ["--no-build-isolation", f"-Cbuild-dir={build}/rings-compare-build",
                          str(ROOT)], check=True)
    env = {**os.environ, "CBP_COMPARE_VENV_READY": "1", "CBP_BUILD_DIR": str(build)}
    sys.exit(subprocess.run([str(python), __file__, *sys.argv[1:]], env=env).returncode)


def phantom(folder, width, projections, *extra):
    build = pathlib.Path(os.environ["CBP_BUILD_DIR"])
    subprocess.run([str(build / "tools" / "phantomgen"), "sino", str(folder), "--width",
                    str(width), "--projections", str(projections), "--seed", "3", *extra],
                   check=True)
    import numpy as np
    data = np.fromfile(folder / "s0000.sin", dtype="<f8").reshape(projections, width)
    truth = np.fromfile(folder / "truth0000.raw", dtype="<f8").reshape(width, width)
    return data, truth


def with_noise(sinogram, counts, seed=5):
    """Counting noise of an open beam of `counts` counts, in the sinogram's
    units (minus log of the transmission)."""
    import numpy as np
    rng = np.random.default_rng(seed)
    c = counts * np.exp(-sinogram)
    return -np.log(np.maximum(c + np.sqrt(c) * rng.standard_normal(c.shape), 1.0) / counts)


def png(path, image, lo, hi):
    """An 8-bit greyscale PNG of a 2-D float array, lo black and hi white."""
    import numpy as np
    pixels = np.clip((image - lo) / (hi - lo) * 255.0, 0, 255).astype(np.uint8)
    height, width = pixels.shape
    raw = b"".join(b"\0" + pixels[i].tobytes() for i in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    pathlib.Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                                   chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    import numpy as np
    import cbp
    from algotom.prep import removal

    width, projections = 512, 720
    algotom_methods = {
        "sorting": lambda s: removal.remove_stripe_based_sorting(s, size=21),
        "large": lambda s: removal.remove_large_stripe(s, snr=3.0, size=51, drop_ratio=0.1,
                                                       norm=True),
        "dead": lambda s: removal.remove_dead_stripe(s, snr=3.0, size=51, residual=True),
        "all": lambda s: removal.remove_all_stripe(s, snr=3.0, la_size=51, sm_size=21,
                                                   drop_ratio=0.1),
        "wavelet-fft": lambda s: removal.remove_stripe_based_wavelet_fft(
            s, level=5, size=1, wavelet_name="db9"),
    }
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        clean, truth = phantom(scratch / "clean", width, projections)
        striped, _ = phantom(scratch / "striped", width, projections, "--stripes", "0.01")
    centre = 0.5 * (width - 1)
    yy, xx = np.mgrid[0:width, 0:width] - centre
    inside = xx ** 2 + yy ** 2 <= (0.9 * centre) ** 2

    def error(sinogram):
        image = cbp.reconstruct(np.asarray(sinogram, dtype=np.float64), centre)
        return float(np.sqrt(np.mean((image[inside] - truth[inside]) ** 2)))

    print(f"{width} x {projections} phantom sinogram, gain errors of 1 % with dead, hot and "
          f"partial stripes; slice rms error against the truth within 90 % of the circle")
    print(f"{'method':12} {'noise':8} {'clean':>9} {'striped':>9} {'ours':>9} {'algotom':>9} "
          f"{'ours removes':>13} {'algotom removes':>16} {'ours/algotom':>13}")
    worst = 0.0
    for noise in (None, 2000):
        c = clean if noise is None else with_noise(clean, noise)
        s = striped if noise is None else with_noise(striped, noise)
        e_clean, e_striped = error(c), error(s)
        for method, theirs in algotom_methods.items():
            e_ours = error(cbp.remove_stripes(s, method))
            try:
                e_theirs = error(theirs(np.float32(s)))
                theirs_text = f"{e_theirs:9.5f}"
                theirs_removed = f"{(e_striped - e_theirs) / (e_striped - e_clean):16.1%}"
                ratio = e_ours / e_theirs
                worst = max(worst, ratio)
                ratio_text = f"{ratio:13.3f}"
            except ValueError as refused:
                theirs_text, theirs_removed, ratio_text = ("  refused", "-".rjust(16),
                                                           "-".rjust(13))
                print(f"  (algotom refuses {method} on this data: {refused})".replace("\n", " "))
            removed = (e_striped - e_ours) / (e_striped - e_clean)
            label = "none" if noise is None else f"{noise} ct"
            print(f"{method:12} {label:8} {e_clean:9.5f} {e_striped:9.5f} {e_ours:9.5f} "
                  f"{theirs_text} {removed:13.1%} {theirs_removed} {ratio_text}")
    print(f"worst ours / algotom: {worst:.3f}")

    if "--png" in sys.argv:
        out = pathlib.Path(sys.argv[sys.argv.index("--png") + 1])
        out.parent.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory() as scratch:
            s, _ = phantom(pathlib.Path(scratch) / "small", 256, 360, "--stripes", "0.01")
        s = with_noise(s, 2000)
        before = cbp.reconstruct(s, 127.5)
        after = cbp.reconstruct(s, 127.5, rings="all")
        # One grey scale for both, from the filtered slice: rings beyond it clip.
        lo, hi = np.percentile(after, [0.5, 99.8])
        png(out, np.hstack([before, np.full((256, 8), hi), after]), lo, hi)
        print(f"wrote {out}: left as reconstructed, right with rings=all")


if __name__ == "__main__":
    if os.environ.get("CBP_COMPARE_VENV_READY") != "1":
        setup_and_rerun()
    main()
