#!/usr/bin/env bash
# -h and --help: every program given here prints its usage on standard output,
# ends with status 0, prints nothing on standard error and leaves the folder it
# runs in exactly as it was: a sinogram that sinorec would reconstruct and
# remove, a slice slicerec would overwrite, a stale temporary the programs
# would sweep.
#
#   help_test.sh PROGRAM...
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for program in "$@"; do
  for word in -h --help; do
    dir=$work/run
    rm -rf "$dir"; mkdir -p "$dir"
    printf '2\n2\n0\n0\n1\n1\n' >"$dir/s0000.tmp"
    head -c 32 /dev/zero >"$dir/s0000.sin"
    printf 'old slice' >"$dir/rec0000.tif"
    printf 'partial' >"$dir/.rec0001.tif.999999999.abcdef"
    before=$(cd "$dir" && ls -lA --time-style=+%s.%N . | sed 1d; cat s0000.tmp s0000.sin rec0000.tif | md5sum)
    (cd "$dir" && "$program" $word >"$work/out" 2>"$work/err" </dev/null)
    status=$?
    after=$(cd "$dir" && ls -lA --time-style=+%s.%N . | sed 1d; cat s0000.tmp s0000.sin rec0000.tif | md5sum)
    name=$(basename "$program")
    if [ $status -ne 0 ]; then echo "$name $word: status $status" >&2; failed=1; fi
    if ! grep -q '^usage' "$work/out"; then echo "$name $word: no usage on standard output" >&2; failed=1; fi
    if [ -s "$work/err" ]; then echo "$name $word: printed on standard error: $(cat "$work/err")" >&2; failed=1; fi
    if [ "$before" != "$after" ]; then echo "$name $word: the folder changed" >&2; failed=1; fi
  done
done
[ $failed -eq 0 ] && echo "help: $# programs, folder untouched"
exit $failed
