#!/usr/bin/env bash
# What the program costs while it waits for a lost device: scrivlet, headless,
# on a socat line whose far end is ended (socat removes its link with it), for
# a window of N seconds (10 unless given). Prints CPU ticks and context
# switches of every thread over the window, then brings the line back and
# shows that capture resumed. A figure, not a test.
#   bench/waiting_bench.sh [build/linux/scrivlet] [seconds]
set -euo pipefail
exe=${1:-build/linux/scrivlet}
seconds=${2:-10}
dir=$(mktemp -d "${TMPDIR:-/tmp}/scrivlet-waiting.XXXXXX")
socat_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

start_line() {
  socat pty,raw,echo=0,link="$dir/a" pty,raw,echo=0,link="$dir/b" &
  socat_pid=$!
  for _ in $(seq 100); do [ -e "$dir/a" ] && [ -e "$dir/b" ] && return; sleep 0.05; done
  echo "socat did not start" >&2
  exit 1
}
wait_for() {
  for _ in $(seq 200); do eval "$1" && return 0; sleep 0.05; done
  echo "timed out: $1" >&2
  return 1
}
# utime+stime ticks and voluntary+involuntary switches, summed over threads.
counters() {
  local ticks=0 switches=0 t
  for t in /proc/"$program_pid"/task/*; do
    read -r -a f < <(sed 's/.*) //' "$t/stat")
    ticks=$((ticks + f[11] + f[12]))
    switches=$((switches + $(awk '/ctxt_switches/ {s += $2} END {print s}' "$t/status")))
  done
  echo "$ticks $switches"
}

cp "$exe" "$dir/scrivlet"
printf '[General]\nCOMPort=1\nCOMSpeed=115200\nCOMDevice=%s\nOutputFile=latest.txt\n' "$dir/b" >"$dir/Scrivlet.ini"
start_line
"$dir/scrivlet" --headless 2>"$dir/stderr.txt" &
program_pid=$!
wait_for '[ -e "$dir/Scrivlet.log" ]'
printf 'before\r' >"$dir/a"
wait_for '[ "$(cat "$dir/latest.txt" 2>/dev/null)" = before ]'

kill "$socat_pid"
wait "$socat_pid" 2>/dev/null || true
socat_pid=""
wait_for 'grep -q disconnected "$dir/stderr.txt"'
sleep 0.5  # settle: the window measures waiting, not the loss
read -r ticks0 switches0 < <(counters)
sleep "$seconds"
read -r ticks1 switches1 < <(counters)
threads=$(ls /proc/"$program_pid"/task | wc -l)
echo "waiting for the lost device, $seconds s, $threads thread(s):"
echo "  CPU: $((ticks1 - ticks0)) ticks (1/$(getconf CLK_TCK) s), context switches (wake-ups): $((switches1 - switches0))"

start_line
wait_for 'grep -q reconnected "$dir/stderr.txt"'
printf 'after\r' >"$dir/a"
wait_for '[ "$(cat "$dir/latest.txt" 2>/dev/null)" = after ]'
echo "  back: captured again after the line returned"
sed 's/^/  stderr: /' "$dir/stderr.txt"
