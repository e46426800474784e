"""cbp.remove_stripes and cbp.remove_zingers: the same filtering as the
programs' CBP_RINGS and CBP_ZINGERS, new float64 arrays, and the errors."""

import numpy as np
import pytest

import cbp
from conftest import SinoFiles, run

METHODS = ["sorting", "large", "dead", "all", "wavelet-fft"]


@pytest.fixture
def striped(programs, tmp_path):
    """A 128 x 180 sinogram of the phantom with stripes and zingers, and the
    same without them."""
    def make(name, *extra):
        folder = tmp_path / name
        run([programs["phantomgen"], "sino", folder, "--width", 128, "--projections", 180,
             "--seed", 3, *extra], tmp_path)
        return SinoFiles(folder, 0)
    return make("striped", "--stripes", 0.01, "--zingers", 0.002), make("clean")


def test_reconstruct_with_stages_equals_sinorec(programs, striped):
    sino, _ = striped
    image = cbp.reconstruct(sino.data, sino.centre, rings="all:snr=2.5", zingers=0.2)
    run([programs["sinorec"], sino.layer], sino.folder,
        env={"CBP_RINGS": "all:snr=2.5", "CBP_ZINGERS": "0.2"})
    assert np.array_equal(image.astype(np.float64), sino.rec())
    header = (sino.folder / "r0000.tmp").read_text().split("\n")
    assert header[8:10] == ["zingers=0.2",
                            "rings=all:snr=2.5,large_size=51,small_size=21,drop_ratio=0.1"]


@pytest.mark.parametrize("method", METHODS)
def test_each_method_brings_the_sinogram_back_towards_the_clean_one(striped, method):
    sino, clean = striped
    before = sino.data.copy()
    out = cbp.remove_stripes(np.float32(sino.data) if method == "large" else sino.data, method)
    assert out.dtype == np.float64 and out.shape == sino.data.shape
    assert np.array_equal(sino.data, before)  # the input stays
    assert out is not sino.data
    error_before = np.sqrt(np.mean((sino.data - clean.data) ** 2))
    error_after = np.sqrt(np.mean((out - clean.data) ** 2))
    assert error_after < 0.7 * error_before


def test_parameters_reach_the_method(striped):
    sino, _ = striped
    default = cbp.remove_stripes(sino.data)
    assert np.array_equal(default, cbp.remove_stripes(sino.data, "sorting", size=21))
    assert not np.array_equal(default, cbp.remove_stripes(sino.data, "sorting", size=5))
    assert np.array_equal(cbp.remove_stripes(sino.data, "large", normalise=False),
                          cbp.remove_stripes(sino.data, "large", normalise=False, snr=3.0))


def test_zingers_are_replaced_by_their_neighbourhood_median():
    sino = np.tile(np.linspace(0.0, 1.0, 40), (30, 1))
    hit = sino.copy()
    hit[10, 20] -= 0.9
    hit[3, 5] += 0.4
    out = cbp.remove_zingers(hit, threshold=0.1)
    assert out.dtype == np.float64
    assert np.allclose(out, sino, atol=0.03)
    assert np.array_equal(cbp.remove_zingers(hit, threshold=1.0), hit)  # above both


@pytest.mark.parametrize("call,error,text", [
    (lambda s: cbp.remove_stripes(s, "median"), ValueError,
     "unknown ring removal 'median' (known: sorting, large, dead, all, wavelet-fft)."),
    (lambda s: cbp.remove_stripes(s, "sorting", snr=3), ValueError,
     "bad ring removal parameter 'snr=3' : sorting has no parameter 'snr' (known: size)."),
    (lambda s: cbp.remove_stripes(s, "sorting", size=0), ValueError,
     "bad ring removal parameter 'size=0' : size must be an integer from 1 to 999."),
    (lambda s: cbp.remove_stripes(s, "wavelet-fft", wavelet="db99"), ValueError,
     "bad ring removal parameter 'wavelet=db99' : wavelet must be db1 to db16."),
    (lambda s: cbp.remove_stripes(s, "sorting", size=[3]), TypeError, "size must be"),
    (lambda s: cbp.remove_stripes(s, 7), TypeError, "method must be a name"),
    (lambda s: cbp.remove_stripes(s[0]), ValueError, "must be 2-dimensional"),
    (lambda s: cbp.remove_stripes(s[:0]), ValueError, "is empty"),
    (lambda s: cbp.remove_stripes(s.astype(complex)), TypeError, "real numbers"),
    (lambda s: cbp.remove_stripes("sinogram"), TypeError, "real numbers"),
    (lambda s: cbp.remove_stripes(None), TypeError, "real numbers"),
    (lambda s: cbp.remove_zingers(s, threshold=0), ValueError,
     "bad zinger threshold '0' : must be a number above 0."),
    (lambda s: cbp.remove_zingers(s, threshold=float("nan")), ValueError, "bad zinger threshold"),
    (lambda s: cbp.remove_zingers(s, threshold="0.1"), TypeError, "threshold must be a number"),
    (lambda s: cbp.reconstruct(s, 31.5, rings=3), TypeError, "rings must be a setting"),
    (lambda s: cbp.reconstruct(s, 31.5, rings="sorting:size=-1"), ValueError,
     "size must be an integer"),
])
def test_bad_arguments_are_refused(call, error, text):
    sino = np.ones((20, 64))
    with pytest.raises(error) as caught:
        call(sino)
    assert text in str(caught.value)
