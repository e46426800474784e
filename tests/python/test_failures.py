"""Every failure is a Python exception with the programs' words; nothing a
caller passes is misread or brings the interpreter down."""

import os
import re
import stat

import numpy as np

import pytest

import cbp

SINO = np.zeros((20, 16))

BAD_SINOGRAMS = {
    "one_dimensional": np.zeros(16),
    "three_dimensional": np.zeros((2, 20, 16)),
    "empty": np.zeros((0, 16)),
    "complex": np.zeros((20, 16), dtype=complex),
    "text": np.full((20, 16), "1.0"),
    "objects": np.array([[object()] * 16] * 20),
    "ragged": [[1.0, 2.0], [3.0]],
    "none": None,
}


@pytest.mark.parametrize("sinogram", BAD_SINOGRAMS.values(), ids=BAD_SINOGRAMS.keys())
def test_bad_sinograms_are_refused(sinogram):
    with pytest.raises(ValueError):
        cbp.reconstruct(sinogram, 7.5)


BAD_ARGUMENTS = {
    "centre_nan": dict(centre=float("nan")),
    "centre_text": dict(centre="7.5"),
    "centre_beyond_1e6": dict(centre=2e6),
    "pixel_size_zero": dict(pixel_size=0.0),
    "pixel_size_negative": dict(pixel_size=-1.0),
    "offset_inf": dict(offset=float("inf")),
    "filter_unknown": dict(filter="hann"),
    "filter_not_a_name": dict(filter=3),
    "method_unknown": dict(method="fourier-ish"),
    "method_with_nul": dict(method="fourier\0"),
    "filter_with_nul": dict(filter="shepp\0"),
}


