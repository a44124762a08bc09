#!/usr/bin/env bash
# The project's test command: installs what a fresh Debian machine lacks, then builds and
# tests every preset: the native build, its sanitizer builds, the fuzz targets (about 20 s of
# fuzzing each), and the Windows build under Wine. Builds use every processor; a preset's
# suites run side by side. Where suites can have a network of their own (as root; see
# scripts/private-network) and the machine has processors to spare, a preset's tests run
# while the next preset builds; elsewhere each preset is tested before the next builds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(native native-asan native-tsan fuzz windows)

jobs=$(nproc)
overlap=0
if scripts/private-network --check && [ "$jobs" -ge 8 ]; then
  overlap=1
fi
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
began=$SECONDS

test_preset() {
  local preset=$1 status=0
  local started=$SECONDS
  ctest --preset "$preset" -j "$jobs" >"$logs/$preset" 2>&1 || status=$?
  echo "=== ${preset}: tested in $((SECONDS - started)) s" >>"$logs/$preset"
  echo "$status" >"$logs/$preset.status"
}

for preset in "${presets[@]}"; do
  echo "=== ${preset}: build"
  started=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: built in $((SECONDS - started)) s"
  if [ "$overlap" = 1 ]; then
    test_preset "$preset" &
  else
    test_preset "$preset"
  fi
done
wait

failed=0
for preset in "${presets[@]}"; do
  echo "=== ${preset}: test"
  cat "$logs/$preset"
  [ "$(cat "$logs/$preset.status")" = 0 ] || failed=1
done
echo "=== every preset built and tested in $((SECONDS - began)) s on $jobs processors"
exit "$failed"
