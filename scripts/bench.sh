#!/usr/bin/env bash
# Runs the benchmarks one after the other and prints their figures:
#   vlx_bench_link    per-block time of the driver's read loop against the link, silent unit;
#                     the reads of a silent unit and the command channel's receive timeout
#   vlx_bench_update  1 MiB transfer against the unit's reply time; the dialog thread's CPU
#                     share while it waits for a whole update run (about 20 s)
#   measure-memory    peak resident memory of vlx730-update with a 16 MiB image
#   measure-verify    checking a signed package with a 16 MiB image, against sha256sum
#   measure-station-idle  CPU share of vlx730-update --station waiting 60 s for a unit
#   vlx_bench_gang    gang efficiency for 1, 2, 4, 8, 16, 32 and 64 units plugged in together, at
#                     real time (about 2 minutes); where the CPU goes; peak RSS; then 1 and 32
#                     units on two of the machine's cores, as a small station computer has
#   measure-station-window  CPU share of the station window, idle and with 8 units running
#                     (builds with the GUI only: --build of a build folder that has it)
#   vlx_bench_today   the station window's table of today's runs: reading a day of 2 000
#                     records and putting them in its rows (GUI builds only, as above)
#   vlx_bench_history forwarding a spool of 10 000 records to a local PostgreSQL server, the
#                     delay a server that cannot be reached adds to a run, and the connect
#                     time to a server that says nothing
#   vlx_bench_fleet   vlx730-update fleet over 100 000 units on a local PostgreSQL server,
#                     and the plan of its statement
#   vlx_bench_releases  publish to a waiting station's first unit and to a listening
#                     station (p95), a pause seen by 1 000 listening stations (100 with
#                     --short), their table reads while nothing changes, and the memory and
#                     CPU of the server's backends meanwhile
#
#   scripts/bench.sh [--short] [--build DIR]
# Without --build, the benchmarks are built in Release in build-bench/; with it, in DIR, an
# existing build folder (CI uses the tests' build/, where they are built already).
# --short runs each benchmark for a few seconds (fewer samples, a smaller image, N = 1 and 2
# for the gang, waits made shorter), to check that it still runs; its figures are not
# comparable.
# The exit status is non-zero when a benchmark could not run or its result was wrong (a unit
# not updated, an image not intact, a record lost), never because a figure missed its goal.
# Every figure comes from one run on this machine; the load is printed with them, since a
# busy machine stretches the reply times the ratios are measured against.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
jobs=${JOBS:-2}
short=0
own_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=1 ;;
    --build) build=$(cd "${2:?--build needs a folder}" && pwd); own_build=0; shift ;;
    *) echo "usage: $0 [--short] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done

if [ "$own_build" = 1 ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVLX_BUILD_GUI=OFF -DVLX_BUILD_TESTS=OFF \
        -DVLX_BUILD_BENCH=ON >/dev/null
fi
# The compiler's output is shown only when the build fails (a Release build warns where the
# tests' build does not).
build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
cmake --build "$build" -j "$jobs" --target vlx_bench_link vlx_bench_update vlx_bench_memory vlx_bench_gang vlx_bench_history vlx_bench_releases vlx_bench_fleet \
      vlx730-update vlx730-sim >"$build_log" 2>&1 || { cat "$build_log" >&2; exit 1; }

load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }

flags=()
image_kib=16384
idle_seconds=60
# A benchmark that hangs fails too; the limits are far above what each takes.
limit=1800
if [ "$short" = 1 ]; then
  flags=(--short)
  image_kib=2048
  idle_seconds=3
  limit=180
fi

status=0
failed=()
bench() {
  local name=$1
  shift
  echo "== $name"
  load
  local start=$SECONDS rc=0
  timeout --kill-after=10 "$limit" "$@" || rc=$?
  [ "$rc" = 124 ] && echo "$name: stopped after $limit s"
  echo "($name: $((SECONDS - start)) s, exit $rc)"
  if [ "$rc" != 0 ]; then
    status=1
    failed+=("$name")
  fi
}

bench "link (vlx_bench_link)" "$build/bench/vlx_bench_link" "${flags[@]}"
bench "update (vlx_bench_update)" "$build/bench/vlx_bench_update" "${flags[@]}"
bench "memory (scripts/measure-memory.sh)" bash "$root/scripts/measure-memory.sh" "$build" "$image_kib"
bench "memory, signed package (scripts/measure-memory.sh)" bash "$root/scripts/measure-memory.sh" "$build" "$image_kib" signed
bench "signed package (scripts/measure-verify.sh)" bash "$root/scripts/measure-verify.sh" "$build" "$image_kib"
bench "waiting station (scripts/measure-station-idle.sh, $idle_seconds s)" \
      bash "$root/scripts/measure-station-idle.sh" "$build" "$idle_seconds"
bench "gang station (vlx_bench_gang)" "$build/bench/vlx_bench_gang" "${flags[@]}"
# A small station computer: 32 units on two of this machine's cores (about 35 s).
first_two_cpus() {
  local parts part a b c out=()
  IFS=, read -ra parts <<<"$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
  for part in "${parts[@]}"; do
    a=${part%-*}
    b=${part#*-}
    for ((c = a; c <= b && ${#out[@]} < 2; c++)); do out+=("$c"); done
  done
  local IFS=,
  echo "${out[*]}"
}
if [ "$short" = 0 ] && [ "$(nproc)" -gt 2 ]; then
  two=$(first_two_cpus)
  bench "gang station on two cores (taskset -c $two vlx_bench_gang --units 1,32)" \
        taskset -c "$two" "$build/bench/vlx_bench_gang" --units 1,32
fi
if [ -x "$build/ui/station/vlx730-station" ]; then
  bench "station window (scripts/measure-station-window.sh)" \
        bash "$root/scripts/measure-station-window.sh" "$build" "$((idle_seconds / 2))"
else
  echo "== station window: left out, $build has no vlx730-station (a build without the GUI)"
fi
if [ -x "$build/bench/vlx_bench_today" ]; then
  bench "today's runs (vlx_bench_today)" "$build/bench/vlx_bench_today" "${flags[@]}"
fi
bench "plant history (vlx_bench_history)" "$build/bench/vlx_bench_history" "${flags[@]}"
bench "releases (vlx_bench_releases)" "$build/bench/vlx_bench_releases" "${flags[@]}"
bench "fleet (vlx_bench_fleet)" "$build/bench/vlx_bench_fleet" "${flags[@]}"
[ "$status" = 0 ] || echo "benchmarks that failed to run: ${failed[*]}" >&2
exit "$status"
