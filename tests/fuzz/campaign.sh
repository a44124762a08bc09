#!/usr/bin/env bash
# Fuzzing campaign: builds the fuzz preset, then runs every fuzz target (or the ones named)
# in turn for the given time, each on its seeds and on all that earlier campaigns in the same
# build found (build/fuzz/tests/fuzz/corpus/<target>/), and prints per target its
# executions, executions per second and coverage. A crash, leak, sanitizer report or hang
# leaves its input in build/fuzz/tests/fuzz/artifacts/<target>/ and makes the script fail,
# after the other targets have run.
#
# usage: tests/fuzz/campaign.sh [SECONDS [TARGET...]]   (per target; default 60, every target)
# One target at a time on one core, at low priority: the machine stays usable.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-60}
shift || true
cd "$root"
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for seeds in tests/fuzz/corpus/*/; do
    targets+=("$(basename "$seeds")")
  done
fi
nice -n 19 cmake --preset fuzz >/dev/null
nice -n 19 cmake --build --preset fuzz

failed=()
for target in "${targets[@]}"; do
  nice -n 19 bash tests/fuzz/run_target.sh build/fuzz/tests/fuzz "$target" "$seconds" || failed+=("$target")
done
echo "executions so far in this build folder, over all runs (build/fuzz/tests/fuzz/logs/runs.txt):"
awk '{ total[$2] += $3 } END { for (target in total) printf "  %s: %d\n", target, total[target] }' \
  build/fuzz/tests/fuzz/logs/runs.txt | sort
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
