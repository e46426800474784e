#!/usr/bin/env bash
# Sets everything up and runs the suite's main job on built-in data: a phantom
# scan is generated in demo-output/scan, slicerec reconstructs one layer with
# a centre it finds itself, stackrec reconstructs every layer, and each slice
# is compared with the phantom it was made of.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
echo "== Setting up: Debian packages when missing, FINUFFT once per machine, then the"
echo "   four programs the demo runs (phantomgen, slicerec, stackrec, slicecheck) in build/"
bash scripts/setup.sh phantomgen slicerec stackrec slicecheck

bin=$PWD/build
scan=$PWD/demo-output/scan
width=512 height=8 projections=720
centre=250 tilt=0.25   # the rotation axis leans: the centre moves a quarter sample a layer

rm -rf "$scan"
mkdir -p "$scan"
echo "== Generating a ${width}-wide phantom scan of $height layers and $projections projections"
"$bin/tools/phantomgen" scan "$scan" --width $width --height $height \
  --projections $projections --centre $centre --tilt $tilt --noise 0.5

cd "$scan"
echo "== slicerec 3 (the rotation centre is searched)"
"$bin/programs/slicerec" 3
echo "== stackrec 0 $centre $((height - 1)) $((centre + 2))"
# stackrec's centre line reaches C2 one layer past the last: 250 + 8 x 0.25.
"$bin/programs/stackrec" 0 $centre $((height - 1)) $((centre + 2))

echo "== Slices and their distance from the phantom"
"$bin/tools/slicecheck" "$scan" $(seq 0 $((height - 1)))
echo "The slices are in $scan (rec0000.tif to rec$(printf %04d $((height - 1))).tif)."
