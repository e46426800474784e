"""cbp.NXtomo and cbp.TiffStack: standard-format scans from Python, against the
phantom they were generated from and against volrec."""

import math
import os
import pathlib
import struct

import numpy as np
import pytest

import cbp
from conftest import _program, run

WIDTH, HEIGHT, PROJECTIONS, CENTRE = 48, 4, 90, 22.0
DIAD = pathlib.Path("/work/shared/data/k11-diad/k11-18014.nxs")
DIAD_PATHS = {"data": "/entry/imaging/data", "keys": "/entry/instrument/imaging/image_key",
              "angles": "/entry/imaging/gts_theta_value"}

# name, phantomgen mode and options, sinogram tolerance (16-bit samples are
# rounded to whole counts, a few 1e-4 of the values; float32 ones are not).
CASES = [
    ("nxtomo", "nxtomo", [], 1e-3),
    ("nxtomo-float-deflate", "nxtomo", ["--float32", "--deflate", "--keys-in-detector"], 2e-5),
    ("tiff-angles-file", "tiff-stack", [], 1e-3),
    # No flats after: a beam that does not drift.
    ("tiff-multipage-even", "tiff-stack",
     ["--multipage", "--even", "--flats-after", "0", "--drift", "0"], 1e-3),
    ("nxtomo-even", "nxtomo", ["--even", "--float32"], 2e-5),
    ("nxtomo-full-turn", "nxtomo", ["--range", "360"], 1e-3),
]


class Generated:
    """A phantomgen scan, its cbp source and how volrec reads it."""

    def __init__(self, folder, mode, options):
        self.folder = folder
        self.even = "--even" in options
        self.range = 360.0 if "360" in options else 180.0
        if mode == "nxtomo":
            self.scan = cbp.NXtomo(folder / "scan.nxs")
            self.volrec_source = [folder / "scan.nxs"]
        else:
            after = "--flats-after" not in options  # given only as 0 here
            kwargs = {"darks": folder / "darks", "flats": folder / "flats"}
            volrec = [folder / "projections", "--darks", folder / "darks", "--flats",
                      folder / "flats"]
            if after:
                kwargs["flats_after"] = folder / "flats_after"
                volrec += ["--flats-after", folder / "flats_after"]
            if not self.even:
                kwargs["angles_file"] = folder / "angles.txt"
                volrec += ["--angles-file", folder / "angles.txt"]
            self.scan = cbp.TiffStack(folder / "projections", **kwargs)
            self.volrec_source = volrec

    def expected_angles(self):
        if self.even:
            return np.arange(PROJECTIONS) * self.range / PROJECTIONS
        return None  # the writer's uneven angles: see test_angles_are_the_writers

    def truth(self, layer):
        raw = np.fromfile(self.folder / f"truth{layer:04d}.raw", dtype="<f8")
        return raw.reshape(WIDTH, WIDTH)


@pytest.fixture(scope="module", params=CASES, ids=[c[0] for c in CASES])
def generated(request, tmp_path_factory):
    name, mode, options, tolerance = request.param
    folder = tmp_path_factory.mktemp(name)
    run([_program("tools", "phantomgen"), mode, folder, "--width", WIDTH, "--height", HEIGHT,
         "--projections", PROJECTIONS, "--centre", CENTRE, *options], folder)
    scan = Generated(folder, mode, options)
    scan.name, scan.tolerance = name, tolerance
    return scan


@pytest.fixture(scope="module")
def line_integrals(tmp_path_factory):
    """The phantom's exact sinogram of the last layer at m x 180 / M degrees
    (phantomgen's sino mode makes the same phantom for layer + 1 rows)."""
    folder = tmp_path_factory.mktemp("truth-sino")
    layer = HEIGHT - 1
    run([_program("tools", "phantomgen"), "sino", folder, "--width", WIDTH, "--projections",
         PROJECTIONS, "--centre", CENTRE, "--layer", layer], folder)
    return np.fromfile(folder / f"s{layer:04d}.sin", dtype="<f8").reshape(PROJECTIONS, WIDTH)


