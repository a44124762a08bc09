#!/usr/bin/env bash
# Plants the faults of a list one at a time in the portable code, runs the native suite
# against each, and prints which the suite caught and which it missed: a change can check
# that its tests notice what they are meant to.
#
# usage: tests/faults/plant.sh [FAULTS]   (default tests/faults/faults.tsv)
# Each line of FAULTS: a file, a text found exactly once in it, and the text planted
# instead, separated by tabs. Builds in build/plant (the native preset), leaves every file
# as it was, and ends with the count of faults missed as its exit status (at most 100).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
faults=${1:-$root/tests/faults/faults.tsv}
cd "$root"
build=build/plant
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j 2 >/dev/null

saved=$(mktemp)
restore() { [ -z "${planted:-}" ] || cp "$saved" "$planted"; planted=; }
trap 'restore; rm -f "$saved"' EXIT

missed=0
caught=0
while IFS=$'\t' read -r file text fault; do
  [[ -z "$file" || "$file" == \#* ]] && continue
  if [ "$(grep -cF -- "$text" "$file")" != 1 ]; then
    echo "skipped (the text is not found once): $file: $text"
    continue
  fi
  cp "$file" "$saved"
  planted=$file
  TEXT=$text FAULT=$fault python3 -c 'import os, sys
path = sys.argv[1]
body = open(path).read()
open(path, "w").write(body.replace(os.environ["TEXT"], os.environ["FAULT"], 1))' "$file"
  if ! cmake --build "$build" -j 2 >/dev/null 2>&1; then
    verdict="did not build"
  elif ctest --test-dir "$build" -j 2 --timeout 300 >/dev/null 2>&1; then
    verdict=MISSED
    missed=$((missed + 1))
  else
    verdict=caught
    caught=$((caught + 1))
  fi
  restore
  echo "$verdict: $file: $fault"
done <"$faults"
cmake --build "$build" -j 2 >/dev/null
echo "$caught caught, $missed missed"
exit $((missed > 100 ? 100 : missed))
