#!/usr/bin/env bash
# Fetches the face-training sources the tests read (tools/facedata/fetch.sh) into
# $SOLVANE_TEST_DATA (default ~/.cache/solvane-facedata), the one folder every build tree's tests
# are pointed at: the test command runs it before any test, and no test downloads anything.
# The tests read the face library's examples and the negative photographs, so the whole set is
# taken (about 900 MB); SOLVANE_TEST_DATA_PACKAGES names a smaller one ("libdlib19.1" for the
# annotated faces alone), and the tests that need the rest then skip.
# Tries three times, a while apart; fails with the fetcher's own output when every try failed.
# What is already there is kept, so a second run costs nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${SOLVANE_TEST_DATA:-$HOME/.cache/solvane-facedata}
packages=${SOLVANE_TEST_DATA_PACKAGES:-all}
[ "$packages" != all ] || packages=""
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for try in 1 2 3; do
  # shellcheck disable=SC2086
  if bash "$root/tools/facedata/fetch.sh" "$dir" $packages >"$log" 2>&1; then
    cat "$log"
    exit 0
  fi
  echo "fetch-test-data: try $try of 3 failed" >&2
  [ $try -eq 3 ] || sleep $((try * 10))
done
echo "fetch-test-data: could not fetch the face-training sources into $dir:" >&2
cat "$log" >&2
exit 1
