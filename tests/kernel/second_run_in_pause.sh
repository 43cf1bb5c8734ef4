#!/bin/sh
# Starts a second vlx730-update on the same unit while the first one is in its pause after
# the transfer, with the port closed: the moment at which, without a run lock, the second run
# would find the unit free.   second_run_in_pause.sh UPDATE PACKAGE OUTDIR
# Both runs write their progress events into OUTDIR (first.err, second.err), from whose times
# the test tells that the second run came inside the pause.
update=$1 pkg=$2 out=$3

"$update" --package "$pkg" --json --no-history --progress json </dev/null >"$out/first.txt" 2>"$out/first.err" &
first=$!

# The first run reports the unit's acceptance of the last block, then closes the port and
# waits 5 s before its restart request. The event stays in the file, so it is seen however
# short the transfer was.
last_block_done() {
  line=$(grep '"event":"block"' "$out/first.err" 2>/dev/null | tail -n1)
  index=$(echo "$line" | sed -n 's/.*"index":\([0-9]*\).*/\1/p')
  count=$(echo "$line" | sed -n 's/.*"count":\([0-9]*\).*/\1/p')
  [ -n "$index" ] && [ -n "$count" ] && [ $((index + 1)) -eq "$count" ]
}
holds_port() { ls -l "/proc/$first/fd" 2>/dev/null | grep -q ttyACM; }

until last_block_done; do
  kill -0 "$first" 2>/dev/null || { echo "the first run ended before its last block"; break; }
  sleep 0.05
done
# The first run is frozen in its pause (port closed, run lock held) until the second run is
# over: a program start in the emulated guest of a busy machine can outlast the 5 s pause.
# Should it be caught between the event and the closing of the port, it goes on a moment.
kill -STOP "$first"
tries=0
while holds_port && [ "$tries" -lt 100 ]; do
  kill -CONT "$first"
  sleep 0.05
  kill -STOP "$first"
  tries=$((tries + 1))
done
holds_port && echo "the first run still holds the port after its last block"
"$update" --package "$pkg" --json --no-history --progress json </dev/null >"$out/second.txt" 2>"$out/second.err"
echo "second $?" >"$out/status.txt"
kill -CONT "$first"
wait "$first"
echo "first $?" >>"$out/status.txt"
cat "$out/status.txt"
