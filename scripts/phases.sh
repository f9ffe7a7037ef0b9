# Sourced by the test scripts: run_phase NAME COMMAND... runs one phase of the test command,
# prints its banner, and notes its wall time, the processor time of its processes and its
# outcome in $SOLVANE_PHASE_LOG (when set), which scripts/test.sh prints at its end. The
# processor time is what the phase costs whatever else runs on the machine: on a machine of its
# own with N processors the phase takes at least that time divided by N. Answers the command's
# status; never stops the caller.
# shellcheck shell=bash

# Processor seconds of the shell's ended children so far (user and system).
children_cpu_seconds() {
  local line user system file
  file=$(mktemp)
  times >"$file" # in this shell: a pipe or $(...) would read a subshell's own children
  line=$(tail -n 1 "$file")
  rm -f "$file"
  user=${line%% *}
  system=${line##* }
  awk -v u="$user" -v s="$system" 'function secs(t,  m) { m = t; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", t); sub(/s$/, "", t); return m * 60 + t }
    BEGIN { printf "%d\n", secs(u) + secs(s) }'
}

run_phase() {
  local name=$1 started=$SECONDS result=0 cpu_before cpu
  shift
  cpu_before=$(children_cpu_seconds)
  echo "== $name"
  "$@" || result=$?
  local took=$((SECONDS - started))
  cpu=$(($(children_cpu_seconds) - cpu_before))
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
