#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz, clang, AddressSanitizer + UBSan) and runs them,
# as many at a time as the machine has cores (each on one core, for its own time).
#
#   scripts/fuzz.sh [--ci] [TARGET...]
#
#   --ci       about 30 seconds per target
#   (default)  FUZZ_SECONDS (600) seconds or FUZZ_RUNS (10 million) executions per target,
#              whichever comes first
#   TARGET     run only these (control_file, reply_param, tcmd_frame, model_reply,
#              json_binding, frame_reader, message_catalog, signed_package, shown_text,
#              worker_line, failure_detail);
#              default: all
#
# FUZZ_JOBS sets the build's parallelism (default 2); FUZZ_PARALLEL how many targets run at
# once (default: the number of cores). Each runs under nice.
# The corpus grows in build-fuzz/fuzz-corpus/<target> (seeded from fuzz/corpus/<target>);
# a finding is saved in build-fuzz/fuzz-artifacts/<target>/ and printed with the command
# that reproduces it. Exits non-zero when any target found something.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
all_targets=(control_file reply_param tcmd_frame model_reply json_binding frame_reader message_catalog signed_package
  shown_text worker_line failure_detail)

ci=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --ci) ci=1 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    -*) echo "unknown option: $arg" >&2; exit 2 ;;
    *) targets+=("$arg") ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "unknown target: $t" >&2; exit 2; }
done

if [ "$ci" -eq 1 ]; then
  seconds=30
  runs=-1
else
  seconds=${FUZZ_SECONDS:-600}
  runs=${FUZZ_RUNS:-10000000}
fi

bash "$root/scripts/install-deps.sh"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVLX_FUZZ=ON -DVLX_SANITIZE=ON \
  -DVLX_BUILD_GUI=OFF -DVLX_BUILD_TESTS=OFF -DVLX_BUILD_BENCH=OFF -DVLX_WERROR=ON >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}" -j "${FUZZ_JOBS:-2}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# One target's run; its report goes to $results/<target>.out, its summary line to .line,
# and a finding is counted in .finding.
fuzz_one() {
  local t=$1
  local corpus="$build/fuzz-corpus/$t"
  local artifacts="$build/fuzz-artifacts/$t"
  local log="$build/fuzz-logs/$t.log"
  local out="$results/$t"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local before
  before=$(find "$artifacts" -type f | wc -l)

  local args=(-max_total_time="$seconds" -runs="$runs" -timeout=10 -print_final_stats=1
              -artifact_prefix="$artifacts/")
  [ -f "$root/fuzz/dict/$t.dict" ] && args+=(-dict="$root/fuzz/dict/$t.dict")

  echo "== fuzz_$t: up to ${seconds}s$([ "$runs" -gt 0 ] && echo " or $runs executions")" >"$out.out"
  local start status elapsed execs findings
  start=$(date +%s)
  set +e
  nice -n 10 "$build/fuzz/fuzz_$t" "${args[@]}" "$corpus" "$root/fuzz/corpus/$t" >"$log" 2>&1
  status=$?
  set -e
  elapsed=$(( $(date +%s) - start ))

  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -n "$execs" ] || execs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
  [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9]*\)\t.*/\1/p' "$log" | tail -1)
  findings=$(( $(find "$artifacts" -type f | wc -l) - before ))
  if [ "$status" -ne 0 ] && [ "$findings" -eq 0 ]; then findings=1; fi

  if [ "$findings" -gt 0 ]; then
    touch "$out.finding"
    {
      echo "   FINDING (exit $status); last lines of $log:"
      tail -n 30 "$log" | cut -c1-300 | sed "s/^/   | /"
      local newest
      newest=$(ls -t "$artifacts" 2>/dev/null | head -1 || true)
      [ -n "$newest" ] && echo "   reproduce: $build/fuzz/fuzz_$t $artifacts/$newest"
    } >>"$out.out"
  fi
  printf '%-14s executions %-10s time %4ss  findings %s\n' "$t" "${execs:-?}" "$elapsed" "$findings" >"$out.line"
  sed 's/^/   /' "$out.line" >>"$out.out"
}

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
parallel=${FUZZ_PARALLEL:-$(nproc)}
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$(( running - 1 ))
  fi
  fuzz_one "$t" &
  running=$(( running + 1 ))
done
wait || true

summary=()
failed=0
for t in "${targets[@]}"; do
  cat "$results/$t.out"
  [ -f "$results/$t.finding" ] && failed=1
  summary+=("$(cat "$results/$t.line")")
done

echo
echo "Fuzzing summary:"
printf '  %s\n' "${summary[@]}"
exit "$failed"