def read_float_tiff(path):
    """The float32 plane of an uncompressed little-endian TIFF, as volrec writes
    its slices (no new dependency for one reader)."""
    data = pathlib.Path(path).read_bytes()
    assert data[:4] == b"II*\0", "not a little-endian classic TIFF"
    (ifd,) = struct.unpack_from("<I", data, 4)
    (count,) = struct.unpack_from("<H", data, ifd)
    tags = {}
    for k in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * k)
        if kind == 3 and n == 1:
            value &= 0xFFFF
        tags[tag] = (n, value)
    width, height = tags[256][1], tags[257][1]
    assert tags[258][1] == 32 and tags[339][1] == 3 and tags[259][1] == 1
    n, where = tags[273]
    offsets = [where] if n == 1 else struct.unpack_from(f"<{n}I", data, where)
    rows = height // n
    plane = [np.frombuffer(data, "<f4", rows * width, o) for o in offsets]
    return np.concatenate(plane).reshape(height, width)


def inner_circle(centre):
    half = (WIDTH - 1) / 2
    y, x = np.mgrid[0:WIDTH, 0:WIDTH]
    radius = min(centre, WIDTH - 1 - centre)
    return (x - half) ** 2 + (half - y) ** 2 <= radius ** 2


# ---------------------------------------------------------------- sources


def test_shape_angles_and_sinogram(generated, line_integrals):
    scan = generated.scan
    assert (scan.width, scan.height, scan.projections) == (WIDTH, HEIGHT, PROJECTIONS)
    angles = scan.angles
    assert angles.dtype == np.float64 and angles.shape == (PROJECTIONS,)
    expected = generated.expected_angles()
    if expected is not None:
        np.testing.assert_allclose(angles, expected, rtol=0, atol=1e-9)
    else:
        # Uneven: increasing over the range, close to the even spread.
        assert np.all(np.diff(angles) > 0)
        even = np.arange(PROJECTIONS) * generated.range / PROJECTIONS
        assert np.abs(angles - even).max() < generated.range / PROJECTIONS
    sinogram = scan.sinogram(HEIGHT - 1)
    assert sinogram.shape == (PROJECTIONS, WIDTH) and sinogram.dtype == np.float64
    if expected is not None and generated.range == 180.0:
        assert np.abs(sinogram - line_integrals).max() < generated.tolerance
    # Every layer reads, in any order (the block in hand is not the only one).
    for layer in (2, 0, 3):
        assert np.all(np.isfinite(scan.sinogram(layer)))


def test_tiff_angles_are_the_files(tmp_path):
    run([_program("tools", "phantomgen"), "tiff-stack", tmp_path, "--width", 16, "--height", 2,
         "--projections", 12], tmp_path)
    scan = cbp.TiffStack(tmp_path / "projections", darks=tmp_path / "darks",
                         flats=tmp_path / "flats", angles_file=tmp_path / "angles.txt")
    listed = np.loadtxt(tmp_path / "angles.txt")
    np.testing.assert_array_equal(scan.angles, listed)


# ---------------------------------------------------------------- slices


def test_slice_stack_and_volrec_agree(generated, tmp_path):
    scan = generated.scan
    slices = {k: scan.slice(k, CENTRE) for k in range(HEIGHT)}
    for k, image in slices.items():
        assert image.shape == (WIDTH, WIDTH) and image.dtype == np.float32
        # Near the phantom inside the reconstructed circle (values per sample).
        truth = generated.truth(k)
        inside = inner_circle(CENTRE)
        rms = np.sqrt(np.mean((image[inside] - truth[inside]) ** 2))
        assert rms < 0.05 * (truth[inside].max() - truth[inside].min()), k
    # The stack job gives every layer exactly as a lone slice.
    stacked = list(scan.stack(0, HEIGHT - 1, CENTRE))
    assert [k for k, _ in stacked] == list(range(HEIGHT))
    for k, image in stacked:
        assert np.array_equal(image, slices[k]), k
    # volrec's float32 files are the same values.
    out = tmp_path / "volrec"
    run([_program("programs", "volrec"), *generated.volrec_source, "--out", out,
         "--layers", f"0:{HEIGHT - 1}", "--centre", CENTRE], tmp_path)
    for k, image in slices.items():
        assert np.array_equal(read_float_tiff(out / f"rec_{k:05d}.tif"), image), k


# One NXtomo and one TIFF case carry the settings.
@pytest.mark.parametrize("generated", [CASES[1], CASES[2]], ids=[CASES[1][0], CASES[2][0]],
                         indirect=True)
