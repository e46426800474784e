#!/usr/bin/env bash
# Builds, with AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer in build-asan/, the test programs whose tests the
# sanitizers have something to say about, and runs their tests there; any
# report fails the run:
#   - every reader of a file or a setting on hostile input (scan logs, frames,
#     sinogram files, TIFF slices, NXtomo files, TIFF stacks, stage and phase
#     settings, command lines), the programs end to end on bad and damaged
#     input, and what they write;
#   - every failure path: memory that cannot be had, failed writes, refused
#     launches, cancelled and stopped runs, the streams' workers.
# Left out: the tests that hold numerical results to their references
# (engine accuracy, the Fourier method, SIMD paths against the plain item,
# ring-removal quality, offset-axis stitching, iterative methods) and the
# benchmarks: the sanitizers see nothing there that the tests above do not
# reach, and under them those tests take most of the time.
#
#   bash scripts/sanitize.sh            # the tests above
#   SANITIZE_TARGETS="scan_test" bash scripts/sanitize.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh --no-build
targets=${SANITIZE_TARGETS:-"status_test scan_test image_test contact_sheet_test formats_test
  stages_test stages_memory_test platform_test engine_test engine_memory_test
  projection_angles_test stack_job_test job_plan_test tools_test arguments_test
  engine_calls_test bad_input_test frame_faults_test sinorec_test scan_programs_test
  stages_programs_test volrec_test volrec_phase_test volrec_outputs_test"}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCBP_SANITIZE=ON \
  "${launcher[@]}" >/dev/null
build_targets=()
for t in $targets; do build_targets+=(--target "$t"); done
cmake --build build-asan -j "$(nproc)" "${build_targets[@]}"
cd build-asan
# Only the tests of the programs built: the others are listed as NOT_BUILT,
# and the tests that run scripts over every program or install the package
# are the plain build's.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} ctest --output-on-failure -j "$(nproc)" \
  -E '_NOT_BUILT$|^programs_help$|^install_consumer$|^readme_packages$'
