"""Offset-axis full turns from Python: find_overlap, stitch_half_turns, and the
scan classes' slices and stacks of the whole field, as volrec makes them."""

import numpy as np
import pytest
import tifffile

import cbp
from conftest import _program, run

WIDTH, HEIGHT, PROJECTIONS = 96, 2, 180


def linear_full_turn(N, M, centre):
    """A full turn whose rows are f(x - c) and, opposed, f(c - x): stitching
    must give f exactly on the detector's grid."""
    angles = np.arange(M) * 360.0 / M
    x = np.arange(N, dtype=np.float64)
    sino = np.empty((M, N))
    for m in range(M):
        s = x - centre if m < M // 2 else centre - x
        sino[m] = 1.0 + 0.01 * (m % (M // 2)) + 0.3 * s
    return sino, angles


@pytest.mark.parametrize("centre", [70.0, 70.5, 71.3, 12.25, 20.5])
def test_stitched_rows_lie_on_the_grid(centre):
    sino, angles = linear_full_turn(WIDTH, 8, centre)
    stitched, new_centre, new_angles = cbp.stitch_half_turns(sino, centre, angles)
    far = max(centre, WIDTH - 1 - centre)
    assert stitched.shape == (4, int(np.floor(2 * far + 1e-9)) + 1)
    np.testing.assert_array_equal(new_angles, angles[:4])
    s = np.arange(stitched.shape[1]) - new_centre
    for i in range(4):
        np.testing.assert_allclose(stitched[i], 1.0 + 0.01 * i + 0.3 * s, atol=1e-12)


@pytest.fixture(scope="module", params=[("right", "nxtomo", 70.3), ("left", "tiff-stack", 22.6)],
                ids=["right-nxtomo", "left-tiff"])
def offset_scan(request, tmp_path_factory):
    side, mode, centre = request.param
    folder = tmp_path_factory.mktemp(side)
    run([_program("tools", "phantomgen"), mode, folder, "--width", WIDTH, "--height", HEIGHT,
         "--projections", PROJECTIONS, "--centre", centre, "--range", "360", "--offset-axis",
         "--noise", "0.005", "--even"], folder)
    if mode == "nxtomo":
        scan = cbp.NXtomo(folder / "scan.nxs")
        source = [folder / "scan.nxs"]
    else:
        scan = cbp.TiffStack(folder / "projections", darks=folder / "darks",
                             flats=folder / "flats", flats_after=folder / "flats_after",
                             angles_file=folder / "angles.txt")
        source = [folder / "projections", "--darks", folder / "darks", "--flats",
                  folder / "flats", "--flats-after", folder / "flats_after", "--angles-file",
                  folder / "angles.txt"]
    return folder, scan, source, centre, 1 if side == "right" else -1


def test_overlap_found(offset_scan):
    _, scan, _, centre, side = offset_scan
    found_side, overlap, found = cbp.find_overlap(scan.sinogram(1), scan.angles)
    assert found_side == side
    assert abs(found - centre) < 0.1
    assert abs(overlap - (WIDTH - abs(2 * centre - (WIDTH - 1)))) < 0.2


def test_slice_and_stack_cover_the_field_as_volrec_does(offset_scan, tmp_path):
    folder, scan, source, centre, _ = offset_scan
    field = int(np.floor(2 * max(centre, WIDTH - 1 - centre) + 1e-9)) + 1
    image = scan.slice(1)  # centre searched: the two half turns stitched
    assert image.shape == (field, field)
    truth = np.fromfile(folder / "truth0001.raw", dtype="<f8").reshape(field, field)
    y, x = np.mgrid[0:field, 0:field] - (field - 1) / 2
    inside = x ** 2 + y ** 2 <= (0.45 * field) ** 2
    rms = np.sqrt(np.mean((image[inside] - truth[inside]) ** 2))
    assert rms < 0.05 * (truth.max() - truth.min())
    stacked = list(scan.stack(0, HEIGHT - 1, centre))
    out = tmp_path / "volrec"
    run([_program("programs", "volrec"), *source, "--out", out, "--centre", centre], tmp_path)
    for k, layer in stacked:
        assert layer.shape == (field, field)
        assert np.array_equal(tifffile.imread(out / f"rec_{k:05d}.tif"), layer), k


@pytest.mark.parametrize("call, error", [
    (lambda s: cbp.find_overlap(s, np.arange(40) * 4.5), ValueError),   # half a turn
    (lambda s: cbp.find_overlap(s, None), TypeError),
    (lambda s: cbp.find_overlap(s[:, :8], np.arange(40) * 9.0), ValueError),
    (lambda s: cbp.stitch_half_turns(s, float("nan"), np.arange(40) * 9.0), ValueError),
    (lambda s: cbp.stitch_half_turns(s, 30.0, np.arange(39) * 9.0), ValueError),
])
def test_refusals(call, error):
    sino, _ = linear_full_turn(64, 40, 50.0)
    with pytest.raises(error):
        call(sino)
