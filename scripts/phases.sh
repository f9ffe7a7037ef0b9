# Sourced by the test scripts: run_phase NAME COMMAND... runs one phase of the test command,
# prints its banner, and notes its time and outcome in $SOLVANE_PHASE_LOG (when set), which
# scripts/test.sh prints at its end. Answers the command's status; never stops the caller.
# shellcheck shell=bash
run_phase() {
  local name=$1 started=$SECONDS result=0
  shift
  echo "== $name"
  "$@" || result=$?
  local took=$((SECONDS - started))
  local outcome=ok
  [ $result -eq 0 ] || outcome="FAILED ($result)"
  printf -v line '%-24s %3d:%02d  %s' "$name" $((took / 60)) $((took % 60)) "$outcome"
  echo "== $name: $outcome after $((took / 60)):$(printf '%02d' $((took % 60)))"
  if [ -n "${SOLVANE_PHASE_LOG:-}" ]; then
    echo "$line" >>"$SOLVANE_PHASE_LOG"
  fi
  return $result
}
