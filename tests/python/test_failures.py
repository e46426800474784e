"""Every failure is a Python exception with the programs' words; nothing a
caller passes is misread or brings the interpreter down."""

import os
import re
import stat
import subprocess
import sys
import textwrap

import numpy as np

import pytest

import cbp

SINO = np.zeros((20, 16))

# A wrong type is a TypeError, a wrong value (shape, range, name) a ValueError.
BAD_SINOGRAMS = {
    "one_dimensional": (np.zeros(16), ValueError),
    "three_dimensional": (np.zeros((2, 20, 16)), ValueError),
    "empty": (np.zeros((0, 16)), ValueError),
    "ragged": ([[1.0, 2.0], [3.0]], ValueError),
    "complex": (np.zeros((20, 16), dtype=complex), TypeError),
    "text": (np.full((20, 16), "1.0"), TypeError),
    "a_string": ("sinogram", TypeError),
    "objects": (np.array([[object()] * 16] * 20), TypeError),
    "none": (None, TypeError),
}


@pytest.mark.parametrize("sinogram,error", BAD_SINOGRAMS.values(), ids=BAD_SINOGRAMS.keys())
def test_bad_sinograms_are_refused(sinogram, error):
    for call in (lambda: cbp.reconstruct(sinogram, 7.5),
                 lambda: cbp.find_centre(sinogram),
                 lambda: cbp.Reconstructor(16, 20).submit(sinogram, 7.5),
                 lambda: cbp.remove_stripes(sinogram),
                 lambda: cbp.remove_zingers(sinogram)):
        with pytest.raises(error) as caught:
            call()
        assert type(caught.value) is error  # not a subclass standing in for the other kind


READ_ONLY = np.zeros((16, 16), dtype=np.float32)
READ_ONLY.setflags(write=False)
BAD_ARGUMENTS = {
    "centre_nan": (dict(centre=float("nan")), ValueError),
    "centre_beyond_1e6": (dict(centre=2e6), ValueError),
    "pixel_size_zero": (dict(pixel_size=0.0), ValueError),
    "pixel_size_negative": (dict(pixel_size=-1.0), ValueError),
    "pixel_size_below_a_nanometre": (dict(pixel_size=1e-4), ValueError),
    "offset_inf": (dict(offset=float("inf")), ValueError),
    "filter_unknown": (dict(filter="parzen"), ValueError),
    "method_unknown": (dict(method="fourier-ish"), ValueError),
    "method_with_nul": (dict(method="fourier\0"), ValueError),
    "filter_with_nul": (dict(filter="shepp\0"), ValueError),
    "angles_too_few": (dict(angles=[0.0, 1.0]), ValueError),
    "centre_text": (dict(centre="7.5"), TypeError),
    "centre_none": (dict(centre=None), TypeError),
    "pixel_size_text": (dict(pixel_size="6.5"), TypeError),
    "offset_list": (dict(offset=[1.0]), TypeError),
    "filter_not_a_name": (dict(filter=3), TypeError),
    "method_not_a_name": (dict(method=b"direct"), TypeError),
    "angles_text": (dict(angles=["a"] * 20), TypeError),
    "zingers_text": (dict(zingers="0.1"), TypeError),
    "rings_not_a_setting": (dict(rings=3), TypeError),
    "out_float64": (dict(out=np.zeros((16, 16))), TypeError),
    "out_big_endian": (dict(out=np.zeros((16, 16), dtype=">f4")), TypeError),
    "out_a_list": (dict(out=[[0.0] * 16] * 16), TypeError),
    "out_wrong_shape": (dict(out=np.zeros((16, 17), dtype=np.float32)), ValueError),
    "out_not_contiguous": (dict(out=np.zeros((16, 32), dtype=np.float32)[:, ::2]), ValueError),
    "out_read_only": (dict(out=READ_ONLY), ValueError),
}


