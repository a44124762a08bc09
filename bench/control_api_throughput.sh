#!/usr/bin/env bash
# Requests per second and latency of the control API on the native build, over HTTP/1.1 and
# HTTP/2, with h2load as the client; then the helper's peak memory. Figures, not a test.
#   bash bench/control_api_throughput.sh [requests] [clients]
set -euo pipefail
cd "$(dirname "$0")/.."
requests=${1:-50000}
clients=${2:-16}

cmake --preset native >/dev/null
cmake --build --preset native -j 2 --target helper >/dev/null
helper=build/native/src/helper

if ss -ltn | grep -q '127.0.0.1:47890 '; then
  echo "port 47890 is taken: stop the running helper first" >&2
  exit 1
fi
"$helper" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' EXIT
until curl -s -o /dev/null http://127.0.0.1:47890/ping; do sleep 0.1; done

# A full log makes the logs answer as large as it gets (100 entries).
for _ in $(seq 1 3); do
  curl -s -o /dev/null -H 'Content-Type: application/json' \
    -d "{\"path\":\"$(realpath build/native/tools/managed_demo/managed_demo)\",\"arg\":\"long:200;lines:$(printf 'l|%.0s' $(seq 1 40))end\"}" \
    http://127.0.0.1:47890/start
done
sleep 1

run() {
  local label=$1; shift
  echo "== $label"
  h2load "$@" | grep -E '^(finished in|requests:|time for request:)'
}
run "HTTP/1.1 GET /ping, $clients clients" --h1 -n "$requests" -c "$clients" http://127.0.0.1:47890/ping
run "HTTP/2 GET /ping, $clients clients x 10 streams" -n "$requests" -c "$clients" -m 10 http://127.0.0.1:47890/ping
run "HTTP/1.1 GET /logs (full log), $clients clients" --h1 -n "$requests" -c "$clients" http://127.0.0.1:47890/logs
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true; rm -rf "$work"' EXIT
head -c $((1 << 20)) /dev/urandom > "$work/other.exe"
printf '{"path":"%s","arg":""}' "$work/other.exe" > "$work/body.json"
run "HTTP/1.1 POST /start refused after hashing a 1 MiB file, 4 clients" --h1 -n 2000 -c 4 \
  -d "$work/body.json" -H 'Content-Type: application/json' http://127.0.0.1:47890/start
curl -s -o /dev/null -X POST http://127.0.0.1:47890/stop
echo "== helper memory: $(grep -E 'VmHWM' /proc/$pid/status)"
