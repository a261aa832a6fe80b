#!/usr/bin/env bash
# Shows Scrivlet at work on a virtual serial port: installs what is missing,
# builds, makes a port pair with socat, runs scrivlet on one end beside a demo
# Scrivlet.ini and plays a weighing scale on the other end for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh >/dev/null
cmake --preset linux >/dev/null
cmake --build build/linux --target scrivlet >/dev/null

demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp build/linux/scrivlet "$demo/scrivlet"
cat > "$demo/Scrivlet.ini" <<INI
[General]
; the demo's virtual port instead of /dev/ttyS0
COMDevice=$demo/ttyDEMO
COMSpeed=9600
LogData=1
LogFile=Scrivlet.log
; a timestamp header at most once a second
LogTimeStamps=1000
OutputFile=latest.txt
INI

socat pty,raw,echo=0,link="$demo/ttyDEMO" pty,raw,echo=0,link="$demo/ttySCALE" &
socat_pid=$!
scrivlet_pid=""
cleanup() {
  [ -n "$scrivlet_pid" ] && kill "$scrivlet_pid" 2>/dev/null || true
  kill "$socat_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -e "$demo/ttySCALE" ] && break; sleep 0.05; done

echo "== Settings ($demo/Scrivlet.ini)"
cat "$demo/Scrivlet.ini"
"$demo/scrivlet" --headless &
scrivlet_pid=$!
for _ in $(seq 100); do [ -e "$demo/Scrivlet.log" ] && break; sleep 0.05; done

echo
echo "== A scale sends four readings a second; the latest-line file follows"
exec 3>"$demo/ttySCALE"
weight=1200
for i in $(seq 1 20); do
  weight=$((weight + RANDOM % 40 - 15))
  printf 'ST,GS,+%05d.%02dkg\r\n' $((weight / 100)) $((weight % 100)) >&3
  sleep 0.25
  if (( i % 2 == 0 )); then
    printf '  latest.txt: %s\n' "$(cat "$demo/latest.txt")"
  fi
done
exec 3>&-

kill -TERM "$scrivlet_pid"
wait "$scrivlet_pid" && status=0 || status=$?
scrivlet_pid=""
echo
echo "== scrivlet ended with exit code $status; the capture log ($demo/Scrivlet.log):"
tr -d '\r' < "$demo/Scrivlet.log"
echo
