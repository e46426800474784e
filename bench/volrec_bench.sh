#!/usr/bin/env bash
# volrec's wall time per layer on a generated NXtomo scan (uint16 frames,
# chunked a frame at a time, uncompressed), beside the wall time of one slice
# run of the engine at the same size (bench_engine's SliceRun with two
# threads), and volrec's peak memory (/usr/bin/time -v), with the time a
# volume of 2048 layers would take at that pace.
#
#   bench/volrec_bench.sh [BUILD_FOLDER [SIZE [LAYERS [SAMPLES [METHOD [RINGS [PHASE]]]]]]]
#   bench/volrec_bench.sh build 2048 24 3 fourier all   # the ring-free volume
#   bench/volrec_bench.sh build 2048 24 3 fourier all paganin:delta_beta=300,energy=20,distance=0.5
#
# SIZE is 1024 (900 projections) or 2048 (1800 projections, the default);
# LAYERS (default 64, at least 3) is the height of the scan; METHOD direct
# (the default) or fourier; RINGS a --rings setting of volrec (default none,
# also given as "none"); PHASE a --phase setting (default none; the pixel
# size is then 2 um). The last sample's long run is repeated with --profile,
# and its figures (seconds a layer of each part, what bounds the run) are
# printed after the summary.
# Each sample runs volrec and then the slice run, so that the two figures
# of a sample are taken side by side. The time per layer is the difference between a
# run over all layers and a run over the first two, divided by the difference
# in layers, so that opening, set-up and the first block read do not count.
# The scan goes to a scratch folder under TMPDIR (about 0.5 GB at 2048).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
size=${2:-2048}
layers=${3:-64}
samples=${4:-1}
method_name=${5:-direct}
rings=${6:-}
[ "$rings" = none ] && rings=
phase=${7:-}
case $method_name in
  direct) method=0 ;;
  fourier) method=1 ;;
  *) echo "METHOD must be direct or fourier" >&2; exit 2 ;;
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

cmake --build "$build" --target volrec phantomgen bench_engine >/dev/null
scan=$(mktemp -d)
trap 'rm -rf "$scan"' EXIT
centre=$(awk -v n="$size" 'BEGIN { printf "%.1f", (n - 1) / 2 - 0.3 }')
"$build/tools/phantomgen" nxtomo "$scan" --width "$size" --height "$layers" \
  --projections "$projections" --centre "$centre" --no-truth >/dev/null

# Wall seconds and peak resident KiB of one volrec run over layers 0 .. $1,
# as "wall peak"; further arguments go to volrec.
run_volrec() {
  local last=$1
  shift
  rm -rf "$scan/out"
  /usr/bin/time -f '%e %M' -o "$scan/time.txt" "$build/programs/volrec" "$scan/scan.nxs" \
    --out "$scan/out" --layers "0:$last" --centre "$centre" --method "$method_name" \
    ${rings:+--rings "$rings"} ${phase:+--phase "$phase" --pixel-size 2} "$@" \
    >"$scan/volrec.log" 2>&1 || {
    cat "$scan/volrec.log" >&2
    echo "volrec failed" >&2
    exit 1
  }
  cat "$scan/time.txt"
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.4f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Seconds of one engine slice run at this size (the median of bench_engine's
# SliceRun with two threads, repeated $1 times).
run_slice() {
  "$build/bench/bench_engine" \
    --benchmark_filter="^SliceRun/N:$size/M:$projections/threads:2/method:$method/" \
    --benchmark_repetitions="$1" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median"/ { printf "%.4f", $3 / 1000 }'
}

run_volrec 1 >/dev/null  # warm the page cache with the scan's frames
walls=() peaks=() slices=() ratios=() loads=()
for ((k = 0; k < samples; k++)); do
  read -r short_wall _ <<<"$(run_volrec 1)"
  read -r long_wall long_peak <<<"$(run_volrec $((layers - 1)))"
  wall=$(awk -v s="$short_wall" -v l="$long_wall" -v n="$layers" 'BEGIN { print (l - s) / (n - 2) }')
  slice=$(run_slice 3)
  walls+=("$wall")
  peaks+=("$long_peak")
  slices+=("$slice")
  ratios+=("$(awk -v p="$wall" -v s="$slice" 'BEGIN { printf "%.3f", (s > 0 ? p / s : 0) }')")
  loads+=("$(cut -d" " -f1 /proc/loadavg)")
done
per_layer=$(printf '%s\n' "${walls[@]}" | median)
peak=$(printf '%s\n' "${peaks[@]}" | median)
slice=$(printf '%s\n' "${slices[@]}" | median)
ratio=$(printf '%s\n' "${ratios[@]}" | median)

echo "NXtomo ${size} x ${projections}, ${layers} layers, ${samples} sample(s), ${method_name} back-projection, rings: ${rings:-none}, phase: ${phase:-none}"
echo "volrec, per layer:           ${per_layer} s (samples: ${walls[*]})"
echo "engine slice run (median):   ${slice} s (samples: ${slices[*]})"
echo "per layer / slice run:       ${ratio} (median of the samples' ratios: ${ratios[*]})"
awk -v p="$per_layer" 'BEGIN { printf "2048 layers at this pace:    %.0f s (%.1f min)\n", 2048 * p, 2048 * p / 60 }'
echo "volrec peak memory:          $(awk -v k="$peak" 'BEGIN { printf "%.0f MiB", k / 1024 }')"
echo "load average:                $(cut -d" " -f1-3 /proc/loadavg) (1-minute, per sample: ${loads[*]})"
run_volrec $((layers - 1)) --profile >/dev/null
echo "where the time goes (volrec --profile over all layers):"
grep '^profile:' "$scan/volrec.log" | sed 's/^profile: /  /'
