#!/usr/bin/env bash
# The benchmarks' smoke pass of the test command: every benchmark executable of the Release tree
# (./build or $SOLVANE_BUILD_DIR; its bench_targets.txt names them) runs once, briefly: one
# repetition of each of its benchmarks and no minimum time (SOLVANE_BENCH_SMOKE, bench/smoke.h).
# It measures nothing; it shows that each still runs to its end. One executable at a time, each
# with its time; fails when one reports an error (Google Benchmark's "error_occurred"), ends with
# a failure or a signal, or runs past SOLVANE_BENCH_SMOKE_LIMIT seconds (default 900). The logs
# and JSON reports stay in the build folder's bench-smoke/.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SOLVANE_BUILD_DIR:-$root/build}
limit=${SOLVANE_BENCH_SMOKE_LIMIT:-900}
list="$build/bench_targets.txt"
if [ ! -s "$list" ] || ! grep -q . "$list"; then
  echo "bench smoke: $list names no benchmark (is Google Benchmark installed?)"
  exit 1
fi
out="$build/bench-smoke"
rm -rf "$out"
mkdir -p "$out"
export SOLVANE_BENCH_SMOKE=1
# As in the tests: no display, software rendering, a web engine that may run as root.
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QTWEBENGINE_DISABLE_SANDBOX=1

failed=()
count=0
while read -r executable; do
  [ -n "$executable" ] || continue
  count=$((count + 1))
  name=$(basename "$executable")
  log="$out/$name.log" json="$out/$name.json"
  started=$SECONDS
  result=0
  if [ ! -x "$executable" ]; then
    echo "missing: $executable" >"$log"
    result=127
  else
    timeout --kill-after=10 "$limit" "$executable" --benchmark_min_time=1e-9 --benchmark_out="$json" \
      --benchmark_out_format=json >"$log" 2>&1 || result=$?
  fi
  took=$((SECONDS - started))
  why=""
  if [ $result -eq 124 ] || [ $result -eq 137 ]; then
    why="still running after ${limit}s"
  elif [ $result -ne 0 ]; then
    why="ended with $result"
  elif [ ! -s "$json" ]; then
    why="wrote no report"
  elif grep -q '"error_occurred": true' "$json"; then
    why="reported: $(grep -A1 '"error_occurred": true' "$json" | sed -n 's/.*"error_message": "\(.*\)".*/\1/p' |
      sort -u | paste -sd ';' -)"
  fi
  printf 'bench %-28s %3d:%02d  %s\n' "$name" $((took / 60)) $((took % 60)) "${why:-ok}"
  if [ -n "$why" ]; then
    failed+=("$name")
    tail -20 "$log" | sed "s/^/  $name: /"
  fi
done <"$list"
echo "bench smoke: $count executables, ${#failed[@]} failed${failed[*]:+: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]
