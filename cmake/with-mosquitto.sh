#!/usr/bin/env bash
# Runs a command beside a mosquitto broker of its own on 127.0.0.1, for the
# Windows build's tests under Wine, which cannot start the Linux broker
# themselves. The command finds the broker's port in SCRIVLET_TEST_MQTT_PORT
# and a port where nothing listens in SCRIVLET_TEST_MQTT_UNUSED_PORT.
set -euo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/scrivlet-mqtt.XXXXXX")
broker=""
cleanup() {
  [ -n "$broker" ] && kill "$broker" 2>/dev/null && wait "$broker" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
unused=$(free_port)
{
  echo "persistence false"
  echo "allow_anonymous true"
  echo "max_queued_messages 0"
  [ "$(id -u)" -eq 0 ] && echo "user root"
  echo "listener $port 127.0.0.1"
} >"$dir/mosquitto.conf"
"$mosquitto" -c "$dir/mosquitto.conf" 2>"$dir/broker.log" &
broker=$!
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$broker" 2>/dev/null || { cat "$dir/broker.log" >&2; exit 1; }
  sleep 0.05
done

export SCRIVLET_TEST_MQTT_PORT=$port SCRIVLET_TEST_MQTT_UNUSED_PORT=$unused
status=0
"$@" || status=$?
exit $status
