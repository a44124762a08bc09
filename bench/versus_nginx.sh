#!/usr/bin/env bash
# The native helper side by side with nginx, in one run on this machine: GET /ping over
# HTTP/1.1 keep-alive (wrk), pipelined HTTP/1.1 (wrk), and cleartext HTTP/2 (h2load), with
# nginx answering the same 64-byte text/plain body on other loopback ports with as many
# worker processes as the helper has worker threads; then the helper's own figures: resident
# memory idle, with 1,000 connections open and after they close; ping latency while four
# starts hash 512 MiB files; the hash rate against `openssl dgst -sha256`; and the capture
# rate of standard error. Beside nginx also the resident bytes per idle keep-alive connection
# (HTTP/1.1, h2c, and h2c-indexing, whose client indexes its request headers, 1,000
# connections, after 1 and after 100 requests each); then floods of 16,000 h2c connections
# against the helper, by both h2c clients: its peak size, fresh pings meanwhile, its size
# after. Over HTTP/1.1 keep-alive a floor server (floor_server.cpp: one
# recv and one send per request, nothing else) runs beside them: what the kernel and the
# client leave for any server on this machine. Figures and ratios, not a test.
#   bash bench/versus_nginx.sh [seconds per load run, default 10]   (about 4 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}

# Benchmark peers, not runtime dependencies.
need=()
command -v nginx >/dev/null || need+=(nginx)
command -v wrk >/dev/null || need+=(wrk)
command -v h2load >/dev/null || need+=(nghttp2-client)
command -v strace >/dev/null || need+=(strace)
if [ "${#need[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake --preset native >/dev/null
cmake --build --preset native -j 2 --target helper managed_demo >/dev/null
# Both servers and the clients run above the priority of ordinary background work (a fuzzer
# or a build left running), which would otherwise take a changing share of the two cores.
renice -n -10 $$ >/dev/null
helper=build/native/src/helper
demo=$(realpath build/native/tools/managed_demo/managed_demo)

if ss -ltn | grep -qE '127.0.0.1:4789[0-3] '; then
  echo "a port of 47890-47893 is taken: stop what holds it first" >&2
  exit 1
fi
# The flood's 16,000 connections, and nginx's and the helper's own.
ulimit -n 20000
work=$(mktemp -d)
helper_pid=
nginx_pid=
floor_pid=
cleanup() {
  [ -n "$helper_pid" ] && kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [ -n "$floor_pid" ] && kill "$floor_pid" 2>/dev/null && wait "$floor_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$helper" &
helper_pid=$!
until curl -s -o /dev/null http://127.0.0.1:47890/ping; do sleep 0.05; done
digest=$(curl -s http://127.0.0.1:47890/ping)
sleep 1
idle_kib=$(awk '/^VmRSS:/ {print $2}' /proc/$helper_pid/status)
# The helper serves connections on one thread per logical processor.
workers=$(nproc)

cat > "$work/nginx.conf" <<EOF
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:47891;
    listen 127.0.0.1:47892 http2;
    location /ping { default_type "text/plain; charset=utf-8"; return 200 "$digest"; }
  }
}
EOF
nginx -c "$work/nginx.conf" -p "$work" -g 'daemon off;' &
nginx_pid=$!
until curl -s -o /dev/null http://127.0.0.1:47891/ping; do sleep 0.05; done
c++ -std=c++20 -O2 -Wall -Wextra -Werror -pthread -o "$work/floor_server" bench/floor_server.cpp
"$work/floor_server" 47893 "$workers" "$digest" &
floor_pid=$!
until curl -s -o /dev/null http://127.0.0.1:47893/ping; do sleep 0.05; done

cat > "$work/pipeline.lua" <<'EOF'
-- Sixteen pings in every write.
init = function(args)
  local batch = {}
  for i = 1, 16 do batch[i] = wrk.format(nil, "/ping") end
  requests = table.concat(batch)
end
request = function() return requests end
EOF

# Requests per second and the 99th percentile of latency in ms (wrk prints us, ms or s).
wrk_figures() {
  wrk "$@" | awk '
    /Requests\/sec:/ { rps = $2 }
    / 99%/ { p99 = $2 }
    END { unit = p99 ~ /us$/ ? 0.001 : (p99 ~ /ms$/ ? 1 : 1000); sub(/[a-z]+$/, "", p99)
          printf "%.0f %.3f\n", rps, p99 * unit }'
}
h2load_figures() {
  h2load "$@" | awk '/^finished in/ { gsub(",", ""); print $4 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Each load runs `rounds` times, the two servers in turn, and the medians are printed: on
# two shared cores one run moves by several percent, for either server.
rounds=3
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# compare_wrk LABEL FLOOR WRK-OPTION...: with FLOOR "floor" the floor server takes its turn
# in every round too.
compare_wrk() {
  local label=$1 floor=$2; shift 2
  local h_rps=() h_p99=() n_rps=() n_p99=() f_rps=() f_p99=() rps p99
  for _ in $(seq "$rounds"); do
    read -r rps p99 < <(wrk_figures "$@" http://127.0.0.1:47890/ping); h_rps+=("$rps"); h_p99+=("$p99")
    read -r rps p99 < <(wrk_figures "$@" http://127.0.0.1:47891/ping); n_rps+=("$rps"); n_p99+=("$p99")
    if [ "$floor" = floor ]; then
      read -r rps p99 < <(wrk_figures "$@" http://127.0.0.1:47893/ping); f_rps+=("$rps"); f_p99+=("$p99")
    fi
  done
  local hr hp nr np fr fp
  hr=$(printf '%s\n' "${h_rps[@]}" | median); hp=$(printf '%s\n' "${h_p99[@]}" | median)
  nr=$(printf '%s\n' "${n_rps[@]}" | median); np=$(printf '%s\n' "${n_p99[@]}" | median)
  printf '%s: helper %s req/s p99 %s ms | nginx %s req/s p99 %s ms | ratio %s\n' "$label" "$hr" "$hp" "$nr" "$np" "$(ratio "$hr" "$nr")"
  if [ "$floor" = floor ]; then
    fr=$(printf '%s\n' "${f_rps[@]}" | median); fp=$(printf '%s\n' "${f_p99[@]}" | median)
    printf '  floor server (recv and send only): %s req/s p99 %s ms | ratio to nginx %s\n' "$fr" "$fp" "$(ratio "$fr" "$nr")"
  fi
}
compare_h2load() {
  local h=() n=()
  for _ in $(seq "$rounds"); do
    h+=("$(h2load_figures "$@" http://127.0.0.1:47890/ping)")
    n+=("$(h2load_figures "$@" http://127.0.0.1:47892/ping)")
  done
  local hr nr
  hr=$(printf '%s\n' "${h[@]}" | median); nr=$(printf '%s\n' "${n[@]}" | median)
  printf 'HTTP/2 cleartext (h2load -c8 -m32): helper %s req/s | nginx %s req/s | ratio %s\n' "$hr" "$nr" "$(ratio "$hr" "$nr")"
}

echo "== GET /ping, same 64-byte answer; helper on :47890 with $workers workers, nginx $(nginx -v 2>&1 | cut -d/ -f2) on :47891/:47892 with $workers workers; medians of $rounds runs of ${seconds} s each"
compare_wrk "HTTP/1.1 keep-alive (wrk -t2 -c64)" floor -t2 -c64 -d"${seconds}s" --latency
compare_wrk "HTTP/1.1 pipelined by 16 (wrk -t2 -c64)" no-floor -t2 -c64 -d"${seconds}s" --latency -s "$work/pipeline.lua"
compare_h2load -c8 -m32 -D "$seconds"

echo "== resident bytes per idle keep-alive connection: (RSS with 1000 open - RSS before) / 1000, over nginx's workers"
nginx_workers=$(pgrep -P "$nginx_pid" | paste -sd,)
for protocol in http1 h2c h2c-indexing; do
  nginx_port=$([ "$protocol" = http1 ] && echo 47891 || echo 47892)
  for requests in 1 100; do
    h=$(python3 bench/helper_figures.py per-connection "$helper_pid" 47890 "$protocol" "$requests")
    n=$(python3 bench/helper_figures.py per-connection "$nginx_workers" "$nginx_port" "$protocol" "$requests")
    printf '%s after %s request(s): helper %s B | nginx %s B\n' "$protocol" "$requests" "$h" "$n"
  done
done
kill "$nginx_pid" "$floor_pid"; wait "$nginx_pid" "$floor_pid" 2>/dev/null || true; nginx_pid= floor_pid=

echo "== writes for 100 pipelined pings sent in one write"
python3 - <<'EOF' &
import socket, time
PING = b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n"
with socket.create_connection(("127.0.0.1", 47890)) as connection:
    connection.sendall(PING)
    length = len(connection.recv(65536))
    time.sleep(1)  # strace attaches meanwhile
    connection.sendall(PING * 100)
    received = 0
    while received < 100 * length:
        received += len(connection.recv(65536))
EOF
client=$!
timeout 4 strace -f -c -e trace=write,writev,sendmsg,sendto -p "$helper_pid" -o "$work/strace.txt" 2>/dev/null || true
wait "$client"
awk '/total/ { print "helper: " $4 " write calls for 100 answers" }' "$work/strace.txt"

echo "== memory (VmRSS of the helper)"
echo "idle after its first ping: $(awk -v k="$idle_kib" 'BEGIN { printf "%.1f MiB", k / 1024 }')"
python3 bench/helper_figures.py memory "$helper_pid" 1000
python3 bench/helper_figures.py flood "$helper_pid" 16000
python3 bench/helper_figures.py flood "$helper_pid" 16000 h2c-indexing

echo "== slow work"
head -c $((512 << 20)) /dev/urandom > "$work/other.exe"
python3 bench/helper_figures.py pings-while-hashing "$work/other.exe" 4
started=$(date +%s%N)
curl -s -o /dev/null -H 'Content-Type: application/json' -d "{\"path\":\"$work/other.exe\",\"arg\":\"\"}" \
  http://127.0.0.1:47890/start
helper_ns=$(($(date +%s%N) - started))
started=$(date +%s%N)
openssl dgst -sha256 "$work/other.exe" >/dev/null
openssl_ns=$(($(date +%s%N) - started))
awk -v h="$helper_ns" -v o="$openssl_ns" 'BEGIN {
  printf "hash of 512 MiB: refused start %.0f MiB/s | openssl dgst -sha256 %.0f MiB/s | ratio %.2f\n",
         512 / (h / 1e9), 512 / (o / 1e9), o / h }'
python3 bench/helper_figures.py capture "$demo" 2000000
bash bench/follow_events.sh
