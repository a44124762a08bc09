#!/usr/bin/env bash
# The native helper's log followed through GET /events: FOLLOWERS followers in one process
# (bench/events_followers.cpp), each long-polling on its own keep-alive HTTP/1.1 connection,
# while the managed demo writes LINES lines stamped with its monotonic clock, RATE a second,
# and then "stamp-done". Prints the delay from the demo's write to each follower's read (p50,
# p99, max), the lines the followers missed, the helper's resident memory (its peak, and the
# peak above its idle size) and its CPU during the run, each beside its goal. Figures, not a
# test: it fails only when something could not run.
#   bash bench/follow_events.sh [FOLLOWERS] [LINES] [RATE]   (default 100 10000 1000: about 15 s)
set -euo pipefail
# The helper's port is fixed, and the test suites use it too, as does bench/versus_nginx.sh,
# whose helper still runs when it calls this script: the run takes a network namespace of its
# own, where the port is free and the loopback carries nothing else.
if [ -z "${FOLLOW_EVENTS_NAMESPACE:-}" ]; then
  exec env FOLLOW_EVENTS_NAMESPACE=1 unshare --net -- bash "$(realpath "$0")" "$@"
fi
ip link set lo up
cd "$(dirname "$0")/.."
followers=${1:-100}
lines=${2:-10000}
rate=${3:-1000}

cmake --preset native >/dev/null
cmake --build --preset native -j 2 --target helper managed_demo >/dev/null
# The helper, the demo and the followers run above the priority of ordinary background work
# (a build or a fuzzer), which would otherwise take a changing share of the two cores.
renice -n -10 $$ >/dev/null
helper=build/native/src/helper
demo=$(realpath build/native/tools/managed_demo/managed_demo)

work=$(mktemp -d)
helper_pid=
followers_pid=
cleanup() {
  for pid in $followers_pid $helper_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

c++ -std=c++20 -O2 -Wall -Wextra -Werror -pthread -o "$work/events_followers" bench/events_followers.cpp

# wait_for WHAT PID COMMAND...: runs COMMAND until it succeeds, as long as PID lives.
wait_for() {
  local what=$1 pid=$2
  shift 2
  until "$@"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "follow_events: $what ended while the bench waited for it" >&2
      exit 1
    fi
    sleep 0.05
  done
}

# Read with bash's own read, so that sampling every 50 ms forks as little as it can beside
# the helper.
status_kib() {
  local key value rest
  while read -r key value rest; do
    if [ "$key" = "$1:" ]; then
      echo "$value"
      return
    fi
  done <"/proc/$helper_pid/status"
}
cpu_ticks() {
  local fields
  read -r -a fields <"/proc/$helper_pid/stat"
  echo $((fields[13] + fields[14]))
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

"$helper" &
helper_pid=$!
wait_for helper "$helper_pid" curl -s -o /dev/null http://127.0.0.1:47890/ping
sleep 1
idle_kib=$(status_kib VmRSS)

give_up=$((lines / (rate > 0 ? rate : 1) + 30))
"$work/events_followers" "$followers" "$lines" "$give_up" >"$work/followers.txt" &
followers_pid=$!
wait_for followers "$followers_pid" grep -q '^following' "$work/followers.txt"

ticks_before=$(cpu_ticks)
began=$(date +%s%N)
answer=$(curl -s -H 'Content-Type: application/json' \
  -d "{\"path\":\"$demo\",\"arg\":\"stamped:$lines:$rate;lines:stamp-done\"}" http://127.0.0.1:47890/start)
if [ -n "$answer" ]; then
  echo "follow_events: the demo did not start: $answer" >&2
  exit 1
fi
peak_kib=$idle_kib
while kill -0 "$followers_pid" 2>/dev/null; do
  rss_kib=$(status_kib VmRSS)
  peak_kib=$((rss_kib > peak_kib ? rss_kib : peak_kib))
  sleep 0.05
done
ticks_after=$(cpu_ticks)
ended=$(date +%s%N)
followed=0
wait "$followers_pid" || followed=$?
followers_pid=
if [ "$followed" -ne 0 ]; then
  echo "follow_events: the followers could not follow" >&2
  exit 1
fi
high_water_kib=$(status_kib VmHWM)

echo "== GET /events?after=N&wait=25 followed by $followers followers while the demo writes $lines stamped lines, $rate a second"
grep -v '^following' "$work/followers.txt"
p99=$(awk '/^delay at delivery/ { for (i = 1; i < NF; i++) if ($i == "p99") print $(i + 1) }' "$work/followers.txt")
missed=$(sed -n 's/.*lines missed in total: \([0-9]*\).*/\1/p' "$work/followers.txt")
awk -v t="$((ticks_after - ticks_before))" -v hz="$(getconf CLK_TCK)" -v ns="$((ended - began))" 'BEGIN {
  printf "helper CPU from the start request until the last follower had the last line: %.0f%% of one core over %.1f s\n",
         100 * t / hz / (ns / 1e9), ns / 1e9 }'
echo "helper resident: idle $(mib "$idle_kib"), peak $(mib "$peak_kib") (sampled every 50 ms; high-water mark $(mib "$high_water_kib"))"
echo "goals beside the figures:"
echo "  delay p99 ${p99:-none} ms | goal: p99 under 10 ms"
echo "  lines missed ${missed:-none} | goal: no line missed"
echo "  resident peak - idle $(mib $((peak_kib - idle_kib))) | goal: memory within 4 MiB of the idle helper's"
