#!/usr/bin/env bash
# Builds the Windows installer package and the managed demo program, installs the package
# under Wine with msiexec, as a user would on Windows, into a fresh Wine prefix of its own:
# the service "TovraHelperService" starts, and the script shows that the control API
# answers. The service stays up afterwards; the script ends by saying how to use it, stop it
# and uninstall it.
#
# TOVRA_BUILD_DIR picks another build folder for the windows preset (default build/windows);
# the Wine prefix is the run-wine-prefix folder inside it, made anew on each run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${TOVRA_BUILD_DIR:-$root/build/windows}")
prefix=$build/run-wine-prefix
service=TovraHelperService

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
wine_run() { "$root/scripts/wine-run" "$prefix" "$@"; }

"$root/scripts/install-deps.sh"
cmake --preset windows -B "$build"
cmake --build "$build" --target msi managed_demo

package=$(ls "$build"/packaging/windows/TovraHelper-*-x64.msi)
demo=$build/tools/managed_demo/managed_demo.exe
export WINEPREFIX=$prefix WINEDEBUG=-all

# Whatever still runs in the prefix from an earlier run ends with it.
wineserver -k 2>/dev/null || true
rm -rf "$prefix"
# Makes the prefix. A Wine prefix takes its services down when its server ends, which it
# does a few seconds after its last program: a server that stays keeps the service up. The
# prefix's own processes keep the standard streams of the program that started them, so
# they get none of this script's.
wine_run cmd /c exit </dev/null >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -p </dev/null >/dev/null 2>&1
wine_run cmd /c exit </dev/null >/dev/null 2>&1

echo "msiexec /i $(basename "$package") /qn"
wine_run msiexec /i "$(windows_path "$package")" /qn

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

$service, installed from $(basename "$package"), runs under Wine (prefix $prefix)
from C:\\Program Files\\Tovra\\helper.exe and answers on http://127.0.0.1:47890.

Start the demo program, which writes two lines to its standard error and then waits a minute:
  curl -X POST http://127.0.0.1:47890/start -H 'Content-Type: application/json' \\
       -d '{"path": "$demo_json", "arg": "lines:hello|from the demo;sleep:60000"}'
Read the log:
  curl http://127.0.0.1:47890/logs
Stop the demo program:
  curl -X POST http://127.0.0.1:47890/stop
Stop the service:
  $root/scripts/wine-run $prefix net stop $service
Uninstall (stops the service and removes it, its files and its Programs and Features entry):
  $root/scripts/wine-run $prefix msiexec /x '$(windows_path "$package")' /qn
End everything that runs in the prefix:
  WINEPREFIX=$prefix wineserver -k
EOT
