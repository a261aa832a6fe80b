#!/usr/bin/env bash
# Installs what is missing, checks the tree's style, then builds and tests
# every configuration:
# native Linux, Linux under the address and undefined-behaviour sanitizers,
# and the Windows cross build under Wine; then each fuzz target for a short
# fixed time over its seed corpus, as a regression check.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
echo "=== style ==="
bash scripts/check-format.sh
for preset in linux linux-asan windows; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset" --fresh
done
echo "=== fuzz ==="
bash scripts/fuzz.sh 20
