#!/usr/bin/env bash
# stackrec's wall time per layer on a generated scan, beside the wall time of
# one slice run of the engine at the same size (bench_engine's SliceRun with
# two threads), and stackrec's processor time per layer (all its threads).
#
#   bench/stackrec_bench.sh [BUILD_FOLDER [SIZE [LAYERS [SAMPLES]]]]
#
# CBP_BACKPROJECTION (direct or fourier) chooses the back-projection of both.
#
# SIZE is 1024 (900 projections, the default) or 2048 (1800 projections);
# LAYERS (default 10, at least 3) is the height of the scan. The time per
# layer is the difference between a run over all layers and a run over the
# first two, divided by the difference in layers, so that set-up and the
# first and last passes do not count. With SAMPLES (default 1) runs of each,
# the figures are the medians of the samples' per-layer times; on a shared
# machine the load average is printed beside them.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
size=${2:-1024}
layers=${3:-10}
samples=${4:-1}
case ${CBP_BACKPROJECTION:-direct} in
  direct) method=0 ;;
  fourier) method=1 ;;
  *) echo "CBP_BACKPROJECTION must be direct or fourier" >&2; exit 2 ;;
esac
case $size in
  1024) projections=900 ;;
  2048) projections=1800 ;;
  *) echo "SIZE must be 1024 or 2048" >&2; exit 2 ;;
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

# Wall and processor seconds (user + system, all threads) of one stackrec
# run over layers 0 .. $1, as "wall cpu".
run_stackrec() {
  local timing
  timing=$( { TIMEFORMAT='%R %U %S'; time (cd "$scan" && "$build/programs/stackrec" 0 \
              "$centre" "$1" "$centre" >"$scan/stackrec.log" 2>&1); } 2>&1 ) || {
    cat "$scan/stackrec.log" >&2
    echo "stackrec failed" >&2
    exit 1
  }
  awk '{ printf "%.4f %.4f", $1, $2 + $3 }' <<<"$timing"
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.4f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_stackrec 1 >/dev/null  # warm the page cache with the scan's frames
walls=() cpus=()
for ((k = 0; k < samples; k++)); do
  read -r short_wall short_cpu <<<"$(run_stackrec 1)"
  read -r long_wall long_cpu <<<"$(run_stackrec $((layers - 1)))"
  walls+=("$(awk -v s="$short_wall" -v l="$long_wall" -v n="$layers" 'BEGIN { print (l - s) / (n - 2) }')")
  cpus+=("$(awk -v s="$short_cpu" -v l="$long_cpu" -v n="$layers" 'BEGIN { print (l - s) / (n - 2) }')")
done
per_layer=$(printf '%s\n' "${walls[@]}" | median)
cpu_layer=$(printf '%s\n' "${cpus[@]}" | median)

slice=$("$build/bench/bench_engine" \
  --benchmark_filter="^SliceRun/N:$size/M:$projections/threads:2/method:$method/" \
  --benchmark_repetitions=$((samples > 3 ? samples : 3)) --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median"/ { printf "%.4f", $3 / 1000 }')

echo "size ${size} x ${projections}, ${layers} layers, ${samples} sample(s), ${CBP_BACKPROJECTION:-direct} back-projection"
echo "stackrec, per layer:         ${per_layer} s (samples: ${walls[*]})"
echo "stackrec, processor/layer:   ${cpu_layer} s (samples: ${cpus[*]})"
echo "engine slice run (median):   ${slice} s"
awk -v p="$per_layer" -v s="$slice" \
  'BEGIN { if (s > 0) printf "per layer / slice run:       %.3f\n", p / s }'
echo "load average:                $(cut -d" " -f1-3 /proc/loadavg)"
