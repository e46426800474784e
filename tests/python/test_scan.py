"""cbp.Scan against slicerec: the same slice, the same stored file."""

import numpy as np
import pytest

import cbp
from conftest import run

# slicerec's arguments after the layer; cbp.Scan.slice's keywords.
CASES = {
    "centre_search": ([], {}),
    "given_centre": (["33.5"], {"centre": 33.5}),
    "centre_pixel_size_offset": (["30.1", "2.5", "12"],
                                 {"centre": 30.1, "pixel_size": 2.5, "offset": 12.0}),
}


def read_back_error(comment, *images):
    """One step of the map, plus what the comment's six decimals of factor
    and low add, plus the float32 rounding of the images compared."""
    f = comment.factor
    rounding = sum(float(np.spacing(np.abs(a).max().astype(np.float32))) for a in images)
    return 1.0 / f + 65536 * 0.5e-6 / (f * (f - 0.5e-6)) + 0.5e-6 + rounding


@pytest.mark.parametrize("args,kwargs", CASES.values(), ids=CASES.keys())
def test_slice_equals_slicerec(programs, make_scan, tmp_path, args, kwargs):
    folder = make_scan("scan", 64, 4, 90)
    layer = 2
    # Scan.slice searches with the refined search; so does slicerec when asked.
    run([programs["slicerec"], layer, *args], folder, env={"CBP_CENTRE": "refine"})
    theirs = cbp.read_slice(folder / f"rec{layer:04d}.tif")
    their_comment = cbp.read_slice_comment(folder / f"rec{layer:04d}.tif")

    scan = cbp.Scan(folder)
    image = scan.slice(layer, **kwargs)
    assert image.shape == (64, 64) and image.dtype == np.float32
    # The file holds the slice to within one step of its 16-bit map ...
    error = read_back_error(their_comment, image, theirs)
    assert np.abs(image - theirs).max() <= error
    # ... and storing it as slicerec does gives that file's content again,
    # to within float32's rounding of the map's ends.
    sino = scan.sinogram(layer)
    centre = kwargs.get("centre", None)
    if centre is None:
        centre = scan.find_centre(layer)
    ours = tmp_path / "ours.tif"
    cbp.write_slice(ours, image, projections=scan.projections,
                    pixel_size=kwargs.get("pixel_size", 1.0), centre=centre,
                    tam=sino.tam, tasd=sino.tasd)
    again, our_comment = cbp.read_slice(ours), cbp.read_slice_comment(ours)
    assert np.abs(again - theirs).max() <= error
    assert our_comment._replace(factor=0, low=0) == their_comment._replace(factor=0, low=0)
    assert our_comment.factor == pytest.approx(their_comment.factor, rel=1e-6, abs=1e-6)
    assert our_comment.low == pytest.approx(their_comment.low, rel=1e-6, abs=1e-6)

    # reconstruct on the layer's sinogram with the same numbers is that slice.
    pixel_size = kwargs.get("pixel_size", 1.0)
    offset = kwargs.get("offset", 0.0)
    same = cbp.reconstruct(sino.data, float(np.float32(centre)), pixel_size=pixel_size,
                           offset=offset)
    assert np.array_equal(same, image)
    out = np.full((64, 64), np.nan, dtype=np.float32)
    assert scan.slice(layer, centre, pixel_size=pixel_size, offset=offset, out=out) is out
    assert np.array_equal(out, image)


def test_scan_size_and_sinogram(make_scan):
    folder = make_scan("scan", 48, 3, 60)
    scan = cbp.Scan(folder)
    assert (scan.width, scan.height, scan.projections) == (48, 3, 60)
    sino = scan.sinogram(1)
    assert sino.data.shape == (60, 48) and sino.data.dtype == np.float64
    assert sino.black_frames == []
    assert sino.tam > 0 and sino.tasd >= 0
    # The phantom lies inside the field: the edges of every projection are near 0.
    assert np.abs(sino.data[:, :2]).max() < 0.05
    assert sino.data.max() > 0.1


def test_black_frames_are_warnings(make_scan):
    folder = make_scan("black", 48, 3, 60, "--black", "4,17")
    scan = cbp.Scan(folder)
    with pytest.warns(cbp.BlackFrameWarning) as record:
        sino = scan.sinogram(0)
    assert len(sino.black_frames) == 2
    texts = [str(w.message) for w in record]
    for name in sino.black_frames:
        assert name.startswith("q") and name.endswith(".img")
        assert any(name in t for t in texts)
    # Each black row is the mean of the good rows.
    good = np.delete(sino.data, [4, 17], axis=0)
    np.testing.assert_allclose(sino.data[4], good.mean(axis=0), rtol=1e-9, atol=1e-12)
    with pytest.warns(cbp.BlackFrameWarning):
        scan.slice(0, centre=23.5)


def test_write_and_read_slice_round_trip(tmp_path):
    rng = np.random.default_rng(3)
    image = rng.uniform(-5, 40, size=(30, 50))
    path = tmp_path / "slice.tif"
    cbp.write_slice(path, image, projections=90, pixel_size=2.0, centre=24.5, tam=10.0,
                    tasd=0.25)
    back, comment = cbp.read_slice(path), cbp.read_slice_comment(path)
    assert back.shape == (30, 50) and back.dtype == np.float32
    assert comment.projections == 90 and comment.pixel_size == 2.0 and comment.centre == 24.5
    assert (comment.tam, comment.tasd) == (10.0, 0.25)
    assert np.abs(back - image).max() <= read_back_error(comment, back)
    assert [p.name for p in tmp_path.iterdir()] == ["slice.tif"]  # no temporary left

    out = np.full((30, 50), np.nan, dtype=np.float32)
    assert cbp.read_slice(path, out=out) is out
    assert np.array_equal(out, back)
    wrong = np.full((50, 30), np.nan, dtype=np.float32)
    with pytest.raises(ValueError, match=r"out of shape \(50, 30\), not \(30, 50\)"):
        cbp.read_slice(path, out=wrong)
    assert np.isnan(wrong).all()  # left alone

    # The comment through read_slice still works, for one release, and warns.
    with pytest.warns(DeprecationWarning, match="read_slice_comment"):
        old_image, old_comment = cbp.read_slice(path, comment=True)
    assert np.array_equal(old_image, back) and old_comment == comment


def test_write_slice_replaces_a_symbolic_link(tmp_path):
    target = tmp_path / "precious.txt"
    target.write_text("keep me")
    link = tmp_path / "rec0001.tif"
    link.symlink_to(target)
    cbp.write_slice(link, np.ones((8, 8)))
    assert target.read_text() == "keep me"
    assert not link.is_symlink()
    assert cbp.read_slice(link).shape == (8, 8)


def test_find_centre_half_sample_grid_is_the_programs_search(programs, make_scan):
    folder = make_scan("grid", 64, 4, 90)
    run([programs["slicerec"], 1], folder)
    comment = cbp.read_slice_comment(folder / "rec0001.tif")
    scan = cbp.Scan(folder)
    grid = scan.find_centre(1, refine=False)
    assert grid == pytest.approx(comment.centre, abs=1e-6)
    assert (2 * grid) == int(2 * grid)
    assert abs(scan.find_centre(1) - grid) <= 0.5
