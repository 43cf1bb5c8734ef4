#!/usr/bin/env bash
# Makes the virtual unit's recordings of tests/recordings/ again, with the package there:
#   bash scripts/make-recordings.sh [BUILD_DIR]      (default: build)
# Each is a run of vlx730-update --record against vlx730-sim with the knobs of its case; the
# test that replays them (test_terminal_recording) knows the exit status each must end with.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
out=$top/tests/recordings
sim=$build/sim/vlx730-sim
update=$build/ui/terminal/vlx730-update
export VLX730_TIME_SCALE=100

record() {
    local name=$1
    shift
    local status=0
    "$sim" "$@" -- "$update" --package "$out/package" --no-history --record "$out/$name.jsonl" \
        </dev/null >/dev/null 2>&1 || status=$?
    echo "$name: exit $status"
}

record confirmed --version 0.90 --version-after 1.00 --restart-down 100
record slow-restart --version 0.90 --version-after 1.00 --restart-down 500
record rejected-block --version 0.90 --version-after 1.00 --reject-block 1:1 --reject-block 1:2 --reject-block 1:3 \
    --reject-block 1:4 --reject-block 1:5
record version-unchanged --version 0.90 --restart-down 100
record settings-advisory --version 0.90 --version-after 1.00 --restart-down 100 --setting RNSRV.HTTPINT=60 \
    --setting RCURP.ENABLE=1 --setting RCURP.ROUTE=1 --setting RWARP.ENABLE=0
record pulled-mid-transfer --version 0.90 --version-after 1.00 --unplug-after-block 0

# kernel-bed-renumbered.jsonl comes from a real kernel's gadget unit, whose ttyACM numbers a
# foreign device takes during its restart; it is made on the kernel bed (after
# scripts/kernel-bed.sh --prepare), not here:
#   scripts/kernel-bed.sh --out DIR -- env VLX730_TIME_SCALE=10 build/sim/vlx730-sim --gadget \
#       --version 0.90 --version-after 1.00 --restart-down 1500 --foreign-on-restart -- \
#       build/ui/terminal/vlx730-update --package tests/recordings/package --no-history \
#       --record DIR/kernel-bed-renumbered.jsonl
