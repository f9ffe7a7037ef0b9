#!/usr/bin/env bash
# The test command: installs what is missing, fetches the face-training sources the tests read
# (scripts/fetch-test-data.sh), builds everything and runs every test (CTest) and every benchmark
# once, briefly (scripts/bench-smoke.sh); then the tests again under the sanitizers
# (scripts/test-sanitizers.sh) and the fuzz targets (scripts/fuzz.sh).
# Every phase runs, whatever an earlier one gave; the command ends with each phase's time and
# fails when any phase failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SOLVANE_BUILD_DIR:-$root/build}
# shellcheck source=scripts/phases.sh
source "$root/scripts/phases.sh"
export SOLVANE_PHASE_LOG
SOLVANE_PHASE_LOG=$(mktemp)
trap 'rm -f "$SOLVANE_PHASE_LOG"' EXIT
export SOLVANE_TEST_DATA=${SOLVANE_TEST_DATA:-$HOME/.cache/solvane-facedata}
started=$SECONDS
status=0

run_phase "install" bash "$root/scripts/install-deps.sh" || status=1
run_phase "fetch test data" bash "$root/scripts/fetch-test-data.sh" || status=1
run_phase "build" bash "$root/scripts/build.sh" || status=1
# Each test's own timeout holds (CTest's --timeout would override them all). Two tests a
# processor: many of them spend their time waiting on a child process, a server or a timer.
run_phase "tests" bash -c 'cd "$1" && ctest --output-on-failure --parallel "$(($(nproc) * 2))"' _ "$build" || status=1
# Every benchmark once, briefly: that each still runs to its end (scripts/bench-smoke.sh).
SOLVANE_BUILD_DIR=$build run_phase "benchmarks (smoke)" bash "$root/scripts/bench-smoke.sh" || status=1
bash "$root/scripts/test-sanitizers.sh" || status=1
# Every reader of outside bytes under libFuzzer: the committed corpus, then a short fresh run.
bash "$root/scripts/fuzz.sh" || status=1

took=$((SECONDS - started))
echo
echo "== Time per phase"
cat "$SOLVANE_PHASE_LOG"
printf '%-24s %3d:%02d  %s\n' "total" $((took / 60)) $((took % 60)) "$([ $status -eq 0 ] && echo ok || echo FAILED)"
exit $status
