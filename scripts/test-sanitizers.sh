#!/usr/bin/env bash
# The sanitizer runs of the test command, each in a build folder of its own:
#   - AddressSanitizer with UndefinedBehaviorSanitizer (clang): the whole tree, every test
#     (./build-asan or $SOLVANE_ASAN_BUILD_DIR). The same tree carries the fuzzer's coverage and
#     builds the fuzz targets, which scripts/fuzz.sh then runs from it;
#   - ThreadSanitizer: the tests labelled "threads", the ones that start threads
#     (./build-tsan or $SOLVANE_TSAN_BUILD_DIR).
# A sanitizer tree runs each test executable as one test, in one process (the long ones as a few
# shards, cmake/Solvane.cmake). A sanitizer report
# fails the test that caused it. Every phase runs, whatever an earlier one gave; the script ends
# with each run's summary: CTest's count and every sanitizer summary line its tests printed.
# Fails when any phase failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
asan=${SOLVANE_ASAN_BUILD_DIR:-$root/build-asan}
tsan=${SOLVANE_TSAN_BUILD_DIR:-$root/build-tsan}
# shellcheck source=scripts/phases.sh
source "$root/scripts/phases.sh"
status=0
summaries=()

# run_tests <name> <build dir> <ctest arguments...>: runs CTest there and keeps its summary.
run_tests() {
  local name=$1 dir=$2
  shift 2
  local result=0
  # One test more than processors: the GUI and process tests among them wait part of the time.
  (cd "$dir" && ctest --output-on-failure --parallel "$(($(nproc) + 1))" "$@") | tee "$dir/ctest.out" || result=1
  local counted
  counted=$(grep -E '^[0-9]+% tests passed' "$dir/ctest.out" || echo "no tests ran")
  summaries+=("$name: $counted")
  # Every report ends with one "SUMMARY: <tool>: ..." line; the full log keeps passing tests too.
  local reports
  reports=$(grep -hE '^SUMMARY: [A-Za-z]+Sanitizer|runtime error:' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null |
    sort | uniq -c || true)
  if [ -n "$reports" ]; then
    summaries+=("$name: sanitizer reports:" "$reports")
    result=1
  else
    summaries+=("$name: sanitizer reports: none")
  fi
  return $result
}

CC=clang CXX=clang++ SOLVANE_BUILD_DIR=$asan run_phase "ASan+UBSan build" \
  bash "$root/scripts/build.sh" -DSOLVANE_FUZZ=ON || status=1
run_phase "ASan+UBSan tests" run_tests "AddressSanitizer+UndefinedBehaviorSanitizer" "$asan" || status=1

SOLVANE_BUILD_DIR=$tsan SOLVANE_BUILD_TARGET=threaded_tests run_phase "TSan build" \
  bash "$root/scripts/build.sh" -DSOLVANE_SANITIZE=thread || status=1
run_phase "TSan tests" run_tests "ThreadSanitizer" "$tsan" -L threads || status=1

echo
echo "== Sanitizer runs"
printf '%s\n' "${summaries[@]}"
exit $status
