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
"$venv/bin/python" -m pip install -q "scikit-build-core>=0.10" "nanobind>=2.0" numpy pytest mypy
"$venv/bin/python" -m pip install -q --no-build-isolation \
  -Cbuild-dir="$build/python-build" .
CBP_BUILD_DIR=$build "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python
