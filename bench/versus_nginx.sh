#!/usr/bin/env bash
# The native helper side by side with nginx, in one run on this machine: GET /ping over
# HTTP/1.1 keep-alive (wrk), pipelined HTTP/1.1 (wrk), and cleartext HTTP/2 (h2load), with
# nginx answering the same 64-byte text/plain body on other loopback ports; requests per
# second and each server's CPU time per request (user and system time of its processes over
# the run, divided by the requests answered) and sleeps per request; then the helper's own
# figures: resident memory idle, with 1,000 connections open and after they close; ping
# latency while four starts hash 512 MiB files; the hash rate against `openssl dgst
# -sha256`; and the capture rate of standard error. Beside nginx also, before the load runs,
# the resident bytes per idle keep-alive connection (HTTP/1.1, h2c, and h2c-indexing, whose
# client indexes its request headers; 1,000 connections, after 1 and after 100 requests each,
# every thread warmed first); then floods of 16,000 h2c connections against the helper, by
# both h2c clients: its peak size, fresh pings meanwhile, its size after.
# Over HTTP/1.1 keep-alive a floor server (floor_server.cpp: one recv and one send per
# request, nothing else) runs beside them: what the kernel and the client leave for any
# server on this machine. Figures and ratios, not a test.
# Every server has WORKERS of them: the helper's connection threads, nginx's worker
# processes and the floor server's threads; by default the processors of the script's
# affinity mask (`taskset -c 0,1 bash bench/versus_nginx.sh`: two on two processors).
#   bash bench/versus_nginx.sh [seconds per load run, default 10]   (about 6 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
workers=${WORKERS:-$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')}
if ! [[ $workers =~ ^[1-9][0-9]*$ ]] || [ "$workers" -gt 256 ]; then
  echo "WORKERS is the helper's --connection-threads: 1 to 256" >&2
  exit 2
fi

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

"$helper" --connection-threads "$workers" &
helper_pid=$!
until curl -s -o /dev/null http://127.0.0.1:47890/ping; do sleep 0.05; done
digest=$(curl -s http://127.0.0.1:47890/ping)
sleep 1
idle_kib=$(awk '/^VmRSS:/ {print $2}' /proc/$helper_pid/status)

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
until [ "$(pgrep -c -P "$nginx_pid")" -ge "$workers" ]; do sleep 0.05; done
# Its master too, whose share is nothing under load.
nginx_pids="$nginx_pid,$(pgrep -P "$nginx_pid" | paste -sd,)"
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

# Requests per second, the 99th percentile of latency in ms (wrk prints us, ms or s) and the
# requests answered; h2load gives no percentile ("-").
wrk_figures() {
  wrk "$@" | awk '
    / requests in / { requests = $1 }
    /Requests\/sec:/ { rps = $2 }
    / 99%/ { p99 = $2 }
    END { unit = p99 ~ /us$/ ? 0.001 : (p99 ~ /ms$/ ? 1 : 1000); sub(/[a-z]+$/, "", p99)
          printf "%.0f %.3f %d\n", rps, p99 * unit, requests }'
}
h2load_figures() {
  h2load "$@" | awk '/^finished in/ { gsub(",", ""); rps = $4 } /^requests:/ { requests = $8 }
                     END { print rps, "-", requests }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# User and system time so far, in clock ticks, of the processes PIDS (comma-separated), each
# with all its threads (fields 14 and 15 of /proc/PID/stat, counted after the name, which is
# in parentheses and may hold spaces), and how often their threads have gone to sleep
# (voluntary context switches: a server's, mostly waits for the next request).
cpu_counts() {
  local pid pids=${1//,/ }
  echo "$(for pid in $pids; do sed 's/.*) //' "/proc/$pid/stat"; done | awk '{ u += $12; s += $13 } END { print u, s }')" \
    "$(for pid in $pids; do cat /proc/"$pid"/task/*/status; done | awk '/^voluntary_ctxt_switches:/ { n += $2 } END { print n }')"
}
ticks_per_second=$(getconf CLK_TCK)
# measured PIDS FIGURES OPTION...: one load run's figures (req/s, p99), the CPU time that the
# processes PIDS spent over it per request answered, in µs (total, user, system), and their
# sleeps per request. The servers' processes, unlike the clients', do nothing else meanwhile.
measured() {
  local pids=$1 before figures after
  shift
  before=$(cpu_counts "$pids")
  figures=$("$@")
  after=$(cpu_counts "$pids")
  awk -v b="$before" -v f="$figures" -v a="$after" -v hz="$ticks_per_second" 'BEGIN {
    split(b, was, " "); split(f, run, " "); split(a, now, " ")
    per_request = 1e6 / hz / run[3]
    user = (now[1] - was[1]) * per_request; kernel = (now[2] - was[2]) * per_request
    printf "%s %s %.2f %.2f %.2f %.2f\n", run[1], run[2], user + kernel, user, kernel, (now[3] - was[3]) / run[3] }'
}

# Each load runs `rounds` times, the servers in turn, and the medians are printed: on a
# shared machine one run moves by several percent, for any server.
rounds=3
median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }
# A server's runs, one a line, as one: the median req/s, the median p99, the median CPU per
# request with the user and system time of the run it comes from, and the median sleeps.
medians() {
  local runs
  runs=$(cat)
  echo "$(cut -d' ' -f1 <<<"$runs" | median) $(cut -d' ' -f2 <<<"$runs" | median)" \
    "$(cut -d' ' -f3-5 <<<"$runs" | median) $(cut -d' ' -f6 <<<"$runs" | median)"
}
# One server's medians as printed.
shown() {
  local rps p99 cpu user system
  read -r rps p99 cpu user system _ <<<"$1"
  printf '%s req/s' "$rps"
  if [ "$p99" != - ]; then
    printf ' p99 %s ms' "$p99"
  fi
  printf ', %s µs per request (user %s, system %s)' "$cpu" "$user" "$system"
}
sleeps() { cut -d' ' -f6 <<<"$1"; }
declare -A pids_of=([helper]=$helper_pid [nginx]=$nginx_pids [floor]=$floor_pid)
# compare LABEL FIGURES SERVERS OPTION...: loads each of SERVERS (NAME=PORT, space-separated:
# the helper, nginx, and the floor server if named) in turn with FIGURES (wrk_figures,
# h2load_figures) and OPTION..., `rounds` times; prints the medians with the ratios to nginx's.
compare() {
  local label=$1 figures=$2 servers=$3 server
  shift 3
  local -A runs=()
  for _ in $(seq "$rounds"); do
    for server in $servers; do
      local name=${server%=*} port=${server#*=}
      runs[$name]+="${runs[$name]:+$'\n'}$(measured "${pids_of[$name]}" "$figures" "$@" "http://127.0.0.1:$port/ping")"
    done
  done
  local h n
  h=$(medians <<<"${runs[helper]}")
  n=$(medians <<<"${runs[nginx]}")
  printf '%s: helper %s | nginx %s | ratio %s, CPU per request %s\n' "$label" "$(shown "$h")" "$(shown "$n")" \
    "$(ratio "${h%% *}" "${n%% *}")" "$(ratio "$(cut -d' ' -f3 <<<"$h")" "$(cut -d' ' -f3 <<<"$n")")"
  local f= floor_sleeps=
  if [ -n "${runs[floor]:-}" ]; then
    f=$(medians <<<"${runs[floor]}")
    printf '  floor server (recv and send only): %s | ratio to nginx %s, CPU per request %s\n' "$(shown "$f")" \
      "$(ratio "${f%% *}" "${n%% *}")" "$(ratio "$(cut -d' ' -f3 <<<"$f")" "$(cut -d' ' -f3 <<<"$n")")"
    floor_sleeps=" | floor server $(sleeps "$f")"
  fi
  printf '  sleeps per request (voluntary context switches): helper %s | nginx %s%s\n' "$(sleeps "$h")" \
    "$(sleeps "$n")" "$floor_sleeps"
}

# Before the load runs, which would leave each thread's allocator holding memory that new
# connections partly reuse, as much as the run happened to use that thread: every thread is
# warmed by as many connections first, and each server has served only those.
echo "== resident bytes per idle keep-alive connection: (RSS with 1000 open - RSS before) / 1000, every thread warmed first, over nginx's workers"
nginx_workers=${nginx_pids#*,}
for protocol in http1 h2c h2c-indexing; do
  nginx_port=$([ "$protocol" = http1 ] && echo 47891 || echo 47892)
  for requests in 1 100; do
    h=$(python3 bench/helper_figures.py per-connection "$helper_pid" 47890 "$protocol" "$requests")
    n=$(python3 bench/helper_figures.py per-connection "$nginx_workers" "$nginx_port" "$protocol" "$requests")
    printf '%s after %s request(s): helper %s B | nginx %s B\n' "$protocol" "$requests" "$h" "$n"
  done
done

echo "== GET /ping, same 64-byte answer; helper on :47890 with $workers connection threads, nginx $(nginx -v 2>&1 | cut -d/ -f2) on :47891/:47892 with $workers worker processes, the floor server with $workers threads; medians of $rounds runs of ${seconds} s each"
compare "HTTP/1.1 keep-alive (wrk -t2 -c64)" wrk_figures "helper=47890 nginx=47891 floor=47893" \
  -t2 -c64 -d"${seconds}s" --latency
compare "HTTP/1.1 pipelined by 16 (wrk -t2 -c64)" wrk_figures "helper=47890 nginx=47891" \
  -t2 -c64 -d"${seconds}s" --latency -s "$work/pipeline.lua"
compare "HTTP/2 cleartext (h2load -c8 -m32)" h2load_figures "helper=47890 nginx=47892" -c8 -m32 -D "$seconds"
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
