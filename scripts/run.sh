#!/usr/bin/env bash
# Builds helper.exe and the managed demo program for Windows, runs the helper under Wine as
# the service "TovraHelperService" in the project's own Wine prefix, and shows that the
# control API answers. The service stays up afterwards; the script ends by saying how to
# use and stop it.
#
# TOVRA_BUILD_DIR picks another build folder for the windows preset (default build/windows);
# the Wine prefix is the wine-prefix folder inside it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${TOVRA_BUILD_DIR:-$root/build/windows}")
prefix=$build/wine-prefix
service=TovraHelperService

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
wine_run() { "$root/scripts/wine-run" "$prefix" "$@"; }

"$root/scripts/install-deps.sh"
cmake --preset windows -B "$build"
cmake --build "$build" --target helper managed_demo

helper=$build/src/helper.exe
demo=$build/tools/managed_demo/managed_demo.exe
export WINEPREFIX=$prefix WINEDEBUG=-all

# Makes the prefix on first use.
wine_run cmd /c exit </dev/null >/dev/null 2>&1
# A Wine prefix takes its services down when its server ends, which it does a few seconds
# after its last program: a server that stays keeps the service up. Whatever still runs in
# the prefix from an earlier run ends first. The prefix's own processes keep the standard
# streams of the program that started them, so they get none of this script's.
wineserver -k 2>/dev/null || true
wineserver -p </dev/null >/dev/null 2>&1
wine_run cmd /c exit </dev/null >/dev/null 2>&1

wine_run sc delete "$service" >/dev/null 2>&1 || true
# Started on demand: set to start automatically, the service would start whenever anything
# boots this prefix, the Windows tests included, and hold their port.
wine_run sc create "$service" binPath= "$(windows_path "$helper")" type= own start= demand
wine_run net start "$service"

echo
echo "curl http://127.0.0.1:47890/ping"
answered=0
for _ in $(seq 300); do
  if curl -sS --max-time 5 http://127.0.0.1:47890/ping 2>/dev/null; then
    answered=1
    break
  fi
  sleep 0.1
done
echo
if [ "$answered" != 1 ]; then
  echo "The service did not answer on 127.0.0.1:47890." >&2
  exit 1
fi

demo_json=$(windows_path "$demo" | sed 's/\\/\\\\/g')
cat <<EOT

$service runs under Wine (prefix $prefix) and answers on http://127.0.0.1:47890.

Start the demo program, which writes two lines to its standard error and then waits a minute:
  curl -X POST http://127.0.0.1:47890/start -H 'Content-Type: application/json' \\
       -d '{"path": "$demo_json", "arg": "lines:hello|from the demo;sleep:60000"}'
Read the log:
  curl http://127.0.0.1:47890/logs
Stop the demo program:
  curl -X POST http://127.0.0.1:47890/stop
Stop the service (the process ends inside the stop, so Wine's net reports a broken pipe):
  $root/scripts/wine-run $prefix net stop $service
End everything that runs in the prefix:
  WINEPREFIX=$prefix wineserver -k
EOT
