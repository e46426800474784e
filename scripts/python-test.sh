#!/usr/bin/env bash
# Installs the Python package (pip install .) into a virtual environment in
# the build folder and runs its tests, which compare it with the programs of
# that build folder. scripts/setup.sh must have built them. The package's
# CMake build stays in build/python-build, so a second run rebuilds only what
# changed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=$(realpath "${CBP_BUILD_DIR:-build}")
venv=$build/python-venv
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade "pip>=23.1"
echo "Python test environment: $venv"
"$venv/bin/python" -m pip install -q "scikit-build-core>=0.10" "nanobind>=2.0" numpy pytest mypy \
  h5py tifffile
# The package's own CMake build: a couple of minutes the first time. Its
# compile steps are shown as they go; the whole log is kept, and shown when
# the build fails.
echo "Building and installing the Python package (log: $build/python-install.log)"
log=$build/python-install.log
if ! "$venv/bin/python" -m pip install -v --no-build-isolation \
     -Cbuild-dir="$build/python-build" . 2>&1 | tee "$log" |
     { grep --line-buffered -E '^ *\[[0-9]+/[0-9]+\] ' || true; }; then
  tail -n 60 "$log" >&2
  echo "The Python package did not build: see $log" >&2
  exit 1
fi
CBP_BUILD_DIR=$build "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python
