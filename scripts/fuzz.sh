#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, writes their seed corpora with
# the project's generator, and runs every harness for a bounded time, two at
# a time. Any finding (a crash, a sanitizer report, a failed check, a hang or
# a leak) fails the run; its input is kept in build-fuzz/findings/.
#
#   bash scripts/fuzz.sh             # 37 seconds a harness (six pairs: under 4 minutes)
#   bash scripts/fuzz.sh 600         # ten minutes a harness
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh
#   FUZZERS="hipic scan" bash scripts/fuzz.sh 120
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-${FUZZ_SECONDS:-37}}
fuzzers=${FUZZERS:-"scanlog hipic sinogram_file scan tiff sinogram_centre slice nxtomo tiff_stack stage_settings instrument phase_setting"}

bash scripts/setup.sh --no-build >/dev/null
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCBP_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"

out=build-fuzz/runs
rm -rf build-fuzz/seeds "$out"
mkdir -p build-fuzz/findings "$out"
build-fuzz/fuzz/fuzz_seeds build-fuzz/seeds

# The harnesses write the files the library reads into a private folder under
# TMPDIR: memory-backed where there is one, so that the writers' syncs cost
# nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# Runs harness $1 for $seconds on its growing corpus and the fresh seeds.
run() {
  local name=$1
  mkdir -p "build-fuzz/corpus/$name"
  "build-fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=16384 -print_final_stats=1 -artifact_prefix="build-fuzz/findings/${name}-" \
    "build-fuzz/corpus/$name" "build-fuzz/seeds/$name" >"$out/$name.log" 2>&1
}

# Two at a time: the machines this runs on have two cores.
status=0
set -- $fuzzers
while [ $# -gt 0 ]; do
  pids=() names=()
  for _ in 1 2; do
    [ $# -gt 0 ] || break
    run "$1" & pids+=($!) names+=("$1")
    shift
  done
  for k in "${!pids[@]}"; do
    name=${names[$k]}
    if wait "${pids[$k]}"; then
      execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$name.log" | grep -o '[0-9]*$' || true)
      cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$out/$name.log" | tail -1 || true)
      echo "fuzz $name: ${seconds}s, ${execs:-?} executions, ${cov:-no coverage line}"
    else
      echo "fuzz $name: FINDING (build-fuzz/runs/$name.log)" >&2
      tail -40 "$out/$name.log" >&2
      status=1
    fi
  done
done
[ "$status" -eq 0 ] && echo "fuzz: no findings" || echo "fuzz: FAILED" >&2
exit "$status"
