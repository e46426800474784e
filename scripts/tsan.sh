#!/usr/bin/env bash
# ThreadSanitizer on the threaded tests only: the host platform's streams,
# two engines in two threads, an engine cancelled from another thread, and
# the stack job (two jobs at once). Builds just those test programs in
# build-tsan/; any race report fails the run.
#
# libgomp is not built with ThreadSanitizer, so its own barriers and thread
# pool look like races to it; FFTW's thread pool likewise. The tests run with
# OMP_NUM_THREADS=1 (and so one FFTW thread, by the thread budget): the
# threads under test are the streams' workers and the tests' own, which the
# sanitizer sees whole.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh --no-build
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCBP_FOURIER=OFF \
  "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j "$(nproc)" --target platform_test engine_test stack_job_test
export OMP_NUM_THREADS=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
cd build-tsan/tests
platform/platform_test --gtest_filter='Stream*:*ThrowingWork*:ThreadBudget*'
engine/engine_test --gtest_filter='EngineThreads.*:*EngineCancel*:BPHostCancel*'
pipeline/stack_job_test
