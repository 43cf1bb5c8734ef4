#!/bin/sh
# Runs COMMAND with its standard output and error into LOG, and interrupts it (SIGINT) GRACE
# seconds after a line of LOG first matches PATTERN; then prints LOG and exits with COMMAND's
# status. Waiting for the line instead of a fixed time puts the interrupt after the awaited
# moment however slowly the guest runs. Without the line, LIMIT seconds end the wait.
#   interrupt_when_logged.sh LOG PATTERN GRACE LIMIT COMMAND [ARGS...]
log=$1 pattern=$2 grace=$3 limit=$4
shift 4

"$@" >"$log" 2>&1 &
run=$!
tries=0
until grep -q -- "$pattern" "$log" 2>/dev/null; do
  kill -0 "$run" 2>/dev/null || break
  tries=$((tries + 1))
  if [ "$tries" -gt $((limit * 10)) ]; then
    echo "interrupt_when_logged: no line with \"$pattern\" within $limit s" >&2
    break
  fi
  sleep 0.1
done
sleep "$grace"
kill -INT "$run" 2>/dev/null
wait "$run"
status=$?
cat "$log"
exit "$status"
