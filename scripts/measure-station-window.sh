#!/usr/bin/env bash
# CPU share of the station window (vlx730-station, Qt's offscreen platform), its workers not
# counted, on the virtual test bed: first with no unit plugged for IDLE_SECONDS (default 30),
# then with 8 units updated at once at real time (256 KiB image), measured from the first
# second of their runs for RUN_SECONDS (default 14, inside the runs' 17 s). Reads the window
# process's own user and system time from /proc (a child's time is not in it). Then the gang
# efficiency with the window as the front end: the time from the window's start until every
# unit has a result, for 1 unit and for 8 plugged in together (efficiency = T1 / T8, as
# vlx_bench_gang figures it). Exits non-zero when the window did not start or a unit did not
# get its result, never because of a figure.
#   usage: measure-station-window.sh BUILD_DIR [IDLE_SECONDS] [RUN_SECONDS]
set -euo pipefail
build=$1
idle_seconds=${2:-30}
run_seconds=${3:-14}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/make-demo-package.sh" "$work/pkg" 256 >/dev/null
export QT_QPA_PLATFORM=offscreen PATH="$build/ui/terminal:$PATH"
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure LABEL GOAL SECONDS SETTLE SIM-ARGS...: starts the window under the simulator, lets
# it settle, and prints its share of one core over SECONDS.
measure() {
    local label=$1 goal=$2 seconds=$3 settle=$4 units=$5
    shift 5
    rm -f "$work/history.db"
    launched=$(date +%s.%N)
    umockdev-wrapper "$build/sim/vlx730-sim" "$@" -- \
        "$build/ui/station/vlx730-station" --package "$work/pkg" --gang 8 --history "$work/history.db" \
        >"$work/out.txt" 2>"$work/err.txt" &
    local sim=$! window=""
    for _ in $(seq 100); do
        window=$(pgrep -P "$sim" -f vlx730-station || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "the window did not start"; cat "$work/err.txt"; kill "$sim"; exit 1; }
    sleep "$settle"
    local before after start end
    before=$(ticks "$window")
    start=$(date +%s.%N)
    sleep "$seconds"
    after=$(ticks "$window")
    end=$(date +%s.%N)
    [ "$units" = 0 ] || wait_for_results "$units"
    kill -INT "$window" 2>/dev/null || true
    wait "$sim" || true
    awk -v l="$label" -v g="$goal" -v t="$((after - before))" -v hz="$hz" -v s="$start" -v e="$end" \
        'BEGIN { printf "%s: %d CPU ticks (%.2f s) in %.1f s = %.2f %% of one core (goal %s)\n",
                 l, t, t / hz, e - s, 100 * t / hz / (e - s), g }'
}

# Waits until N runs have ended in the history; sets `finished` to the seconds since the
# window was launched.
wait_for_results() {
    local n=$1 done=0
    for _ in $(seq 1200); do
        done=$("$build/ui/terminal/vlx730-update" history --history "$work/history.db" --csv 2>/dev/null |
               grep -cE ',(confirmed|not-confirmed|no-result|aborted),' || true)
        [ "$done" -ge "$n" ] && break
        sleep 0.1
    done
    finished=$(awk -v a="$launched" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    [ "$done" -ge "$n" ] || { echo "only $done of $n units got a result"; exit 1; }
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
measure "window, no unit" "0" "$idle_seconds" 2 0 --no-unit
measure "window, 1 unit running" "-" 1 1 1
one=$finished
measure "window, 8 units running" "<= 3 %" "$run_seconds" 1 8 \
    --add-unit 00012AB4 --add-unit 00012AB5 --add-unit 00012AB6 --add-unit 00012AB7 \
    --add-unit 00012AB8 --add-unit 00012AB9 --add-unit 00012ABA
eight=$finished
confirmed=$("$build/ui/terminal/vlx730-update" history --history "$work/history.db" --csv | grep -c ',confirmed,' || true)
awk -v one="$one" -v eight="$eight" -v c="$confirmed" 'BEGIN {
    printf "gang with the window: 1 unit %.1f s, 8 units %.1f s (%d of 8 confirmed): efficiency %.2f (goal >= 0.9)\n",
           one, eight, c, one / eight }'
