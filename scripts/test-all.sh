#!/usr/bin/env bash
# Installs what is missing, then builds and tests every configuration:
# native Linux, Linux under the address and undefined-behaviour sanitizers,
# and the Windows cross build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in linux linux-asan windows; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset" --fresh
done
