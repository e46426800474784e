#!/usr/bin/env bash
# Sets everything up and runs the whole test suite.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
(cd build && ctest --output-on-failure -j "$(nproc)")
bash scripts/python-test.sh
