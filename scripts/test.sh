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
# These builds carry line tables only (-g1): a backtrace, a sanitizer's report and a core
# name the file and line, and the builds take a quarter less time than with full debug
# information (what a small CI machine notices most). For a debugger's view of the variables,
# configure a build folder of your own with -DCMAKE_BUILD_TYPE=Debug.
line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
             -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
case "$mode" in
  normal)     dir=build;      flags=() ;;
  --sanitize) dir=build-asan; flags=(-DVLX_SANITIZE=ON -DVLX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  --tsan)     dir=build-tsan; flags=(-DVLX_TSAN=ON -DVLX_BUILD_BENCH=OFF -DVLX_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  *) echo "usage: $0 [--sanitize|--tsan]" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$root/$dir" -DVLX_WERROR=ON "${line_tables[@]}" "${flags[@]}"
label_args=(-LE kernel)
if [ "$mode" = --tsan ]; then
  cmake --build "$root/$dir" -j "$jobs" --target test_update_run test_run_lock test_comlib test_check vlx_soak
  label_args+=(-L threads)
else
  cmake --build "$root/$dir" -j "$jobs"
fi
# Sanitized programs take two to three times the CPU, and a virtual unit then comes back
# from its restart after the waits, which the tests shorten 100 times, now and then. The
# stage hunts memory errors and undefined behaviour: it runs half as many tests at once
# (its time is its longest test's), and a test that failed runs once more. An error on a
# test's path shows on every try; one that only a rare timing reaches could pass the second,
# the price of a stage that does not fail on slowness. The normal build's tests get no
# second try.
test_jobs=$jobs
if [ "$mode" = --sanitize ]; then
  [ "$jobs" -gt 2 ] && test_jobs=$(( jobs / 2 ))
  label_args+=(--repeat until-pass:2)
fi
cd "$root/$dir"
ctest --output-on-failure -j "$test_jobs" "${label_args[@]}"
