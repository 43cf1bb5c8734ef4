#!/usr/bin/env bash
# Makes an update package folder for demos: a control file and a firmware image of a few
# hundred KiB.
#   scripts/make-demo-package.sh [--sign KEY_DIR] DIR [IMAGE_KIB]
# --sign also lists the files in SHA256SUMS and signs it with minisign, with a throw-away key
# pair demo.key/demo.pub made in KEY_DIR (once; its secret key has no password). Trust it with
# `--trusted-keys KEY_DIR`, which reads only the *.pub files there. The key is for demos and
# tests: it is never installed.
set -euo pipefail
key_dir=
if [ "${1:-}" = --sign ]; then
  key_dir=${2:?--sign needs a folder for the demo key}
  shift 2
fi
dir=${1:?usage: make-demo-package.sh [--sign KEY_DIR] DIR [IMAGE_KIB]}
kib=${2:-300}
mkdir -p "$dir"
cat > "$dir/UpDateMng.txt" <<'CTL'
#T# VLX730NA
#V# 1.00
#F# demo-firmware.bin
#N# 1
#X# 8000
#Y# 1F
#C# 0
CTL
head -c $((kib * 1024)) /dev/urandom > "$dir/demo-firmware.bin"
if [ -n "$key_dir" ]; then
  mkdir -p "$key_dir"
  if [ ! -f "$key_dir/demo.key" ] || [ ! -f "$key_dir/demo.pub" ]; then
    rm -f "$key_dir/demo.key" "$key_dir/demo.pub"
    minisign -G -W -p "$key_dir/demo.pub" -s "$key_dir/demo.key" >/dev/null
  fi
  (cd "$dir" && sha256sum UpDateMng.txt demo-firmware.bin > SHA256SUMS)
  minisign -S -s "$key_dir/demo.key" -m "$dir/SHA256SUMS" -t "VLX730NA demo firmware 1.00 (throw-away demo key)" >/dev/null
fi
echo "$dir"
