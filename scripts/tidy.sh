#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source of src/, tools/, tests/ and
# bench/ that the native, the Windows and the fuzz presets compile (so that the *_windows.cpp
# files and the fuzz targets are covered too), prints its findings and fails while any is left. With --fix it applies the
# fixes and formats what it changed. A second argument narrows the sources (a regular
# expression over their paths below the project, such as 'src/service/net/').
#
# usage: scripts/tidy.sh [--fix] [SOURCES]   (takes a few minutes on two cores)
set -euo pipefail
cd "$(dirname "$0")/.."
fix=()
if [ "${1:-}" = --fix ]; then
  fix=(-fix -format)
  shift
fi
sources=${1:-(src|tools|tests|bench)/}

# The mingw target's C++ headers, which clang does not find by itself beside gcc's versioned
# folder.
mingw_gcc=$(echo /usr/lib/gcc/x86_64-w64-mingw32/*-posix)
windows_args=(--target=x86_64-w64-mingw32 "-isystem$mingw_gcc/include/c++"
              "-isystem$mingw_gcc/include/c++/x86_64-w64-mingw32" "-isystem$mingw_gcc/include/c++/backward")

status=0
for preset in native windows fuzz; do
  cmake --preset "$preset" >/dev/null
  extra=(-extra-arg=-Wno-everything)
  if [ "$preset" = windows ]; then
    for arg in "${windows_args[@]}"; do extra+=("-extra-arg=$arg"); done
  fi
  log=build/tidy-$preset.log
  run-clang-tidy -quiet -p "build/$preset" "${extra[@]}" "${fix[@]}" "$PWD/$sources.*\\.cpp\$" >"$log" 2>&1 || status=1
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E "(warning|error): " | sort -u || true
done
exit $status
