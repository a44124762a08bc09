#!/usr/bin/env bash
# Time from "net start TovraHelperService" to the first answered ping, under Wine, over
# several runs. Also shows when net start itself returned: Wine's service manager returns at
# the service's first report, START_PENDING, before the port is open (the service reports
# RUNNING once it listens), so the script waits for the port. Figures only: nothing is
# asserted.
#
# usage: bench/service_start.sh [RUNS]   (default 10)
# The windows preset must be built; TOVRA_BUILD_DIR picks its folder (default build/windows).
# Uses a Wine prefix of its own (bench-wine-prefix in the build folder) and ends it afterwards.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${TOVRA_BUILD_DIR:-$root/build/windows}")
runs=${1:-10}
prefix=$build/bench-wine-prefix
service=TovraHelperService
helper=$build/src/helper.exe
[ -f "$helper" ] || { echo "no $helper: build the windows preset first" >&2; exit 1; }

export WINEPREFIX=$prefix WINEDEBUG=-all
wine_run() { "$root/scripts/wine-run" "$prefix" "$@"; }
ping_answered() { curl -s -o /dev/null --max-time 2 http://127.0.0.1:47890/ping; }
now_ms() { date +%s%3N; }
GIVE_UP_MS=60000
too_late() {
  if [ $(($(now_ms) - $1)) -gt $GIVE_UP_MS ]; then
    echo "gave up after $GIVE_UP_MS ms: $2" >&2
    exit 1
  fi
}

if ping_answered; then
  echo "something already answers on 127.0.0.1:47890: stop it first" >&2
  exit 1
fi

wine_run cmd /c exit </dev/null >/dev/null 2>&1
wineserver -k 2>/dev/null || true
# The service lives only as long as the prefix's server: keep it up for all runs.
wineserver -p </dev/null >/dev/null 2>&1
trap 'wine_run sc delete "$service" >/dev/null 2>&1 || true; wineserver -k 2>/dev/null || true' EXIT
wine_run cmd /c exit </dev/null >/dev/null 2>&1
wine_run sc delete "$service" >/dev/null 2>&1 || true
wine_run sc create "$service" binPath= "Z:${helper//\//\\}" type= own start= demand >/dev/null

to_ping=()
to_net=()
for run in $(seq "$runs"); do
  start=$(now_ms)
  wine_run net start "$service" >/dev/null
  net_done=$(now_ms)
  until ping_answered; do too_late "$start" "no ping answered"; sleep 0.005; done
  answered=$(now_ms)
  to_net+=($((net_done - start)))
  to_ping+=($((answered - start)))
  printf 'run %2d: net start returned after %5d ms, first ping answered after %5d ms\n' \
    "$run" "${to_net[-1]}" "${to_ping[-1]}"
  # The stop ends the process inside the control, which Wine's net reports as a broken pipe.
  stopping=$(now_ms)
  wine_run net stop "$service" >/dev/null 2>&1 || true
  while ping_answered; do too_late "$stopping" "the port stays open after the stop"; sleep 0.01; done
done

summary() {
  printf '%s\n' "${@:2}" | sort -n | awk -v what="$1" '
    { v[NR] = $1; sum += $1 }
    END { printf "%-28s min %5d  median %5d  mean %7.1f  max %5d ms\n", what, v[1], v[int((NR + 1) / 2)], sum / NR, v[NR] }'
}
echo
summary "net start returned:" "${to_net[@]}"
summary "first ping answered:" "${to_ping[@]}"
