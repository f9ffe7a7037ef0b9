#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer, UndefinedBehaviorSanitizer)
# in the AddressSanitizer tree of scripts/test-sanitizers.sh (./build-asan, or
# $SOLVANE_FUZZ_BUILD_DIR) and runs each target that tree's fuzz_targets.txt names twice: over its
# committed corpus (every input there must pass: they are the regression cases of earlier
# findings; a target without one starts empty), then on fresh inputs from that corpus. A crash,
# leak, timeout or out-of-memory fails the script and prints the reproducer, which is kept in the
# build folder's fuzz-artifacts.
#   SOLVANE_FUZZ_TARGETS   names without "fuzz_", separated by blanks: these targets only;
#   SOLVANE_FUZZ_JOBS      targets run at once (default: the processor count);
#   SOLVANE_FUZZ_SECONDS   fresh-input seconds per target; by default the fresh runs share
#                          SOLVANE_FUZZ_BUDGET seconds of wall time (default 120) over the
#                          processors, at least 10 and at most 20 seconds each.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SOLVANE_FUZZ_BUILD_DIR:-${SOLVANE_ASAN_BUILD_DIR:-$root/build-asan}}
jobs=${SOLVANE_FUZZ_JOBS:-$(nproc)}
# shellcheck source=scripts/phases.sh
source "$root/scripts/phases.sh"

if ! CC=clang CXX=clang++ SOLVANE_BUILD_DIR=$build SOLVANE_BUILD_TARGET=fuzz_all run_phase "fuzz build" \
  bash "$root/scripts/build.sh" -DSOLVANE_FUZZ=ON; then
  echo "fuzz: the fuzz targets did not build"
  exit 1
fi
if [ ! -s "$build/fuzz_targets.txt" ]; then
  echo "fuzz: $build/fuzz_targets.txt names no target"
  exit 1
fi
targets=${SOLVANE_FUZZ_TARGETS:-$(cat "$build/fuzz_targets.txt")}
count=$(printf '%s\n' $targets | grep -c .)
budget=${SOLVANE_FUZZ_BUDGET:-120}
share=$((budget * jobs / count))
[ $share -ge 10 ] || share=10
[ $share -le 20 ] || share=20
seconds=${SOLVANE_FUZZ_SECONDS:-$share}
echo "fuzz: $count targets, $jobs at a time, ${seconds}s of fresh inputs each"

artifacts="$build/fuzz-artifacts"
logs="$build/fuzz-logs"
rm -rf "$artifacts" "$logs"
mkdir -p "$artifacts" "$logs"

# One target: the regression run, then the fresh run. Writes its log and answers 0 or 1.
run_target() {
  local name=$1
  local binary="$build/fuzz/fuzz_$name" corpus="$root/fuzz/corpus/$name" dict="$root/fuzz/dict/$name.dict"
  local log="$logs/$name.log" fresh
  fresh=$(mktemp -d)
  [ -d "$corpus" ] || corpus=$fresh
  local options=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -artifact_prefix="$artifacts/$name-" -print_final_stats=1)
  [ -f "$dict" ] && options+=(-dict="$dict")
  {
    echo "== $name: the committed corpus"
    "$binary" "${options[@]}" -runs=0 "$corpus" &&
      echo "== $name: fresh inputs for ${seconds}s" &&
      "$binary" "${options[@]}" -max_total_time="$seconds" "$fresh" "$corpus"
  } >"$log" 2>&1
  local result=$?
  rm -rf "$fresh"
  return $result
}
export -f run_target
export build root seconds artifacts logs
export UBSAN_OPTIONS=print_stacktrace=1

fuzz_all_targets() {
  # shellcheck disable=SC2086
  printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_target {} && echo "fuzz {}: ok" || echo "fuzz {}: FAILED"' \
    | tee "$logs/summary.txt"
  ! grep -q FAILED "$logs/summary.txt"
}
run_phase "fuzz runs" fuzz_all_targets

failed=()
passed=0
while read -r _ name status; do
  name=${name%:}
  if [ "$status" = ok ]; then
    passed=$((passed + 1))
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$logs/$name.log" | tail -2 | sed "s/^/  $name /"
  else
    failed+=("$name")
  fi
done <"$logs/summary.txt"
for name in "${failed[@]}"; do
  echo "---- $name (log: $logs/$name.log)"
  grep -v -E '^#[0-9]+\s+(NEW|REDUCE|pulse|RELOAD)' "$logs/$name.log" | tail -60
  for file in "$artifacts/$name"-*; do
    [ -e "$file" ] || continue
    echo "reproducer $file ($(stat -c %s "$file") bytes), base64:"
    head -c 4096 "$file" | base64
  done
done
echo "fuzz: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
