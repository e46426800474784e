#!/usr/bin/env bash
# Builds the suite for a CUDA device in build-cuda/ (compile and link; running
# needs a GPU). Needs the CUDA toolkit; nvcc is looked for on PATH and in
# /usr/local/cuda/bin.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if ! command -v nvcc >/dev/null && [ -x /usr/local/cuda/bin/nvcc ]; then
  export PATH=/usr/local/cuda/bin:$PATH
fi
cmake -S . -B build-cuda -G Ninja -DCBP_PLATFORM=cuda -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-cuda -j "$(nproc)"
