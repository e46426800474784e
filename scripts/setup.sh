#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), then configures
# and builds the suite in build/. Run by test.sh and demo.sh.
#
#   bash scripts/setup.sh                      # everything: programs, tests, benchmarks
#   bash scripts/setup.sh slicerec phantomgen  # only these targets (and what they need)
#   bash scripts/setup.sh --no-build           # what any build needs, no build (for the
#                                              # scripts that build elsewhere)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

packages=(g++ cmake ninja-build pkg-config libfftw3-dev libtiff-dev libgtest-dev
          libbenchmark-dev python3-pip python3-venv python3-dev libopenmpi-dev openmpi-bin
          clang libclang-rt-14-dev libhdf5-dev libpng-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# FINUFFT, for the Fourier back-projection: built once per machine, outside
# the work tree.
bash scripts/build-finufft.sh
[ "${1:-}" = "--no-build" ] && exit 0

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j "$(nproc)" "${targets[@]}"
