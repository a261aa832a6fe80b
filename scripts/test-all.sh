#!/usr/bin/env bash
# Installs what is missing, checks the tree's style, then builds and tests
# every configuration:
# native Linux, Linux under the address and undefined-behaviour sanitizers,
# and the Windows cross build under Wine; then each fuzz target for a short
# fixed time over its seed corpus, as a regression check.
#   scripts/test-all.sh [--fresh]
# A build tree left by an earlier run is configured again, not thrown away,
# so a second run costs what changed (and, with ccache, little more); a tree
# configured from another checkout is started afresh. --fresh starts every
# tree afresh, as a fresh clone does.
set -euo pipefail
cd "$(dirname "$0")/.."
fresh=""
case "${1:-}" in
  "") ;;
  --fresh) fresh=--fresh ;;
  *) echo "usage: scripts/test-all.sh [--fresh]" >&2; exit 64 ;;
esac
bash scripts/install-deps.sh
# Paths under the checkout reach ccache relative to it, so that another clone
# of the tree (a CI run's, a second worktree) finds what this one compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd -P)}"
echo "=== style ==="
bash scripts/check-format.sh
for preset in linux linux-asan windows; do
  echo "=== $preset ==="
  flag=$fresh
  cache=build/$preset/CMakeCache.txt
  if [ -z "$flag" ] && [ -f "$cache" ] &&
      ! grep -qxF -e "CMAKE_HOME_DIRECTORY:INTERNAL=$(pwd)" \
        -e "CMAKE_HOME_DIRECTORY:INTERNAL=$(pwd -P)" "$cache"; then
    flag=--fresh
  fi
  cmake --workflow --preset "$preset" $flag
done
echo "=== fuzz ==="
bash scripts/fuzz.sh 20
