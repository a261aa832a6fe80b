#!/usr/bin/env bash
# Builds the program and the benchmarks, then runs them: the capture engine
# on its own (Google Benchmark), the file layer (latest-line replacements with
# and without their sync, the settings reader on a gigabyte-long line), then
# the whole program beside cat on a pseudo-terminal, then publishing to a
# mosquitto broker started for it. Arguments go to the pseudo-terminal bench, e.g.
#   scripts/bench.sh --stream-mib 16 --only throughput
#   scripts/bench.sh --only soak      (1 GiB through the program, not run by default)
# (see build/linux/bench/scrivlet_pty_bench --help).
#   scripts/bench.sh --only scale [--counts 1,8 --seconds 20 ...]
# runs only the many-ports bench: N copies side by side on paced lines, on
# disk and on tmpfs, beside N cats (see python3 bench/scale_bench.py --help;
# it loads the whole machine for minutes, so it is not run by default).
# Absolute figures drift with whatever else the machine is doing; compare the
# ratios to cat, which the pseudo-terminal bench measures in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset linux >/dev/null
if [[ "${1:-}" == "--only" && "${2:-}" == "scale" ]]; then
  shift 2
  cmake --build build/linux --target scrivlet
  echo
  echo "=== many ports side by side (bench/scale_bench.py) ==="
  exec python3 bench/scale_bench.py "$@"
fi
# Only what is measured: the rest of the tree need not build for this.
cmake --build build/linux --target scrivlet scrivlet_pty_bench scrivlet_capture_bench \
  scrivlet_publish_bench scrivlet_files_bench

status=0
echo
echo "=== capture engine (scrivlet_capture_bench) ==="
build/linux/bench/scrivlet_capture_bench || status=$?
echo
echo "=== file layer (scrivlet_files_bench; --dir DIR for another disk) ==="
build/linux/bench/scrivlet_files_bench || status=$?
echo
echo "=== program beside cat on a pseudo-terminal (scrivlet_pty_bench) ==="
build/linux/bench/scrivlet_pty_bench "$@" || status=$?
echo
echo "=== program waiting for a lost device (bench/waiting_bench.sh) ==="
bash bench/waiting_bench.sh build/linux/scrivlet || status=$?
echo
echo "=== publishing to an MQTT broker (scrivlet_publish_bench) ==="
build/linux/bench/scrivlet_publish_bench || status=$?
exit "$status"
