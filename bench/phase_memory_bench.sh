#!/usr/bin/env bash
# Phase retrieval within --cache-gb: one layer of a generated NXtomo scan
# through volrec --phase at a memory bound, its peak resident memory and wall
# time from /usr/bin/time -v. The default case: 1024 x 600 x 900, 0.65 um
# pixels, 0.1 m, 20 keV, delta/beta 1000 (a 137-row margin), --cache-gb 0.5,
# layer 300.
#
#   bench/phase_memory_bench.sh [BUILD_FOLDER [SCAN.nxs [CACHE_GB]]]
#
# Without SCAN.nxs a scan is generated in a scratch folder under TMPDIR
# (about 1.1 GB; phantomgen takes a few minutes).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
scan=${2:-}
cache=${3:-0.5}
cmake --build "$build" --target volrec phantomgen >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$scan" ]; then
  "$build/tools/phantomgen" nxtomo "$work" --width 1024 --height 600 --projections 900 \
    --no-truth >/dev/null
  scan=$work/scan.nxs
fi
/usr/bin/time -v "$build/programs/volrec" "$scan" --out "$work/out" --layers 300:300 \
  --centre 511.5 --pixel-size 0.65 --cache-gb "$cache" \
  --phase paganin:delta_beta=1000,energy=20,distance=0.1 >"$work/volrec.log" 2>"$work/time.log"
grep '^phase:' "$work/volrec.log"
awk -F': ' '/Maximum resident set size/ { printf "peak: %.0f MiB\n", $2 / 1024 }
            /Elapsed \(wall clock\)/ { print "wall: " $2 }' "$work/time.log"
