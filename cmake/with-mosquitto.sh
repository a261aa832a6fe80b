#!/usr/bin/env bash
# Runs a command beside a mosquitto broker of its own on 127.0.0.1, for the
# Windows build's tests under Wine, which cannot start the Linux broker
# themselves. The command finds the broker's port in SCRIVLET_TEST_MQTT_PORT
# and a port where nothing listens in SCRIVLET_TEST_MQTT_UNUSED_PORT.
#
# The broker also listens with TLS (SCRIVLET_TEST_MQTT_TLS_PORT), and with
# TLS for clients with a certificate only (SCRIVLET_TEST_MQTT_CERTIFICATE_PORT),
# its certificate signed by a CA made here with the openssl command. That
# CA's ca.pem, with client.pem and client.key of a client it signed, is in
# the folder SCRIVLET_TEST_TLS_DIR names as Windows does (drive Z: is the
# Linux root under Wine); the same of another CA in SCRIVLET_TEST_OTHER_TLS_DIR.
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
# Elliptic-curve keys: made in milliseconds, where RSA takes a while.
make_tls_files() {
  local to=$1 ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  mkdir -p "$to"
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$to/server.ext"
  {
    openssl req -x509 "${ec[@]}" -keyout "$to/ca.key" -out "$to/ca.pem" -days 2 \
      -subj "/CN=Scrivlet test CA"
    openssl req "${ec[@]}" -keyout "$to/server.key" -out "$to/server.csr" -subj "/CN=127.0.0.1"
    openssl x509 -req -in "$to/server.csr" -CA "$to/ca.pem" -CAkey "$to/ca.key" \
      -CAcreateserial -out "$to/server.pem" -days 2 -extfile "$to/server.ext"
    openssl req "${ec[@]}" -keyout "$to/client.key" -out "$to/client.csr" \
      -subj "/CN=scrivlet-test-client"
    openssl x509 -req -in "$to/client.csr" -CA "$to/ca.pem" -CAkey "$to/ca.key" \
      -CAcreateserial -out "$to/client.pem" -days 2
  } >"$to/openssl.log" 2>&1 || { cat "$to/openssl.log" >&2; exit 1; }
  chmod 600 "$to/client.key"
}
make_tls_files "$dir/ours"
make_tls_files "$dir/other"
windows_dir() { local path=${1//\//\\}; echo "Z:$path\\"; }

port=$(free_port)
unused=$(free_port)
tls_port=$(free_port)
certificate_port=$(free_port)
tls_files="cafile $dir/ours/ca.pem
certfile $dir/ours/server.pem
keyfile $dir/ours/server.key"
{
  echo "per_listener_settings false"
  echo "persistence false"
  echo "allow_anonymous true"
  echo "max_queued_messages 0"
  [ "$(id -u)" -eq 0 ] && echo "user root"
  echo "listener $port 127.0.0.1"
  echo "listener $tls_port 127.0.0.1"
  echo "$tls_files"
  echo "listener $certificate_port 127.0.0.1"
  echo "$tls_files"
  echo "require_certificate true"
} >"$dir/mosquitto.conf"
"$mosquitto" -c "$dir/mosquitto.conf" 2>"$dir/broker.log" &
broker=$!
for listening in $port $tls_port $certificate_port; do
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$listening") 2>/dev/null && break
    kill -0 "$broker" 2>/dev/null || { cat "$dir/broker.log" >&2; exit 1; }
    sleep 0.05
  done
done

export SCRIVLET_TEST_MQTT_PORT=$port SCRIVLET_TEST_MQTT_UNUSED_PORT=$unused
export SCRIVLET_TEST_MQTT_TLS_PORT=$tls_port SCRIVLET_TEST_MQTT_CERTIFICATE_PORT=$certificate_port
SCRIVLET_TEST_TLS_DIR=$(windows_dir "$dir/ours")
SCRIVLET_TEST_OTHER_TLS_DIR=$(windows_dir "$dir/other")
export SCRIVLET_TEST_TLS_DIR SCRIVLET_TEST_OTHER_TLS_DIR
status=0
"$@" || status=$?
exit $status
