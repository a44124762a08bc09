#!/usr/bin/env bash
# run_target.sh <build folder of tests/fuzz> <target> <seconds>
# Runs one fuzz target for the given time on its seed corpus and on what earlier runs in the
# same build folder found, guided by <target>.dict and with the options in <target>.options
# when there are, then prints one line: executions, executions per second and coverage, and
# adds it to logs/runs.txt of the build folder.
# A crash, leak, sanitizer report or hang leaves its input in artifacts/<target>/ of the
# build folder, and the exit status is not 0.
set -euo pipefail
build=$1
target=$2
seconds=$3
source=$(cd "$(dirname "$0")" && pwd)

corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
# A log per run: two runs of one target may go on at once, one per core.
log=$build/logs/$target-$(date -u +%Y%m%dT%H%M%S)-$$.log
mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
# A run over 25 s is a hang: it stays under the connections' 30 s deadline, so that a connection
# that outlives its closed client is reported rather than ended by its timer.
options=(-max_total_time="$seconds" -timeout=25 -print_final_stats=1 -artifact_prefix="$artifacts/")
[ -f "$source/$target.dict" ] && options+=(-dict="$source/$target.dict")
[ -f "$source/$target.options" ] && options+=($(grep -v '^#' "$source/$target.options"))

# New inputs go to the build folder's corpus; the seeds in the source tree are only read.
status=0
"$build/fuzz_$target" "${options[@]}" "$corpus" "$source/corpus/$target" >"$log" 2>&1 || status=$?
# libFuzzer ends with 72 when it is interrupted (SIGINT): the run was cut short, nothing failed.
interrupted=
[ "$status" -eq 72 ] && status=0 interrupted=", interrupted"

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
# A run cut short prints no final figures; its last progress line still counts.
[ -n "$executions" ] || executions=$(sed -n 's/^#\([0-9][0-9]*\)\s.*/\1/p' "$log" | tail -n 1)
per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
echo "$target: ${executions:-?} executions, ${per_second:-?} exec/s, ${coverage:-no coverage reported} (${seconds} s$interrupted)"
# Every run of the build folder, for the totals that tests/fuzz/campaign.sh prints.
echo "$(date -u +%FT%TZ) $target ${executions:-0} executions in ${seconds} s$interrupted, exit status $status" >>"$build/logs/runs.txt"
if [ "$status" -ne 0 ]; then
  echo "$target: the fuzzer failed (exit status $status); its output:" >&2
  grep -v '^#\|^INFO\|^stat::\|NEW_FUNC' "$log" | tail -n 40 | cut -c1-300 >&2
  echo "whole log: $log; reproducer(s) in $artifacts:" >&2
  ls -1 "$artifacts" >&2
fi
exit "$status"
