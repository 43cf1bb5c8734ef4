#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer build of the dialog-core, executor and soak
#                                tests (label "threads") in build-tsan/
# The tests in the QEMU kernel test bed (label "kernel") run in scripts/kernel-tests.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

mode=${1:-normal}
jobs=$(nproc)
case "$mode" in
  normal)     dir=build;      flags=() ;;
  --sanitize) dir=build-asan; flags=(-DVLX_SANITIZE=ON -DVLX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  --tsan)     dir=build-tsan; flags=(-DVLX_TSAN=ON -DVLX_BUILD_BENCH=OFF -DVLX_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  *) echo "usage: $0 [--sanitize|--tsan]" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$root/$dir" -DVLX_WERROR=ON "${flags[@]}"
label_args=(-LE kernel)
if [ "$mode" = --tsan ]; then
  cmake --build "$root/$dir" -j "$jobs" --target test_update_run test_run_lock test_comlib test_check vlx_soak
  label_args+=(-L threads)
else
  cmake --build "$root/$dir" -j "$jobs"
fi
# Sanitized programs take two to three times the CPU: with a test per core, the virtual
# units' ttys (emulated in the tests' own processes) come back late from a restart often
# enough to miss the waits, which are shortened 100 times. Half as many tests at once keep
# the stage's time, which the longest test sets.
test_jobs=$jobs
if [ "$mode" = --sanitize ] && [ "$jobs" -gt 2 ]; then test_jobs=$(( jobs / 2 )); fi
cd "$root/$dir"
ctest --output-on-failure -j "$test_jobs" "${label_args[@]}"
