#!/usr/bin/env bash
# Phase retrieval's cost in a volume: volrec --method fourier over a generated
# NXtomo scan with and without --phase paganin, side by side: wall seconds per
# layer, peak memory (/usr/bin/time -v), and the tiles and margins the filter
# used (volrec prints them).
#
#   bench/phase_bench.sh [BUILD_FOLDER [SIZE [LAYERS [PROJECTIONS [DELTA_BETA]]]]]
#
# SIZE (default 2048) samples a row, LAYERS (default 64) rows, PROJECTIONS
# (default 1800), DELTA_BETA (default 1000; 20 keV, 0.3 m, 2 um pixels: the
# margin is 77 rows, tiles of 166). The time per layer is a whole run's wall
# time over its layers; each run is made twice, in turn, and the faster kept.
# The scan goes to a scratch folder under TMPDIR (about 0.5 GB at the default).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
size=${2:-2048}
layers=${3:-64}
projections=${4:-1800}
delta_beta=${5:-1000}

cmake --build "$build" --target volrec phantomgen >/dev/null
scan=$(mktemp -d)
trap 'rm -rf "$scan"' EXIT
centre=$(awk -v n="$size" 'BEGIN { printf "%.1f", (n - 1) / 2 - 0.3 }')
"$build/tools/phantomgen" nxtomo "$scan" --width "$size" --height "$layers" \
  --projections "$projections" --centre "$centre" --no-truth >/dev/null

# "wall peak_kib" of one volrec run; extra options after the first argument
# (the log's name).
run() {
  local log=$1
  shift
  rm -rf "$scan/out"
  /usr/bin/time -f '%e %M' -o "$scan/time.txt" "$build/programs/volrec" "$scan/scan.nxs" \
    --out "$scan/out" --centre "$centre" --method fourier --pixel-size 2 "$@" \
    >"$scan/$log" 2>&1 || {
    cat "$scan/$log" >&2
    echo "volrec failed" >&2
    exit 1
  }
  cat "$scan/time.txt"
}

phase="paganin:delta_beta=$delta_beta,energy=20,distance=0.3"
run warm.log --layers 0:1 >/dev/null  # the page cache holds the scan's frames
best_plain=; best_phase=
for turn in 1 2; do
  read -r wall peak < <(run plain.log)
  if [ -z "$best_plain" ] || awk -v a="$wall" -v b="${best_plain%% *}" 'BEGIN { exit !(a < b) }'; then
    best_plain="$wall $peak"
  fi
  read -r wall peak < <(run phase.log --phase "$phase")
  if [ -z "$best_phase" ] || awk -v a="$wall" -v b="${best_phase%% *}" 'BEGIN { exit !(a < b) }'; then
    best_phase="$wall $peak"
  fi
done
read -r plain_wall plain_peak <<<"$best_plain"
read -r phase_wall phase_peak <<<"$best_phase"
echo "scan: $size x $layers rows, $projections projections; $(grep '^phase:' "$scan/phase.log")"
awk -v l="$layers" -v a="$plain_wall" -v b="$phase_wall" -v pa="$plain_peak" -v pb="$phase_peak" 'BEGIN {
  printf "without phase: %.3f s a layer, peak %.0f MiB\n", a / l, pa / 1024
  printf "with phase:    %.3f s a layer, peak %.0f MiB\n", b / l, pb / 1024
  printf "ratio:         %.2f\n", b / a
}'
