#!/usr/bin/env bash
# CPU share of a waiting station: vlx730-update --station with no unit attached, on the
# virtual test bed, for SECONDS (default 60). Reads the process's user and system time from
# /proc before and after and prints the share of one core. Exits non-zero when the station
# did not start or did not end with its summary on an interrupt, never because of the figure.
#   usage: measure-station-idle.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$1
seconds=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/make-demo-package.sh" "$work/pkg" >/dev/null

umockdev-wrapper "$build/sim/vlx730-sim" --no-unit -- \
    "$build/ui/terminal/vlx730-update" --package "$work/pkg" --station --no-history \
    >"$work/out.txt" 2>"$work/err.txt" &
sim=$!
update=""
for _ in $(seq 100); do
    update=$(pgrep -P "$sim" -f vlx730-update || true)
    [ -n "$update" ] && grep -q "waiting for a unit" "$work/err.txt" && break
    sleep 0.1
done
[ -n "$update" ] || { echo "the station did not start"; cat "$work/err.txt"; kill "$sim"; exit 1; }

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks "$update")
start=$(date +%s.%N)
sleep "$seconds"
after=$(ticks "$update")
end=$(date +%s.%N)
kill -INT "$sim"
wait "$sim" || true

awk -v t="$((after - before))" -v hz="$hz" -v s="$start" -v e="$end" \
    'BEGIN { printf "waiting station: %d CPU ticks (%.2f s) in %.1f s = %.4f %% of one core (goal < 0.1 %%)\n",
             t, t / hz, e - s, 100 * t / hz / (e - s) }'
if grep -q "Station summary" "$work/out.txt"; then
    echo "interrupt while waiting: ended at once with the summary"
else
    echo "FAILED: the interrupted station did not print its summary"
    exit 1
fi