@pytest.mark.parametrize("kwargs,error", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_arguments_of_reconstruct(kwargs, error):
    kwargs = {"centre": 7.5, **kwargs}
    with pytest.raises(error) as caught:
        cbp.reconstruct(SINO, **kwargs)
    assert type(caught.value) is error


# Wrong types and values in the other public calls.
OTHER_CALLS = {
    "width_float": (lambda: cbp.Reconstructor(16.0, 20), TypeError),
    "width_text": (lambda: cbp.Reconstructor("16", 20), TypeError),
    "projections_none": (lambda: cbp.Reconstructor(16, None), TypeError),
    "device_fraction": (lambda: cbp.Reconstructor(16, 20, device=0.5), TypeError),
    "filter_none": (lambda: cbp.Reconstructor(16, 20, filter=None), TypeError),
    "options_by_position": (lambda: cbp.Reconstructor(16, 20, "chesler"), TypeError),
    "reconstruct_options_by_position": (lambda: cbp.reconstruct(SINO, 7.5, 1.0), TypeError),
    "submit_options_by_position": (lambda: cbp.Reconstructor(16, 20).submit(SINO, 7.5, 1.0),
                                   TypeError),
    "find_centre_angles_by_position": (lambda: cbp.find_centre(SINO, None), TypeError),
    "zinger_threshold_by_position": (lambda: cbp.remove_zingers(SINO, 0.1), TypeError),
    "result_out_float64": (lambda: cbp.Reconstructor(16, 20).result(out=np.zeros((16, 16))),
                           TypeError),
    "result_out_wrong_shape": (lambda: cbp.Reconstructor(16, 20).result(
        out=np.zeros((20, 16), dtype=np.float32)), ValueError),
    "stripes_method_not_a_name": (lambda: cbp.remove_stripes(SINO, 7), TypeError),
    "stripes_method_unknown": (lambda: cbp.remove_stripes(SINO, "median"), ValueError),
    "write_slice_path_a_number": (lambda: cbp.write_slice(3.5, np.ones((4, 4))), TypeError),
    "write_slice_image_text": (lambda: cbp.write_slice("x.tif", "image"), TypeError),
    "write_slice_projections_fraction": (
        lambda: cbp.write_slice("x.tif", np.ones((4, 4)), projections=1.5), TypeError),
    "write_slice_tam_text": (lambda: cbp.write_slice("x.tif", np.ones((4, 4)), tam="1"),
                             TypeError),
    "write_slice_options_by_position": (lambda: cbp.write_slice("x.tif", np.ones((4, 4)), 90),
                                        TypeError),
    "write_slice_image_flat": (lambda: cbp.write_slice("x.tif", np.ones(4)), ValueError),
    "read_slice_path_none": (lambda: cbp.read_slice(None), TypeError),
    "read_slice_out_float64": (lambda: cbp.read_slice("x.tif", out=np.zeros((4, 4))), TypeError),
    "read_slice_comment_path_a_list": (lambda: cbp.read_slice_comment(["x.tif"]), TypeError),
}


@pytest.mark.parametrize("call,error", OTHER_CALLS.values(), ids=OTHER_CALLS.keys())
def test_bad_arguments_of_the_other_calls(tmp_path, monkeypatch, call, error):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as caught:
        call()
    assert type(caught.value) is error
    assert os.listdir(tmp_path) == []


def test_unknown_names_list_the_known_ones():
    known = re.escape(", ".join(cbp.known_filters()))
    with pytest.raises(ValueError, match=rf"unknown filter 'parzen' \(known: {known}\)\.$"):
        cbp.Reconstructor(16, 20, filter="parzen")
    with pytest.raises(ValueError, match=r"unknown back-projection 'x' \(known: direct"):
        cbp.Reconstructor(16, 20, method="x")
    # A NUL inside a name is shown, not taken for the name's end.
    with pytest.raises(ValueError, match=r"^unknown back-projection 'direct\\0' \(known: direct"):
        cbp.Reconstructor(16, 20, method="direct\0")
    with pytest.raises(ValueError, match=r"^unknown filter 'hann\\0x' \(known: "):
        cbp.Reconstructor(16, 20, filter="hann\0x")


@pytest.mark.parametrize("width,projections,error", [
    (0, 10, ValueError), (10, 0, ValueError), (-3, 10, ValueError), (2**40, 1, ValueError),
    (1.5, 3, TypeError), (True, 3, TypeError)])
def test_bad_sizes(width, projections, error):
    with pytest.raises(error):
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
    for layer, error in ((-1, ValueError), (3, ValueError), (2**70, ValueError),
                         ("1", TypeError), (1.0, TypeError), (None, TypeError)):
        with pytest.raises(error):
            scan.sinogram(layer)
        with pytest.raises(error):
            scan.slice(layer, 15.5)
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
    image, comment = cbp.read_slice(path), cbp.read_slice_comment(path)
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
                   dict(centre=1e7), dict(out=np.zeros((31, 32), dtype=np.float32))):
        with pytest.raises(ValueError):
            scan.slice(1, **{"centre": 15.5, **kwargs})
    for kwargs in (dict(pixel_size="1"), dict(centre=[15.5]), dict(out=np.zeros((32, 32)))):
        with pytest.raises(TypeError):
            scan.slice(1, **{"centre": 15.5, **kwargs})
    with pytest.raises(TypeError):
        scan.slice(1, 15.5, 1.0)  # the options are keyword-only
    with pytest.raises(TypeError):
        scan.stack(0, 1, 15.5, 15.5, 1.0)
    with pytest.raises(TypeError):
        next(scan.stack(0, 1.0, 15.5, 15.5))


