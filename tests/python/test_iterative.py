"""The projector pair and the iterative reconstructions: the pair against an
explicit system matrix written in numpy, its adjoint identity for every
method, CGLS and SIRT against textbook iterations on that matrix, total
variation against filtered back-projection, and the refusals."""

import numpy as np
import pytest

import cbp


def system_matrix(N, degrees, centre):
    """The projection as an explicit (M N) x (N N) matrix: pixel (ix, iy) at
    x = ix - (N-1)/2, y = (N-1)/2 - iy, inside the reconstruction circle,
    shared linearly between the two samples beside x cos + y sin + centre."""
    M = len(degrees)
    A = np.zeros((M * N, N * N))
    r = min(centre, N - 1 - centre)
    for iy in range(N):
        for ix in range(N):
            x, y = ix - (N - 1) / 2, (N - 1) / 2 - iy
            if x * x + y * y > r * r:
                continue
            for m, t in enumerate(np.radians(degrees)):
                d = x * np.cos(t) + y * np.sin(t) + centre
                k = int(np.floor(d))
                w = d - k
                if 0 <= k < N:
                    A[m * N + k, iy * N + ix] += 1 - w
                if 0 <= k + 1 < N:
                    A[m * N + k + 1, iy * N + ix] += w
    return A


def blocks(N):
    """A piecewise-constant slice: a disc holding a square and a small disc."""
    y, x = np.mgrid[0:N, 0:N]
    x = x - (N - 1) / 2
    y = (N - 1) / 2 - y
    image = np.where(x**2 + y**2 < (0.4 * N) ** 2, 1.0, 0.0)
    image[(abs(x + 0.1 * N) < 0.12 * N) & (abs(y) < 0.12 * N)] = 2.0
    image[(x - 0.2 * N) ** 2 + (y - 0.15 * N) ** 2 < (0.08 * N) ** 2] = 0.3
    return image


def error(image, truth):
    return np.sqrt(np.mean((image - truth) ** 2)) / np.ptp(truth)


@pytest.mark.parametrize("N, M, centre", [(20, 7, 9.5), (21, 9, 9.75)])
def test_project_is_the_system_matrix(N, M, centre):
    degrees = np.arange(M) * 180.0 / M + 3.0
    A = system_matrix(N, degrees, centre)
    image = np.random.default_rng(1).random((N, N))
    sino = cbp.project(image, degrees, centre=centre)
    assert sino.dtype == np.float32 and sino.shape == (M, N)
    np.testing.assert_allclose(sino.ravel(), A @ image.ravel(), atol=1e-4)
    y = np.random.default_rng(2).random((M, N))
    back = cbp.backproject(y, centre, angles=degrees)
    np.testing.assert_allclose(back.ravel(), A.T @ y.ravel(), atol=1e-4)


@pytest.mark.parametrize("method", cbp.known_methods())
def test_adjoint_identity(method):
    N, M, centre = 48, 13, 23.0
    degrees = np.sort(np.random.default_rng(3).uniform(0, 200, M))
    x = np.random.default_rng(4).standard_normal((N, N)).astype(np.float32)
    y = np.random.default_rng(5).standard_normal((M, N)).astype(np.float32)
    left = np.dot(cbp.project(x, degrees, centre=centre, method=method).ravel().astype(float),
                  y.ravel())
    right = np.dot(x.ravel().astype(float),
                   cbp.backproject(y, centre, angles=degrees, method=method).ravel())
    size = np.linalg.norm(cbp.project(x, degrees, centre=centre, method=method)) * np.linalg.norm(y)
    assert abs(left - right) <= 1e-4 * size


def test_cgls_and_sirt_match_textbook_iterations_on_the_matrix():
    N, M, centre = 24, 8, 11.5
    degrees = np.arange(M) * 180.0 / M
    A = system_matrix(N, degrees, centre)
    truth = blocks(N)
    b = A @ truth.ravel()
    sino = b.reshape(M, N)

    x = np.zeros(N * N)
    r = b.copy()
    s = A.T @ r
    p = s.copy()
    gamma = s @ s
    for _ in range(12):
        q = A @ p
        alpha = gamma / (q @ q)
        x += alpha * p
        r -= alpha * q
        s = A.T @ r
        gamma, old = s @ s, gamma
        p = s + gamma / old * p
    ours = cbp.reconstruct(sino, centre, algorithm="cgls", iterations=12)
    assert error(ours, truth) == pytest.approx(error(x.reshape(N, N), truth), rel=0.02)

    rows, cols = A @ np.ones(N * N), A.T @ np.ones(M * N)
    x = cbp.reconstruct(sino, centre).astype(float).ravel()  # SIRT starts from FBP
    for _ in range(30):
        x += np.where(cols > 1e-3, A.T @ np.where(rows > 1e-3, (b - A @ x) / np.maximum(rows, 1e-3), 0)
                      / np.maximum(cols, 1e-3), 0)
    ours = cbp.reconstruct(sino, centre, algorithm="sirt", iterations=30)
    assert error(ours, truth) == pytest.approx(error(x.reshape(N, N), truth), rel=0.02)


