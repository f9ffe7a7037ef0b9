# Sourced by the test scripts: run_phase NAME COMMAND... runs one phase of the test command,
# prints its banner, and notes its wall time, the processor time of its processes and its
# outcome in $SOLVANE_PHASE_LOG (when set), which scripts/test.sh prints at its end. The
# processor time is what the phase costs whatever else runs on the machine: on a machine of its
# own with N processors the phase takes at least that time divided by N. Answers the command's
# status; never stops the caller.
# shellcheck shell=bash

# Sets CHILDREN_CPU to the processor seconds of this shell's ended children so far (user and
# system). It must run in this shell, not in $(...): a subshell's `times` tells its own children.
children_cpu_seconds() {
  local line user system file
  file=$(mktemp)
  times >"$file"
  line=$(tail -n 1 "$file")
  rm -f "$file"
  user=${line%% *}
  system=${line##* }
  CHILDREN_CPU=$(awk -v u="$user" -v s="$system" 'function secs(t,  m) { m = t; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", t); sub(/s$/, "", t); return m * 60 + t }
    BEGIN { printf "%d\n", secs(u) + secs(s) }')
}

run_phase() {
  local name=$1 started=$SECONDS result=0 cpu_before cpu
  shift
  children_cpu_seconds
  cpu_before=$CHILDREN_CPU
  echo "== $name"
  "$@" || result=$?
  local took=$((SECONDS - started))
  children_cpu_seconds
  cpu=$((CHILDREN_CPU - cpu_before))
  local outcome=ok
  [ $result -eq 0 ] || outcome="FAILED ($result)"
  printf -v line '%-24s %3d:%02d wall %4d:%02d cpu  %s' "$name" $((took / 60)) $((took % 60)) \
    $((cpu / 60)) $((cpu % 60)) "$outcome"
  echo "== $line"
  if [ -n "${SOLVANE_PHASE_LOG:-}" ]; then
    echo "$line" >>"$SOLVANE_PHASE_LOG"
  fi
  return $result
}