@pytest.mark.parametrize("kwargs", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_arguments_are_value_errors(kwargs):
    kwargs = {"centre": 7.5, **kwargs}
    with pytest.raises(ValueError):
        cbp.reconstruct(SINO, **kwargs)


def test_unknown_names_list_the_known_ones():
    known = re.escape(", ".join(cbp.known_filters()))
    with pytest.raises(ValueError, match=rf"unknown filter 'hann' \(known: {known}\)\.$"):
        cbp.Reconstructor(16, 20, filter="hann")
    with pytest.raises(ValueError, match=r"unknown back-projection 'x' \(known: direct"):
        cbp.Reconstructor(16, 20, method="x")
    # A NUL inside a name is shown, not taken for the name's end.
    with pytest.raises(ValueError, match=r"^unknown back-projection 'direct\\0' \(known: direct"):
        cbp.Reconstructor(16, 20, method="direct\0")
    with pytest.raises(ValueError, match=r"^unknown filter 'hann\\0x' \(known: "):
        cbp.Reconstructor(16, 20, filter="hann\0x")


@pytest.mark.parametrize("width,projections", [(0, 10), (10, 0), (-3, 10), (2**40, 1), (1.5, 3)])
def test_bad_sizes(width, projections):
    with pytest.raises(ValueError):
        cbp.Reconstructor(width, projections)


def test_wrong_shape_for_the_reconstructor():
    with cbp.Reconstructor(16, 20) as rec:
        with pytest.raises(ValueError, match=r"not \(20, 16\)"):
            rec.submit(np.zeros((16, 20)), 7.5)
        with pytest.raises(ValueError, match="not 20 projections x 16 samples"):
            rec._engine.submit(np.zeros((16, 20)), 1.0, -7.5, 0.0)  # the module checks too
        with pytest.raises(TypeError):
            rec._engine.submit(np.zeros((20, 16), dtype=np.float32), 1.0, -7.5, 0.0)


def test_calls_out_of_order_are_runtime_errors():
    rec = cbp.Reconstructor(16, 20)
    with pytest.raises(RuntimeError, match=r"^no slice run under way\.$"):
        rec.result()
    rec.submit(SINO, 7.5)
    with pytest.raises(RuntimeError, match=r"^slice run already under way\.$"):
        rec.submit(SINO, 7.5)
    assert rec.result().shape == (16, 16)
    rec.close()
    rec.close()
    with pytest.raises(RuntimeError, match=r"^engine not set up\.$"):
        rec.submit(SINO, 7.5)


def test_closing_with_a_slice_under_way():
    rec = cbp.Reconstructor(64, 90)
    rec.submit(np.ones((90, 64)), 31.5)
    rec.close()
    with pytest.raises(RuntimeError):
        rec.result()


def test_device_beyond_the_devices_is_a_value_error(monkeypatch):
    with pytest.raises(ValueError, match=r"^device 7 : only 1 device \(0 \.\. 0\)\.$"):
        cbp.Reconstructor(16, 20, device=7)
    monkeypatch.setenv("CUDA_GPU", "5")
    with pytest.raises(ValueError, match=r"^CUDA_GPU 5 : only 1 device \(0 \.\. 0\)\.$"):
        cbp.reconstruct(SINO, 7.5)
    monkeypatch.setenv("CUDA_GPU", "abc")
    with pytest.raises(ValueError, match=r"^bad CUDA_GPU 'abc'\.$"):
        cbp.reconstruct(SINO, 7.5)
    with pytest.raises(ValueError):
        cbp.Reconstructor(16, 20, device=-2)


def test_scan_files(make_scan, tmp_path):
    with pytest.raises(OSError, match=r"canot read 'output.log' ! \(-10\)"):
        cbp.Scan(tmp_path / "nowhere")

    folder = make_scan("scan", 32, 3, 30)
    scan = cbp.Scan(folder)
    for layer in (-1, 3, 2**70, "1", 1.0):
        with pytest.raises(ValueError):
            scan.sinogram(layer)
    os.remove(folder / "q005.img")
    with pytest.raises(OSError, match=r"something wrong -- return value is -10"):
        scan.sinogram(1)
    with pytest.raises(OSError):
        scan.slice(1, centre=15.5)

    os.remove(folder / "dark.img")
    with pytest.raises(OSError, match=r"something wrong in dark file \(-10\)"):
        cbp.Scan(folder)

    with pytest.raises(ValueError, match="NUL"):
        cbp.Scan(str(folder) + "\0x")


def test_centre_search_needs_its_frames(make_scan):
    folder = make_scan("scan", 32, 3, 30)
    scan = cbp.Scan(folder)
    last = max(int(p.stem[1:]) for p in folder.glob("q*.img"))
    os.remove(folder / f"q{last:03d}.img")
    with pytest.raises(OSError, match="something wrong -- return value is -10"):
        scan.find_centre(1)
    with pytest.raises(OSError):
        scan.slice(1)


def test_slice_files(tmp_path):
    with pytest.raises(OSError, match="not a readable slice"):
        cbp.read_slice(tmp_path / "missing.tif")
    junk = tmp_path / "junk.tif"
    junk.write_bytes(b"II*\0" + b"\xff" * 60)
    with pytest.raises(OSError):
        cbp.read_slice(junk)

    no_comment = tmp_path / "plain.tif"
    cbp.write_slice(no_comment, np.ones((4, 4)))
    data = bytearray(no_comment.read_bytes())
    at = data.find(b"\t")
    data[at] = ord(" ")  # seven fields
    no_comment.write_bytes(bytes(data))
    with pytest.raises(OSError, match="slice comment"):
        cbp.read_slice(no_comment)

    with pytest.raises(OSError, match="file not stored"):
        cbp.write_slice(tmp_path / "no" / "such" / "folder.tif", np.ones((4, 4)))
    with pytest.raises(ValueError):
        cbp.write_slice(tmp_path / "x.tif", np.ones(4))
    with pytest.raises(ValueError, match="NUL"):
        cbp.write_slice(str(tmp_path / "x.tif") + "\0.txt", np.ones((4, 4)))
    assert not (tmp_path / "x.tif").exists()


IMAGE = np.ones((4, 4))
UNSTORABLE = {
    "nan_pixel": (dict(image=np.array([[1.0, np.nan], [0.0, 2.0]])),
                  r"^image value at row 0, column 1 is nan, not a finite number$"),
    "infinite_pixel": (dict(image=np.array([[1.0, 0.0], [-np.inf, 2.0]])),
                       r"row 1, column 0 is -inf"),
    "huge_range": (dict(image=np.array([[-1e300, 1e300]])),
                   r"^image values span 2e\+300 per cm .*at most 1\.31e\+08$"),
    "too_wide": (dict(image=np.zeros((1, 70000))),
                 r"^image of 1 x 70000 pixels cannot be stored \(at most 65535 a side"),
    "pixel_size_zero": (dict(pixel_size=0.0), "pixel size must be .* from 0.001 on"),
    "pixel_size_negative": (dict(pixel_size=-1.0), "pixel size"),
    "pixel_size_tiny": (dict(pixel_size=1e-8), "pixel size"),
    "pixel_size_beyond_single": (dict(pixel_size=1e300), "pixel size"),
    "centre_beyond_1e6": (dict(centre=-2e6), "centre must be .* at most 1e6 either way"),
}


@pytest.mark.parametrize("kwargs,message", UNSTORABLE.values(), ids=UNSTORABLE.keys())
def test_write_slice_refuses_what_cannot_be_read_back(tmp_path, kwargs, message):
    kwargs = {"image": IMAGE, **kwargs}
    with pytest.raises(ValueError, match=message):
        cbp.write_slice(tmp_path / "rec0001.tif", **kwargs)
    assert os.listdir(tmp_path) == []


def test_slice_numbers_at_their_bounds_are_stored(tmp_path):
    path = tmp_path / "rec0001.tif"
    cbp.write_slice(path, np.array([[-32000.0, 1.3e8]]), pixel_size=0.001, centre=1e6)
    image, comment = cbp.read_slice(path, comment=True)
    assert comment.pixel_size == 0.001 and comment.centre == 1e6
    assert abs(image[0, 1] - 1.3e8) <= 1e-3 * (1.3e8 + 32000)


def test_pipes_are_neither_waited_on_nor_replaced(tmp_path):
    pipe = tmp_path / "rec0001.tif"
    os.mkfifo(pipe)
    with pytest.raises(OSError, match=r"not a readable slice \(cannot open\)"):
        cbp.read_slice(pipe)
    with pytest.raises(OSError, match="file not stored"):
        cbp.write_slice(pipe, IMAGE)
    assert os.listdir(tmp_path) == ["rec0001.tif"]
    assert stat.S_ISFIFO(os.lstat(pipe).st_mode)


def test_scan_slice_numbers_have_the_programs_bounds(make_scan):
    scan = cbp.Scan(make_scan("scan", 32, 3, 30))
    for kwargs in (dict(pixel_size=1e-8), dict(pixel_size=0.0), dict(pixel_size=1e39),
                   dict(centre=1e7)):
        with pytest.raises(ValueError):
            scan.slice(1, **{"centre": 15.5, **kwargs})
