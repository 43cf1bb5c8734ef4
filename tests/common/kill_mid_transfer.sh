#!/bin/sh
# Kills a run of vlx730-update outright (SIGKILL) in the middle of its transfer, once the
# unit has accepted block 5, and prints "killed <the run's exit status>". Waiting for the
# block instead of a fixed time keeps the kill inside the transfer however slowly the
# program starts (an emulated guest on a busy machine can take seconds).
#   kill_mid_transfer.sh PROGRESS_FILE VLX730-UPDATE [ARGS...]
progress=$1
shift
"$@" --progress json </dev/null 2>"$progress" &
run=$!
tries=0
until grep -qF '"index":5,' "$progress" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ]; then
    echo "kill_mid_transfer: no block 5 within 60 s" >&2
    break
  fi
  sleep 0.1
done
kill -9 "$run"
wait "$run"
echo "killed $?"
