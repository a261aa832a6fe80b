#!/usr/bin/env bash
# Runs a Windows program under Wine in a throw-away prefix, so no state leaks
# from one test run into the next or into the user's own ~/.wine.
#
# Windows get a display of their own (Xvfb) when it is installed, so boxes
# and notification windows exist as they would on a desktop.
#
# The prefix gets two serial lines, each a socat pair of pseudo-terminals
# whose ends are mapped as COM ports: COM5 <-> COM6 and COM12 <-> COM13. A
# program reads their numbers from SCRIVLET_TEST_PORTS ("5:6 12:13").
#
# A third line, COM7 <-> COM8 (SCRIVLET_TEST_SWITCHED_PORTS="7:8"), can be
# taken away and given back by the program: while the file line7.down exists
# in the prefix, its socat is ended and both COM links are removed; once the
# file is gone, a new socat comes up and the links are put back.
set -euo pipefail
prefix=$(mktemp -d "${TMPDIR:-/tmp}/scrivlet-wine.XXXXXX")
helper_pids=()
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  for pid in "${helper_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix"
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine)

if command -v Xvfb >/dev/null; then
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
  helper_pids+=($!)
  read -r -t 10 number <&"$display_fd" && export DISPLAY=":$number"
  exec {display_fd}>&-
fi

"$wine" wineboot --init >/dev/null 2>&1 || true
export SCRIVLET_TEST_PORTS="5:6 12:13"
if command -v socat >/dev/null; then
  for pair in $SCRIVLET_TEST_PORTS; do
    a=${pair%%:*}
    b=${pair##*:}
    socat pty,raw,echo=0,link="$prefix/tty$a" pty,raw,echo=0,link="$prefix/tty$b" &
    helper_pids+=($!)
  done
  for pair in $SCRIVLET_TEST_PORTS; do
    for n in ${pair%%:*} ${pair##*:}; do
      for _ in $(seq 100); do [ -e "$prefix/tty$n" ] && break; sleep 0.05; done
      ln -sfn "$prefix/tty$n" "$prefix/dosdevices/com$n"
    done
  done
fi

# Polls its flag: this is test scaffolding, not the program under test.
switched_line() {
  local a=$1 b=$2 flag="$prefix/line$1.down" pid=""
  trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; exit 0' TERM
  while [ -d "$prefix/dosdevices" ]; do
    if [ -e "$flag" ] && [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      pid=""
      rm -f "$prefix/dosdevices/com$a" "$prefix/dosdevices/com$b"
    elif [ ! -e "$flag" ] && [ -z "$pid" ]; then
      socat pty,raw,echo=0,link="$prefix/tty$a" pty,raw,echo=0,link="$prefix/tty$b" &
      pid=$!
      for _ in $(seq 100); do [ -e "$prefix/tty$a" ] && [ -e "$prefix/tty$b" ] && break; sleep 0.05; done
      ln -sfn "$prefix/tty$a" "$prefix/dosdevices/com$a"
      ln -sfn "$prefix/tty$b" "$prefix/dosdevices/com$b"
    fi
    sleep 0.05
  done
}
if command -v socat >/dev/null; then
  switched_line 7 8 &
  helper_pids+=($!)
  export SCRIVLET_TEST_SWITCHED_PORTS="7:8"
fi

status=0
"$wine" "$@" || status=$?
exit $status
