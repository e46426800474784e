#!/usr/bin/env bash
# Builds the suite with AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer in build-asan/ and runs the whole test suite
# there; any report fails the run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCBP_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$(nproc)"
cd build-asan
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} ctest --output-on-failure -j "$(nproc)"
