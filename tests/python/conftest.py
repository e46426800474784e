"""Shared helpers: the suite's programs from the C++ build, and generated
inputs (sinograms and scan folders from tools/phantomgen)."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _build_dir():
    return pathlib.Path(os.environ.get("CBP_BUILD_DIR", ROOT / "build"))


def _program(*parts):
    path = _build_dir().joinpath(*parts)
    if not path.is_file():
        pytest.fail(f"{path} is missing: build the suite first (scripts/setup.sh), "
                    "or point CBP_BUILD_DIR at a build folder")
    return str(path)


@pytest.fixture(scope="session")
def programs():
    return {
        "phantomgen": _program("tools", "phantomgen"),
        "sinorec": _program("programs", "sinorec"),
        "slicerec": _program("programs", "slicerec"),
        "stackrec": _program("programs", "stackrec"),
    }


def run(args, cwd, env=None):
    full_env = None if env is None else {**os.environ, **env}
    done = subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, text=True,
                          env=full_env)
    assert done.returncode == 0, f"{args} failed ({done.returncode}):\n{done.stdout}{done.stderr}"
    return done


class SinoFiles:
    """A generated sinogram as sinorec reads it."""

    def __init__(self, folder, layer):
        self.folder = folder
        self.layer = layer
        lines = (folder / f"s{layer:04d}.tmp").read_text().split("\n")
        self.N, self.M = int(lines[0]), int(lines[1])
        self.centre = float(lines[3])
        self.path = folder / f"s{layer:04d}.sin"
        self.data = np.fromfile(self.path, dtype="<f8").reshape(self.M, self.N)

    def rec(self):
        """The slice sinorec wrote, float64 as stored."""
        raw = np.fromfile(self.folder / f"r{self.layer:04d}.rec", dtype="<f8")
        return raw.reshape(self.N, self.N)


@pytest.fixture
def make_sino(programs, tmp_path):
    def make(N, M, centre, offset=0.0, layer=3):
        folder = tmp_path / f"sino_{N}_{M}"
        run([programs["phantomgen"], "sino", folder, "--width", N, "--projections", M,
             "--centre", centre, "--offset", offset, "--layer", layer], tmp_path)
        return SinoFiles(folder, layer)
    return make


@pytest.fixture
def make_scan(programs, tmp_path):
    def make(name="scan", width=64, height=4, projections=90, *extra):
        folder = tmp_path / name
        run([programs["phantomgen"], "scan", folder, "--width", width, "--height", height,
             "--projections", projections, "--per-run", 30, "--no-truth", *extra], tmp_path)
        return folder
    return make
