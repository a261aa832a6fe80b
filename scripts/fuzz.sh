#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a fixed time, one after the
# other on one core, starting from the seed corpus in fuzz/corpus/<target>/
# (with the dictionary fuzz/corpus/<target>.dict where there is one).
#   scripts/fuzz.sh [seconds per target, default 20] [target ...]
# Targets: settings receive_path timestamp_header (default: all three).
# The corpus each run grows goes to a scratch directory (FUZZ_WORK, default a
# fresh one under /tmp), never into the repository; a finding is written
# there as crash-*/leak-*/timeout-* and makes the script fail, naming it.
# Reproduce one with: build/fuzz/fuzz/fuzz_<target> <file>
# FUZZ_FLAGS adds libFuzzer options, e.g. FUZZ_FLAGS="-max_len=4096 -len_control=0".
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings receive_path timestamp_header)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=${FUZZ_WORK:-$(mktemp -d /tmp/scrivlet-fuzz-XXXXXX)}
status=0
for target in "${targets[@]}"; do
  program=build/fuzz/fuzz/fuzz_$target
  seeds=fuzz/corpus/$target
  [ -x "$program" ] && [ -d "$seeds" ] || { echo "fuzz.sh: no target $target" >&2; exit 2; }
  corpus=$work/$target/corpus
  findings=$work/$target/findings
  mkdir -p "$corpus" "$findings"
  flags=()
  [ -f "fuzz/corpus/$target.dict" ] && flags+=(-dict="fuzz/corpus/$target.dict")
  echo "=== $target: ${seconds} s ==="
  # New inputs go to the first directory; the seeds are only read.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$program" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/" "${flags[@]}" ${FUZZ_FLAGS:-} "$corpus" "$seeds" >"$work/$target/log.txt" 2>&1; then
    grep -E "^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units" "$work/$target/log.txt" || true
  else
    status=1
    tail -n 40 "$work/$target/log.txt"
    echo "fuzz.sh: $target found a problem: $(ls "$findings")" >&2
  fi
done
echo "fuzz.sh: logs and grown corpora in $work"
exit "$status"
