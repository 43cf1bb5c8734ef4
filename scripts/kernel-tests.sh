#!/usr/bin/env bash
# The kernel stage: installs what is missing, builds, prepares the QEMU test bed (kernel
# and initramfs, cached in .cache/kernel-bed) and runs the tests labelled "kernel".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DVLX_WERROR=ON
cmake --build "$root/build" -j "$(nproc)"
bash "$root/scripts/kernel-bed.sh" --prepare
cd "$root/build"
ctest -L kernel --output-on-failure
