#!/usr/bin/env bash
# Runs the default build on emulated processors without AVX2 and FMA: the
# engine's tests (the Fourier method's included), and sinorec on small generated sinograms whose slices must
# be byte for byte those of the native run on this machine.
#
#   bash scripts/qemu-check.sh            # the models in QEMU_CPUS
#   QEMU_CPUS="SandyBridge Nehalem" bash scripts/qemu-check.sh
#
# SandyBridge has AVX but neither AVX2 nor FMA; Nehalem has no AVX at all.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
cpus=${QEMU_CPUS:-SandyBridge}

if ! command -v qemu-x86_64 >/dev/null; then
  echo "Installing: qemu-user"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq qemu-user
fi
bash scripts/setup.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# width projections centre offset-degrees layer: an odd width on the middle,
# an even width off the middle with an offset angle.
sinograms=("129 90 64 0 5" "100 60 41.5 12.5 7")

# Writes sinogram $2 into folder $1 and reconstructs it there with sinorec,
# run by the remaining arguments (none: natively). sinorec deletes its inputs,
# so every run gets a fresh copy.
reconstruct() {
  local dir=$1 width projections centre offset layer
  read -r width projections centre offset layer <<<"$2"
  shift 2
  "$root/build/tools/phantomgen" sino "$dir" --width "$width" --projections "$projections" \
    --centre "$centre" --offset "$offset" --layer "$layer" >/dev/null
  slice=$(printf 'r%04d.rec' "$layer")
  (cd "$dir" && "$@" "$root/build/programs/sinorec" "$layer" >"$dir.log" 2>&1) ||
    { cat "$dir.log" >&2; return 1; }
}

for i in "${!sinograms[@]}"; do
  reconstruct "$work/native$i" "${sinograms[$i]}"
done

status=0
for cpu in $cpus; do
  # (qemu-x86_64 -cpu help ends with status 1, so its list is read whole.)
  models=$(qemu-x86_64 -cpu help || true)
  if ! grep -w "$cpu" >/dev/null <<<"$models"; then
    echo "qemu-x86_64 does not know the processor model $cpu" >&2
    exit 1
  fi
  run=(qemu-x86_64 -cpu "$cpu")
  echo "== $cpu: engine tests"
  # The thousand random geometries of the back-projection test run natively.
  # The Fourier method runs too: the loader takes FINUFFT's baseline build on
  # a processor without AVX2 (scripts/build-finufft.sh).
  "${run[@]}" build/tests/engine/engine_test --gtest_brief=1 || status=1
  "${run[@]}" build/tests/engine/fourier_engine_test --gtest_brief=1 || status=1
  "${run[@]}" build/tests/engine/bp_host_test --gtest_brief=1 \
    --gtest_filter='-*RandomGeometries*' || status=1

  echo "== $cpu: sinorec slices against the native ones"
  for i in "${!sinograms[@]}"; do
    if ! reconstruct "$work/$cpu$i" "${sinograms[$i]}" "${run[@]}"; then
      echo "sinorec failed under $cpu (${sinograms[$i]})" >&2
      status=1
    elif cmp -s "$work/$cpu$i/$slice" "$work/native$i/$slice"; then
      echo "$slice (${sinograms[$i]}): same bytes"
    else
      echo "$slice (${sinograms[$i]}): differs from the native slice" >&2
      status=1
    fi
  done
done

if [ "$status" -ne 0 ]; then
  echo "qemu check: FAILED" >&2
  exit 1
fi
echo "qemu check: passed on $cpus"
