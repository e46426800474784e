#!/usr/bin/env bash
# stackrec's wall time per layer on a generated scan, beside the wall time of
# one slice run of the engine at the same size (bench_engine's SliceRun with
# two threads).
#
#   bench/stackrec_bench.sh [BUILD_FOLDER [SIZE [LAYERS]]]
#
# CBP_BACKPROJECTION (direct or fourier) chooses the back-projection of both.
#
# SIZE is 1024 (900 projections, the default) or 2048 (1800 projections);
# LAYERS (default 10, at least 3) is the height of the scan. The time per
# layer is the difference between a run over all layers and a run over the
# first two, divided by the difference in layers, so that set-up and the
# first and last passes do not count.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
size=${2:-1024}
layers=${3:-10}
case $size in
  1024) projections=900 ;;
  2048) projections=1800 ;;
  *) echo "SIZE must be 1024 or 2048" >&2; exit 2 ;;
esac
case ${CBP_BACKPROJECTION:-direct} in
  direct) method=0 ;;
  fourier) method=1 ;;
  *) echo "CBP_BACKPROJECTION must be direct or fourier" >&2; exit 2 ;;
esac
if [ "$layers" -lt 3 ]; then
  echo "LAYERS must be at least 3" >&2
  exit 2
fi

cmake --build "$build" --target stackrec phantomgen bench_engine >/dev/null
scan=$(mktemp -d)
trap 'rm -rf "$scan"' EXIT
centre=$(awk -v n="$size" 'BEGIN { printf "%.1f", (n - 1) / 2 - 0.3 }')
"$build/tools/phantomgen" scan "$scan" --width "$size" --height "$layers" \
  --projections "$projections" --centre "$centre" --no-truth >/dev/null

# Wall seconds of one stackrec run over layers 0 .. $1.
run_stackrec() {
  local start end
  start=$(date +%s.%N)
  if ! (cd "$scan" && "$build/programs/stackrec" 0 "$centre" "$1" "$centre" \
          >"$scan/stackrec.log" 2>&1); then
    cat "$scan/stackrec.log" >&2
    echo "stackrec failed" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}

run_stackrec 1 >/dev/null  # warm the page cache with the scan's frames
short=$(run_stackrec 1)
long=$(run_stackrec $((layers - 1)))
per_layer=$(awk -v s="$short" -v l="$long" -v n="$layers" \
  'BEGIN { printf "%.4f", (l - s) / (n - 2) }')

slice=$("$build/bench/bench_engine" \
  --benchmark_filter="^SliceRun/N:$size/M:$projections/threads:2/method:$method/" \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median"/ { printf "%.4f", $3 / 1000 }')

echo "size ${size} x ${projections}, ${layers} layers, ${CBP_BACKPROJECTION:-direct} back-projection"
echo "stackrec, 2 layers:          ${short} s"
echo "stackrec, ${layers} layers:         ${long} s"
echo "stackrec, per layer:         ${per_layer} s"
echo "engine slice run (median):   ${slice} s"
awk -v p="$per_layer" -v s="$slice" \
  'BEGIN { if (s > 0) printf "per layer / slice run:       %.3f\n", p / s }'