def _damage(path, narrower, fault):
    """Puts fault on the frame file at path; False when it cannot be made here."""
    data = path.read_bytes()
    if fault == "missing":
        path.unlink()
    elif fault == "short_header":
        path.write_bytes(data[:6])
    elif fault == "short_body":
        path.write_bytes(data[:len(data) // 2])
    elif fault == "wrong_size":
        path.write_bytes(narrower.read_bytes())
    elif fault == "unreadable":
        if os.geteuid() == 0:
            return False  # root reads a file without read permission
        path.chmod(0)
    elif fault == "link_loop":
        path.unlink()
        os.symlink(path, path)
    elif fault == "folder":
        path.unlink()
        path.mkdir()
    return True


@pytest.mark.parametrize("fault", ["missing", "short_header", "short_body", "wrong_size",
                                   "unreadable", "link_loop", "folder"])
def test_frame_faults_raise_naming_the_file(make_scan, fault):
    folder = make_scan("scan", 32, 4, 30)
    narrow = make_scan("narrow", 16, 4, 30)
    scan = cbp.Scan(folder)
    if not _damage(folder / "q012.img", narrow / "q012.img", fault):
        pytest.skip("this fault cannot be made here")
    for call in (lambda: scan.sinogram(2), lambda: scan.slice(2, 15.5)):
        with pytest.raises(OSError, match="q012.img"):
            call()


def test_library_out_of_memory_is_memory_error():
    """Memory the library cannot have is MemoryError, through the package's
    one table of failure kinds: here phase retrieval's padded transform (some
    8000 x 8000 samples for a margin of 3900) under an address-space limit
    that leaves it 100 MB."""
    script = textwrap.dedent("""
        import resource
        import numpy as np
        import cbp
        flat = np.full((16, 16), 0.9, dtype=np.float32)
        with open("/proc/self/status") as status:
            kib = next(int(line.split()[1]) for line in status if line.startswith("VmSize"))
        limit = (kib + 100 * 1024) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            cbp.retrieve_phase(flat, pixel_size=1, distance=20, energy=20, delta_beta=10)
        except Exception as error:
            print(type(error).__name__, error)
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    if "Sanitizer" in run.stderr:
        pytest.skip("a sanitizer build cannot map its shadow memory under the limit")
    assert run.stdout.startswith("MemoryError phase retrieval: no memory"), (
        run.stdout + run.stderr)