def test_settings_reach_the_slice_as_volrec_takes_them(generated, tmp_path):
    scan = generated.scan
    # The direct back-projection: the Fourier one's threaded spreading may
    # round differently from run to run.
    options = {"pixel_size": 2.5, "method": "direct", "filter": "cosine",
               "rings": "sorting:size=11", "zingers": 0.2}
    first, last = 1, 3
    line = (21.5, 22.5)
    stacked = dict(scan.stack(first, last, *line, **options))
    out = tmp_path / "volrec"
    run([_program("programs", "volrec"), *generated.volrec_source, "--out", out,
         "--layers", f"{first}:{last}", "--centre", f"{line[0]}:{line[1]}",
         "--pixel-size", options["pixel_size"], "--method", options["method"],
         "--filter", options["filter"], "--rings", options["rings"],
         "--zingers", options["zingers"]], tmp_path)
    assert sorted(stacked) == [1, 2, 3]
    for k, image in stacked.items():
        assert np.array_equal(read_float_tiff(out / f"rec_{k:05d}.tif"), image), k
        centre = float(np.float32(line[0] + (k - first) * (line[1] - line[0]) / (last - first)))
        assert np.array_equal(scan.slice(k, centre, **options), image), k
    # Per centimetre: the per-sample values times 10000 / pixel size.
    plain = scan.slice(2, CENTRE)
    per_cm = scan.slice(2, CENTRE, pixel_size=2.5)
    np.testing.assert_allclose(per_cm, plain * (10000 / 2.5), rtol=1e-6, atol=1e-3)


def test_centre_search(generated, tmp_path):
    scan = generated.scan
    found = scan.find_centre(1)
    assert abs(found - CENTRE) < 0.25
    # A slice without a centre searches it exactly so.
    assert np.array_equal(scan.slice(1), scan.slice(1, found))
    # A stack without centres searches two layers and follows the line
    # through them, as volrec's --centre auto does.
    out = tmp_path / "volrec"
    run([_program("programs", "volrec"), *generated.volrec_source, "--out", out], tmp_path)
    stacked = list(scan.stack(0, HEIGHT - 1))
    assert [k for k, _ in stacked] == list(range(HEIGHT))
    for k, image in stacked:
        assert np.array_equal(read_float_tiff(out / f"rec_{k:05d}.tif"), image), k


def test_black_frames_warn(tmp_path):
    # A projection all dark: TIFF frames are easy to overwrite with the dark.
    run([_program("tools", "phantomgen"), "tiff-stack", tmp_path, "--width", 16, "--height", 2,
         "--projections", 12, "--even", "--flats-after", "0"], tmp_path)
    darks = sorted((tmp_path / "darks").iterdir())
    projections = sorted((tmp_path / "projections").iterdir())
    projections[5].write_bytes(darks[0].read_bytes())
    scan = cbp.TiffStack(tmp_path / "projections", darks=tmp_path / "darks",
                         flats=tmp_path / "flats")
    with pytest.warns(cbp.BlackFrameWarning, match=projections[5].name):
        scan.sinogram(0)
    with pytest.warns(cbp.BlackFrameWarning, match=projections[5].name):
        list(scan.stack(0, 1, 7.5))


# ---------------------------------------------------------------- DIAD


@pytest.mark.skipif(not DIAD.is_file(), reason="the DIAD scan is not on this machine")
def test_diad_scan():
    scan = cbp.NXtomo(DIAD, **DIAD_PATHS)
    assert (scan.width, scan.height, scan.projections) == (26, 22, 3001)
    assert scan.angles[0] == pytest.approx(90.0, abs=0.5)
    assert scan.angles[-1] == pytest.approx(270.0, abs=0.5)
    sinogram = scan.sinogram(11)
    assert sinogram.shape == (3001, 26) and np.all(np.isfinite(sinogram))
    centre = scan.find_centre(11)
    assert 6.5 <= centre <= 19.5  # the middle half of the row
    # On this 26-sample crop no layer's mirror match stands out from what its
    # noise reaches alone: a slice without a centre is refused, not made at an
    # untrusted one.
    with pytest.raises(ValueError, match="no layer gave a usable centre"):
        scan.slice(11)
    image = scan.slice(11, centre)
    assert image.shape == (26, 26) and image.dtype == np.float32
    for k, stacked in scan.stack(10, 12, centre):
        assert np.array_equal(stacked, scan.slice(k, centre)), k
    # The default NXtomo paths are not in this file: refused naming the dataset.
    with pytest.raises(OSError, match="/entry/data/data"):
        cbp.NXtomo(DIAD)


