#!/usr/bin/env bash
# stackrec_mpi's wall seconds per layer on one generated 1024-wide scan
# (900 projections), for 1 rank x 1 thread, 2 ranks x 1 thread and 1 rank x
# 2 threads, with the speed-up of each over the first.
#
#   bench/mpi_bench.sh [BUILD_FOLDER [LAYERS [SAMPLES]]]
#
# LAYERS (default 10, at least 8) is the height of the scan; SAMPLES (default
# 3) runs of each kind are made and their median is printed. The time per
# layer of a kind with R ranks is the difference between a run over all
# layers and a run over R layers (one a rank), divided by the difference in
# layers, so that start-up, set-up and the first and last passes do not
# count. The machine's load average is printed before and after.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
layers=${2:-10}
samples=${3:-3}
if [ "$layers" -lt 8 ]; then
  echo "LAYERS must be at least 8" >&2
  exit 2
fi
size=1024
projections=900

cmake --build "$build" --target stackrec_mpi phantomgen >/dev/null
if [ ! -x "$build/programs/stackrec_mpi" ]; then
  echo "stackrec_mpi was not built (no MPI found)" >&2
  exit 1
fi
scan=$(mktemp -d)
trap 'rm -rf "$scan"' EXIT
centre=$(awk -v n="$size" 'BEGIN { printf "%.1f", (n - 1) / 2 - 0.3 }')
"$build/tools/phantomgen" scan "$scan" --width "$size" --height "$layers" \
  --projections "$projections" --centre "$centre" --no-truth >/dev/null

root=()
[ "$(id -u)" -eq 0 ] && root=(--allow-run-as-root)

# Wall seconds of one run: ranks $1, threads $2, layers 0 .. $3.
run() {
  local bind=core start end
  [ "$2" -gt 1 ] && bind=none
  start=$(date +%s.%N)
  if ! (cd "$scan" && OMP_NUM_THREADS=$2 mpirun "${root[@]}" --oversubscribe --bind-to $bind \
          -n "$1" "$build/programs/stackrec_mpi" 0 "$centre" "$3" "$centre" \
          >"$scan/run.log" 2>&1); then
    cat "$scan/run.log" >&2
    echo "stackrec_mpi failed" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Seconds per layer, median of the samples: ranks $1, threads $2.
per_layer() {
  local ranks=$1 threads=$2 i short long
  for ((i = 0; i < samples; i++)); do
    short=$(run "$ranks" "$threads" $((ranks - 1)))
    long=$(run "$ranks" "$threads" $((layers - 1)))
    awk -v s="$short" -v l="$long" -v n="$layers" -v r="$ranks" \
      'BEGIN { printf "%.4f\n", (l - s) / (n - r) }'
  done | median
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
run 1 1 1 >/dev/null  # warm the page cache with the scan's frames
one=$(per_layer 1 1)
two_ranks=$(per_layer 2 1)
two_threads=$(per_layer 1 2)
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
echo "scan ${size} x ${projections} projections, ${layers} layers, median of ${samples}"
printf "%-22s %10s %9s\n" "ranks x threads" "s/layer" "speed-up"
for row in "1 x 1:$one" "2 x 1:$two_ranks" "1 x 2:$two_threads"; do
  name=${row%%:*}
  value=${row#*:}
  printf "%-22s %10s %8.2fx\n" "$name" "$value" "$(awk -v a="$one" -v b="$value" 'BEGIN { print a / b }')"
done