def test_tv_halves_the_error_of_fbp_with_few_angles():
    N, M = 64, 9
    degrees = np.arange(M) * 180.0 / M
    truth = blocks(N)
    sino = cbp.project(truth, degrees)
    fbp = cbp.reconstruct(sino, (N - 1) / 2)
    tv = cbp.reconstruct(sino, (N - 1) / 2, algorithm="tv", nonnegative=True)
    assert error(tv, truth) <= 0.5 * error(fbp, truth)


def test_progress_out_and_pixel_size():
    N, M = 32, 6
    sino = cbp.project(blocks(N), np.arange(M) * 30.0)
    seen = []
    out = np.zeros((N, N), dtype=np.float32)
    image = cbp.reconstruct(sino, 15.5, algorithm="cgls", iterations=5, out=out,
                            progress=lambda k, n, residual: seen.append((k, n, residual)))
    assert image is out
    assert [k for k, _, _ in seen] == [1, 2, 3, 4, 5] and all(n == 5 for _, n, _ in seen)
    assert all(b <= a for (_, _, a), (_, _, b) in zip(seen, seen[1:]))
    per_cm = cbp.reconstruct(sino, 15.5, algorithm="cgls", iterations=5, pixel_size=2.0)
    np.testing.assert_allclose(per_cm, out * 5000.0, rtol=1e-6)


def test_an_exception_in_progress_stops_the_run_and_is_raised():
    sino = cbp.project(blocks(16), np.arange(4) * 45.0)
    calls = []

    def stop(k, n, residual):
        calls.append(k)
        if k == 2:
            raise KeyError("enough")

    with pytest.raises(KeyError, match="enough"):
        cbp.reconstruct(sino, 7.5, algorithm="sirt", iterations=50, progress=stop)
    assert calls == [1, 2]


@pytest.mark.parametrize("kwargs, error, text", [
    ({"algorithm": "art"}, ValueError, "unknown algorithm"),
    ({"algorithm": 3}, TypeError, "algorithm must be a name"),
    ({"algorithm": "cgls", "iterations": 0}, ValueError, "iterations"),
    ({"algorithm": "cgls", "iterations": 2.5}, TypeError, "whole number"),
    ({"algorithm": "cgls", "weight": 1.0}, ValueError, "weight is a setting of tv"),
    ({"algorithm": "cgls", "nonnegative": True}, ValueError, "nonnegative"),
    ({"algorithm": "tv", "nonnegative": 1}, TypeError, "True or False"),
    ({"algorithm": "tv", "weight": -1.0}, ValueError, "weight must be 0 or more"),
    ({"algorithm": "fbp", "iterations": 3}, ValueError, "not of fbp"),
    ({"algorithm": "sirt", "tolerance": 1.0}, ValueError, "tolerance"),
    ({"algorithm": "sirt", "progress": 3}, TypeError, "callable"),
    ({"algorithm": "sirt", "method": "spline"}, ValueError, "spline"),
    ({"progress": print}, ValueError, "not by fbp"),
])
def test_bad_settings_are_refused(kwargs, error, text):
    sino = np.ones((4, 8))
    with pytest.raises(error, match=text):
        cbp.reconstruct(sino, 3.5, **kwargs)


@pytest.mark.parametrize("call, error, text", [
    (lambda: cbp.project(np.ones((4, 5)), [0.0]), ValueError, "square"),
    (lambda: cbp.project(np.ones((4, 4)), []), ValueError, "angles"),
    (lambda: cbp.project(np.ones((4, 4)), [0.0, np.nan]), ValueError, "not finite"),
    (lambda: cbp.project("image", [0.0]), TypeError, "real numbers"),
    (lambda: cbp.project(np.ones((4, 4)), [0.0], centre=np.inf), ValueError, "finite"),
    (lambda: cbp.backproject(np.ones((3, 4)), 1.5, angles=[0.0]), ValueError, "1 angles"),
    (lambda: cbp.backproject(np.ones(4), 1.5), ValueError, "2-dimensional"),
    (lambda: cbp.backproject(np.ones((3, 4)), 1.5, method=1), TypeError, "method"),
])
def test_projector_refusals(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_volrec_gives_the_slices_reconstruct_gives(tmp_path):
    from conftest import _program, run
    from test_formats import read_float_tiff
    width, centre = 40, 19.0
    run([_program("tools", "phantomgen"), "nxtomo", tmp_path, "--width", width, "--height", 3,
         "--projections", 24, "--centre", centre, "--float32"], tmp_path)
    scan = cbp.NXtomo(tmp_path / "scan.nxs")
    for setting, kwargs in [("cgls:iterations=30", {"algorithm": "cgls", "iterations": 30}),
                            ("tv:iterations=20,weight=0.2,nonnegative=1",
                             {"algorithm": "tv", "iterations": 20, "weight": 0.2,
                              "nonnegative": True})]:
        out = tmp_path / setting.split(":")[0]
        run([_program("programs", "volrec"), tmp_path / "scan.nxs", "--out", out,
             "--layers", "1:2", "--centre", centre, "--algorithm", setting], tmp_path)
        for layer in (1, 2):
            expected = cbp.reconstruct(scan.sinogram(layer), centre, angles=scan.angles, **kwargs)
            stored = read_float_tiff(out / f"rec_{layer:05d}.tif")
            assert np.array_equal(stored, expected), (setting, layer)
        comment = (out / "rec_00001.tif").read_bytes()
        assert f"algorithm={setting}".encode() in comment
