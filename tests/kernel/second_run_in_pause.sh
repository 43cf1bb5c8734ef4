#!/bin/sh
# Starts a second vlx730-update on the same unit while the first one is in its pause after
# the transfer, with the port closed: the moment at which, without a run lock, the second run
# would find the unit free.   second_run_in_pause.sh UPDATE PACKAGE OUTDIR
update=$1 pkg=$2 out=$3

"$update" --package "$pkg" --json </dev/null >"$out/first.txt" 2>"$out/first.err" &
first=$!
# The transfer holds the port open for seconds; the first time it has been closed again after
# at least a second open, the run is in its pause.
open_since=""
while kill -0 "$first" 2>/dev/null; do
  now=$(date +%s%N)
  if ls -l "/proc/$first/fd" 2>/dev/null | grep -q ttyACM; then
    [ -n "$open_since" ] || open_since=$now
  elif [ -n "$open_since" ] && [ $(( (now - open_since) / 1000000 )) -ge 1000 ]; then
    break
  else
    open_since=""
  fi
  sleep 0.05
done
echo "second run starts $(( ($(date +%s%N) - open_since) / 1000000 )) ms after the transfer began"
"$update" --package "$pkg" --json </dev/null >"$out/second.txt" 2>"$out/second.err"
echo "second $?" >"$out/status.txt"
wait "$first"
echo "first $?" >>"$out/status.txt"
cat "$out/status.txt"
