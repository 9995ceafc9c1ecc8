# shellcheck shell=bash disable=SC2154
# Process bookkeeping for the benchmark scripts, sourced by them. The caller
# defines say() and sets `work` (a scratch folder, removed on success, kept
# with its logs on failure) and STOP_GRACE (seconds a process gets between
# SIGTERM, or the signal given, and SIGKILL). Every process started through
# run_waited, or added to `started`, is stopped when the script ends, also on
# failure or ^C.
started=()  # every process id this script started

# Stops one process: the signal (default TERM), up to STOP_GRACE seconds'
# grace, then SIGKILL; reaps it.
stop_pid() {
  local pid=$1 sig=${2:-TERM}
  if kill -0 "$pid" 2>/dev/null; then
    kill "-$sig" "$pid" 2>/dev/null || true
    for _ in $(seq $((STOP_GRACE * 10))); do
      kill -0 "$pid" 2>/dev/null || break
      # A zombie child counts as stopped; wait below reaps it.
      [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] && break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ]; then
      say "process $pid did not stop within $STOP_GRACE s of SIG$sig: killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  wait "$pid" 2>/dev/null || true
  forget "$pid"
}

# Drops a reaped process from the list, so that cleanup never signals a
# number that the system gave anew.
forget() {
  local kept=() p
  for p in "${started[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  started=("${kept[@]}")
}

# Runs a command to its end, in the background so that a signal to this
# script is handled at once and cleanup stops the command too.
run_waited() {
  "$@" &
  local pid=$! status=0
  started+=("$pid")
  wait "$pid" || status=$?
  forget "$pid"
  return "$status"
}

cleanup() {
  local status=$?
  trap - EXIT
  trap '' INT TERM  # let the stopping finish
  local pid
  for pid in "${started[@]}"; do stop_pid "$pid"; done
  trap - INT TERM
  if [ "$status" -eq 0 ]; then
    rm -rf "$work"
  else
    say "logs kept in $work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
