"""Reconstructor: slices started with submit and collected with result, the
next sinogram prepared meanwhile, equal the slices of separate calls."""

import threading

import numpy as np

import cbp


def sinograms(make_sino):
    base = make_sino(80, 72, 41.25)
    rng = np.random.default_rng(7)
    out = [base.data,
           np.roll(base.data, 3, axis=1),
           base.data * 1.5 + rng.normal(0, 0.01, base.data.shape)]
    poisoned = base.data.copy()
    poisoned[:, ::9] = 250.0  # skipped: must not keep the previous slice's values
    out.append(poisoned)
    return base.centre, out


def test_overlap_equals_separate_calls(make_sino):
    centre, sinos = sinograms(make_sino)
    separate = [cbp.reconstruct(s, centre, offset=5.0) for s in sinos]

    overlapped = []
    with cbp.Reconstructor(80, 72) as rec:
        rec.submit(sinos[0], centre, offset=5.0)
        for k in range(1, len(sinos)):
            nxt = np.array(sinos[k], copy=True)  # prepared while the engine works
            overlapped.append(rec.result())
            rec.submit(nxt, centre, offset=5.0)
        overlapped.append(rec.result())
    assert len(overlapped) == len(separate)
    for a, b in zip(overlapped, separate):
        assert np.array_equal(a, b)


def test_sinogram_may_change_once_submitted(make_sino):
    centre, sinos = sinograms(make_sino)
    expected = cbp.reconstruct(sinos[0], centre)
    with cbp.Reconstructor(80, 72) as rec:
        buffer = np.array(sinos[0], copy=True)
        rec.submit(buffer, centre)
        buffer[:] = 0.0  # the engine holds its own copy
        assert np.array_equal(rec.result(), expected)


def test_threads_reconstruct_at_once(make_sino):
    centre, sinos = sinograms(make_sino)
    expected = [cbp.reconstruct(s, centre) for s in sinos]
    results = [None] * len(sinos)

    def work(k):
        with cbp.Reconstructor(80, 72) as rec:
            for _ in range(3):
                results[k] = rec.reconstruct(sinos[k], centre)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(sinos))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        assert np.array_equal(got, want)
