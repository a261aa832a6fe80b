#!/usr/bin/env bash
# Runs a Windows program under Wine in a throw-away prefix, so no state leaks
# from one test run into the next or into the user's own ~/.wine.
set -euo pipefail
prefix=$(mktemp -d "${TMPDIR:-/tmp}/scrivlet-wine.XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix"
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine)
status=0
"$wine" "$@" || status=$?
exit $status
