#!/usr/bin/env bash
# Time to check a signed package with a 16 MiB image (`vlx730-update verify`), against
# `sha256sum` of the same files in the same run: the best of several rounds of each,
# alternated so that both see the same machine. Goal: within 1.2 times sha256sum.
#   scripts/measure-verify.sh [BUILD_DIR] [IMAGE_KIB] [ROUNDS]
# BUILD_DIR must hold vlx730-update (default: build-bench). Exits non-zero when the package
# was not accepted, never because the figure missed its goal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
kib=${2:-16384}
rounds=${3:-7}

update=$(find "$build" -name vlx730-update -type f -perm -u+x | head -n 1)
[ -n "$update" ] || { echo "measure-verify: vlx730-update not found under $build" >&2; exit 2; }

work=$(mktemp -d /tmp/vlx-verify-XXXXXX)
trap 'rm -rf "$work"' EXIT
bash "$root/scripts/make-demo-package.sh" --sign "$work/keys" "$work/pkg" "$kib" >/dev/null

now_ns() { date +%s%N; }
best_verify=
best_sum=
for _ in $(seq "$rounds"); do
  start=$(now_ns)
  "$update" verify --package "$work/pkg" --trusted-keys "$work/keys" >/dev/null ||
    { echo "measure-verify: the signed package was not accepted" >&2; exit 1; }
  t=$(( $(now_ns) - start ))
  [ -z "$best_verify" ] || [ "$t" -lt "$best_verify" ] && best_verify=$t
  start=$(now_ns)
  (cd "$work/pkg" && sha256sum UpDateMng.txt demo-firmware.bin >/dev/null)
  t=$(( $(now_ns) - start ))
  [ -z "$best_sum" ] || [ "$t" -lt "$best_sum" ] && best_sum=$t
done
awk -v v="$best_verify" -v s="$best_sum" -v kib="$kib" -v r="$rounds" 'BEGIN {
  printf "verify: image_kib=%d rounds=%d verify_ms=%.1f sha256sum_ms=%.1f ratio=%.2f (goal <= 1.20)\n",
         kib, r, v / 1e6, s / 1e6, v / s }'
