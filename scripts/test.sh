#!/usr/bin/env bash
# The project's test command: installs what a fresh Debian machine lacks, then builds and
# tests every preset: the native build, its sanitizer builds, the fuzz targets (about 20 s of
# fuzzing each), and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(native native-asan native-tsan fuzz windows)

for preset in "${presets[@]}"; do
  echo "=== ${preset}: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2
  echo "=== ${preset}: test"
  ctest --preset "$preset"
done
