#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench) and runs them one after the other:
#   vlx_bench_link    per-block time of the driver's read loop against the link, silent unit
#   vlx_bench_update  1 MiB transfer against the unit's reply time; the dialog thread's CPU
#                     share while it waits for a whole update run (about 20 s)
#   measure-memory    peak resident memory of vlx730-update with a 16 MiB image
#   measure-station-idle  CPU share of vlx730-update --station waiting 60 s for a unit
#   vlx_bench_gang    gang efficiency for 1, 2, 4 and 8 units plugged in together, at real
#                     time (about 90 s); the supervisor's CPU share and peak RSS
#   vlx_bench_history forwarding a spool of 10 000 records to a local PostgreSQL server, and
#                     the delay a server that cannot be reached adds to a run
# Every figure comes from one run on this machine; the load is printed with them, since a
# busy machine stretches the reply times the ratios are measured against.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
jobs=${JOBS:-2}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVLX_BUILD_GUI=OFF -DVLX_BUILD_TESTS=OFF \
      -DVLX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target vlx_bench_link vlx_bench_update vlx_bench_memory vlx_bench_gang vlx_bench_history \
      vlx730-update vlx730-sim \
      >/dev/null

load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }

status=0
echo "== link (vlx_bench_link)"
load
"$build/bench/vlx_bench_link" || status=1
echo "== update (vlx_bench_update)"
load
"$build/bench/vlx_bench_update" || status=1
echo "== memory (scripts/measure-memory.sh)"
load
bash "$root/scripts/measure-memory.sh" "$build" 16384 || status=1
echo "== waiting station (scripts/measure-station-idle.sh, 60 s)"
load
bash "$root/scripts/measure-station-idle.sh" "$build" 60 || status=1
echo "== gang station (vlx_bench_gang)"
load
"$build/bench/vlx_bench_gang" || status=1
echo "== plant history (vlx_bench_history)"
load
"$build/bench/vlx_bench_history" || status=1
exit "$status"