# ---------------------------------------------------------------- errors


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    folder = tmp_path_factory.mktemp("small")
    run([_program("tools", "phantomgen"), "nxtomo", folder, "--width", 16, "--height", 2,
         "--projections", 12, "--no-truth"], folder)
    return folder


def _pipe(folder):
    """A named pipe under an NXtomo file's name (no writer ever comes)."""
    path = folder / "pipe.nxs"
    if not path.exists():
        os.mkfifo(path)
    return path


OPEN_ERRORS = [
    (lambda f: cbp.NXtomo(f / "missing.nxs"), OSError, "missing.nxs"),
    (lambda f: cbp.NXtomo(_pipe(f)), OSError, "pipe.nxs is not a regular file"),
    (lambda f: cbp.NXtomo(f / "scan.nxs", data="/entry/nothing"), OSError,
     "/entry/nothing in .*scan.nxs"),
    (lambda f: cbp.NXtomo(f / "scan.nxs", angles="/entry/data/image_key", keys="/entry/data/data"),
     OSError, "scan.nxs"),
    (lambda f: cbp.NXtomo(17), TypeError, "path"),
    (lambda f: cbp.NXtomo(f / "scan.nxs", data=5), TypeError, "data"),
    (lambda f: cbp.NXtomo(f / "scan.nxs", cache_gb=-1), ValueError, "cache_gb"),
    (lambda f: cbp.NXtomo(f / "scan.nxs", cache_gb="1"), TypeError, "cache_gb"),
    (lambda f: cbp.TiffStack(f / "none*.tif", darks=f / "d*.tif", flats=f), OSError, "d\\*.tif"),
    (lambda f: cbp.TiffStack(f, darks=f, flats=f, angle_range=90), ValueError, "angle_range"),
    (lambda f: cbp.TiffStack(f, darks=None, flats=f), TypeError, "darks"),
]


@pytest.mark.parametrize("case", range(len(OPEN_ERRORS)))
def test_opening_refused(small, case):
    make, error, text = OPEN_ERRORS[case]
    with pytest.raises(error, match=text):
        make(small)


def test_bad_angle_file_names_it(tmp_path):
    run([_program("tools", "phantomgen"), "tiff-stack", tmp_path, "--width", 16, "--height", 2,
         "--projections", 12, "--no-truth"], tmp_path)
    (tmp_path / "angles.txt").write_text("0\n15\n")
    with pytest.raises(OSError, match="angles.txt"):
        cbp.TiffStack(tmp_path / "projections", darks=tmp_path / "darks",
                      flats=tmp_path / "flats", angles_file=tmp_path / "angles.txt")


CALL_ERRORS = [
    (lambda s: s.sinogram(2), ValueError, "layer 2"),
    (lambda s: s.sinogram(-1), ValueError, "layer -1"),
    (lambda s: s.sinogram(1.0), TypeError, "layer"),
    (lambda s: s.find_centre("0"), TypeError, "layer"),
    (lambda s: s.slice(0, math.nan), ValueError, "centre"),
    (lambda s: s.slice(0, "7"), TypeError, "centre"),
    (lambda s: s.slice(0, 7.5, pixel_size=0), ValueError, "pixel_size"),
    (lambda s: s.slice(0, 7.5, filter="nope"), ValueError, "nope"),
    (lambda s: s.slice(0, 7.5, method=3), TypeError, "method"),
    (lambda s: s.slice(0, 7.5, rings="bogus"), ValueError, "bogus"),
    (lambda s: s.slice(0, 7.5, rings=3), TypeError, "rings"),
    (lambda s: s.slice(0, 7.5, zingers=-1), ValueError, "zinger"),
    (lambda s: s.stack(1, 0, 7.5), ValueError, "before the first"),
    (lambda s: s.stack(0, 2, 7.5), ValueError, "last 2"),
    (lambda s: s.stack(0, 1, None, 7.5), ValueError, "centre_last"),
]


@pytest.mark.parametrize("case", range(len(CALL_ERRORS)))
def test_calls_refused(small, case):
    scan = cbp.NXtomo(small / "scan.nxs")
    call, error, text = CALL_ERRORS[case]
    with pytest.raises(error, match=text):
        call(scan)
