#!/usr/bin/env bash
# Makes an update package folder for demos: a control file and a firmware image of a few
# hundred KiB.   scripts/make-demo-package.sh DIR [IMAGE_KIB]
set -euo pipefail
dir=${1:?usage: make-demo-package.sh DIR [IMAGE_KIB]}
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
echo "$dir"
