"""One interface for every scan: cbp.Scan, cbp.NXtomo and cbp.TiffStack take
the same names with the same meanings (the centre line of a stack, the pixel
size and its bounds), and the stage settings reach the library typed."""

import math

import numpy as np
import pytest

import cbp
from conftest import _program, run

WIDTH, HEIGHT, PROJECTIONS = 48, 6, 90


@pytest.fixture(scope="module")
def scans(tmp_path_factory):
    """The same call's subjects: a scan folder, an NXtomo file, a TIFF stack."""
    root = tmp_path_factory.mktemp("interface")
    phantomgen = _program("tools", "phantomgen")
    run([phantomgen, "scan", root / "folder", "--width", WIDTH, "--height", HEIGHT,
         "--projections", PROJECTIONS, "--per-run", 30, "--no-truth"], root)
    run([phantomgen, "nxtomo", root / "nx", "--width", WIDTH, "--height", HEIGHT,
         "--projections", PROJECTIONS, "--no-truth"], root)
    run([phantomgen, "tiff-stack", root / "tiff", "--width", WIDTH, "--height", HEIGHT,
         "--projections", PROJECTIONS, "--no-truth"], root)
    return {
        "Scan": cbp.Scan(root / "folder"),
        "NXtomo": cbp.NXtomo(root / "nx" / "scan.nxs"),
        "TiffStack": cbp.TiffStack(root / "tiff" / "projections", darks=root / "tiff" / "darks",
                                   flats=root / "tiff" / "flats",
                                   flats_after=root / "tiff" / "flats_after",
                                   angles_file=root / "tiff" / "angles.txt"),
    }


KINDS = ["Scan", "NXtomo", "TiffStack"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("first,last,line", [
    (1, 4, (22.5, 24.0)),        # a leaning axis
    (0, 5, (25.0, 21.25)),       # leaning the other way
    (2, 2, (23.0, 23.0)),        # one layer
    (1, 3, (22.75, None)),       # centre_last None: one centre for all
])
def test_stack_draws_centre_last_at_the_last_layer(scans, kind, first, last, line):
    scan = scans[kind]
    options = {"pixel_size": 3.25}
    stacked = dict(scan.stack(first, last, *line, **options))
    assert sorted(stacked) == list(range(first, last + 1))
    c1, c2 = line[0], line[1] if line[1] is not None else line[0]
    for k, image in stacked.items():
        step = 0.0 if last == first else (c2 - c1) / (last - first)
        centre = float(np.float32(c1 + (k - first) * step))
        assert np.array_equal(image, scan.slice(k, centre, **options)), (kind, k)
    # The line ends where it says: the last layer's centre is centre_last.
    assert np.array_equal(stacked[last], scan.slice(last, float(np.float32(c2)), **options))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("pixel_size", [1e-45, 0.0009, 0.0, -1.0, 1e39, math.inf, math.nan])
def test_every_scan_refuses_the_same_pixel_sizes(scans, kind, pixel_size):
    scan = scans[kind]
    with pytest.raises(ValueError, match="pixel size must be a finite number of micrometres"):
        scan.slice(1, 23.0, pixel_size=pixel_size)
    with pytest.raises(ValueError, match="pixel size must be a finite number of micrometres"):
        list(scan.stack(1, 2, 23.0, pixel_size=pixel_size))
    with pytest.raises(ValueError, match="pixel size must be a finite number of micrometres"):
        cbp.reconstruct(np.ones((8, 8)), 3.5, pixel_size=pixel_size)


@pytest.mark.parametrize("kind", KINDS)
def test_the_smallest_pixel_size_gives_finite_slices(scans, kind):
    image = scans[kind].slice(1, 23.0, pixel_size=0.001)
    assert np.all(np.isfinite(image))


@pytest.mark.parametrize("kind", ["NXtomo", "TiffStack"])
def test_rings_as_text_and_as_mapping_are_one_setting(scans, kind):
    scan = scans[kind]
    text = scan.slice(2, 23.0, rings="all:snr=2.5,small_size=11", zingers=0.2)
    mapping = scan.slice(2, 23.0, rings={"method": "all", "snr": 2.5, "small_size": 11},
                         zingers=0.2)
    assert np.array_equal(text, mapping)
    assert not np.array_equal(text, scan.slice(2, 23.0))
    assert scan.find_centre(2, rings={"method": "sorting"}) == scan.find_centre(2,
                                                                                rings="sorting")


def test_known_names_are_lists():
    assert cbp.known_filters()[0] == "chesler" and "cosine" in cbp.known_filters()
    assert cbp.known_methods()[0] == "direct"
    assert cbp._cbp.known_ring_methods() == ["sorting", "large", "dead", "all", "wavelet-fft"]


@pytest.mark.parametrize("call,error,text", [
    # Kinds: a float where a whole number belongs, a number for a flag or name.
    (lambda s: cbp.remove_stripes(s, "sorting", size=21.0), TypeError,
     "size must be an integer from 1 to 999"),
    (lambda s: cbp.remove_stripes(s, "large", normalise=1), TypeError,
     "normalise must be true or false"),
    (lambda s: cbp.remove_stripes(s, "wavelet-fft", wavelet=9), TypeError, "wavelet must be"),
    (lambda s: cbp.remove_stripes(s, "large", snr="3"), TypeError, "snr must be"),
    # Bounds that keep the arithmetic finite.
    (lambda s: cbp.remove_stripes(s, "wavelet-fft", sigma=1e-200), ValueError,
     "bad ring removal parameter 'sigma=1e-200' : sigma must be from 0.001 to 1e9"),
    (lambda s: cbp.remove_stripes(s, "dead", snr=1e300), ValueError, "snr must be at most"),
    (lambda s: cbp.reconstruct(s, 3.5, rings={"snr": 2}), ValueError, "needs a 'method'"),
    (lambda s: cbp.reconstruct(s, 3.5, rings={"method": "all", "snr": [2]}), TypeError,
     "snr must be"),
    (lambda s: cbp.reconstruct(s, 3.5, rings="wavelet-fft:sigma=1e-170"), ValueError,
     "sigma must be from"),
])
def test_stage_settings_are_typed_and_bounded(call, error, text):
    with pytest.raises(error) as caught:
        call(np.ones((20, 16)))
    assert text in str(caught.value)


def test_numpy_scalars_are_parameters_of_their_kind():
    sino = np.random.default_rng(1).random((40, 32))
    assert np.array_equal(cbp.remove_stripes(sino, "all", snr=np.float32(2.5),
                                             small_size=np.int64(11), drop_ratio=0),
                          cbp.remove_stripes(sino, "all", snr=2.5, small_size=11,
                                             drop_ratio=0.0))


@pytest.mark.parametrize("rings", ["sorting", "dead", "all", "wavelet-fft"])
def test_one_nan_stays_one_filled_sample(make_sino, rings):
    sino = make_sino(64, 90, 31.5)
    spoilt = sino.data.copy()
    spoilt[30, 40] = np.nan
    clean = cbp.reconstruct(sino.data, sino.centre, rings=rings)
    image = cbp.reconstruct(spoilt, sino.centre, rings=rings)
    assert np.all(np.isfinite(image))
    # Filled from its neighbours, the sample barely moves the slice.
    assert np.abs(image - clean).max() < 0.02 * np.abs(clean).max()
    filled = cbp.remove_stripes(spoilt, rings)
    assert np.all(np.isfinite(filled))
