#!/usr/bin/env bash
# Peak resident memory of one whole update run of vlx730-update with a 16 MiB image, under
# the virtual unit (vlx730-sim is a process of its own and is not counted).
#   scripts/measure-memory.sh [BUILD_DIR] [IMAGE_KIB] [signed]
# With "signed" the package is signed with a throw-away key that the run trusts, so that the
# figure includes checking the signature and the digests.
# BUILD_DIR must hold vlx730-update, vlx730-sim and vlx_bench_memory (default: build-bench).
# Prints the figure and the goal (the image's size plus 6 MiB), and at the peak the split into
# the program's own memory, the touched pages of its and its libraries' files, and the sealed
# memory the image is held in; exits non-zero when the run itself failed, never because the
# figure missed its goal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
kib=${2:-16384}
signed=${3:-}

find_program() {
  local path
  path=$(find "$build" -name "$1" -type f -perm -u+x | head -n 1)
  [ -n "$path" ] || { echo "measure-memory: $1 not found under $build" >&2; exit 2; }
  echo "$path"
}
update=$(find_program vlx730-update)
sim=$(find_program vlx730-sim)
wrapper=$(find_program vlx_bench_memory)

pkg=$(mktemp -d /tmp/vlx-memory-XXXXXX)
trap 'rm -rf "$pkg"' EXIT
trust=()
if [ "$signed" = signed ]; then
  bash "$root/scripts/make-demo-package.sh" --sign "$pkg/keys" "$pkg/signed" "$kib" >/dev/null
  trust=(--trusted-keys "$pkg/keys")
  pkg_dir=$pkg/signed
else
  bash "$root/scripts/make-demo-package.sh" "$pkg" "$kib" >/dev/null
  pkg_dir=$pkg
fi

# The unit runs 0.90 and comes back from its restart with the package's 1.00; the program's
# waits run 10 times faster (not more: the transfer's read loop would then give up on a reply that
# a busy machine delays by a few milliseconds). The wrapper counts only vlx730-update.
out=$(VLX730_TIME_SCALE=10 "$sim" --version 0.90 --version-after 1.00 --restart-down 300 \
        --expect-image "$pkg_dir/demo-firmware.bin" -- \
        "$wrapper" --image "$pkg_dir/demo-firmware.bin" -- "$update" --package "$pkg_dir" "${trust[@]}" --json 2>/dev/null) || {
  rc=$?
  echo "$out"
  echo "measure-memory: the update run failed (exit $rc)" >&2
  exit "$rc"
}
echo "$out" | grep -E '^peak_(rss|split)' | sed "s/^/memory: image_kib=$kib ${signed:+signed }/"
