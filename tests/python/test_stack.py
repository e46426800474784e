"""cbp.Scan.stack: stackrec's pass from Python, layer by layer."""

import numpy as np
import pytest

import cbp
from conftest import run
from test_scan import read_back_error


def test_stack_equals_stackrec_and_slice(programs, make_scan):
    folder = make_scan("stack", 64, 6, 90)
    # A leaning axis, a pixel size and an offset: every number reaches the pass.
    run([programs["stackrec"], 1, 30.5, 4, 33.0, 2.5, 7], folder)
    scan = cbp.Scan(folder)
    layers = []
    # stackrec's line reaches 33.0 one layer past the last; Scan.stack's
    # centre_last is the centre at the last layer itself.
    at_last = 30.5 + (33.0 - 30.5) * (4 - 1) / (4 + 1 - 1)
    for layer, image in scan.stack(1, 4, 30.5, at_last, pixel_size=2.5, offset=7):
        layers.append(layer)
        assert image.shape == (64, 64) and image.dtype == np.float32
        theirs = cbp.read_slice(folder / f"rec{layer:04d}.tif")
        comment = cbp.read_slice_comment(folder / f"rec{layer:04d}.tif")
        assert np.abs(image - theirs).max() <= read_back_error(comment, image, theirs)
        # The centre on stackrec's line, as its comment records it.
        centre = np.float32(30.5 + (layer - 1) * (33.0 - 30.5) / 4)
        assert comment.centre == pytest.approx(float(centre), abs=1e-6)
        # Every value of these scans loads, so each slice is also the lone slice.
        single = scan.slice(layer, centre=float(centre), pixel_size=2.5, offset=7)
        assert np.array_equal(image, single)
    assert layers == [1, 2, 3, 4]


def test_stack_reports_black_frames_and_refuses_bad_layers(make_scan):
    folder = make_scan("black", 48, 3, 60, "--black", "4")
    scan = cbp.Scan(folder)
    with pytest.warns(cbp.BlackFrameWarning):
        slices = list(scan.stack(0, 2, 23.5, 23.5))
    assert [layer for layer, _ in slices] == [0, 1, 2]
    for first, last in [(2, 1), (0, 3), (-1, 0)]:
        with pytest.raises(ValueError):
            list(scan.stack(first, last, 23.5, 23.5))
