#!/usr/bin/env bash
# Installs what is missing, builds, makes a demo package and updates a virtual unit with it.
# With a display the window opens; without one the terminal front end runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DVLX_WERROR=ON >/dev/null
# The catalogs too: the programs find build/locale from their own folder.
targets=(vlx730-update vlx730-sim vlx_catalogs)
gui=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && grep -q '^VLX_BUILD_GUI:BOOL=ON' "$root/build/CMakeCache.txt"; then
  targets+=(VLX730NANE_FirmUpdate)
  gui=1
fi
cmake --build "$root/build" -j "$(nproc)" --target "${targets[@]}"

pkg="$root/demo-package"
rm -rf "$pkg"
bash "$root/scripts/make-demo-package.sh" "$pkg" 300 >/dev/null
sim=$(find "$root/build" -name vlx730-sim -type f -perm -u+x | head -n 1)
# The unit runs version 0.90 and comes back from its restart with 1.00.
knobs=(--version 0.90 --version-after 1.00 --restart-down 3000)
if [ "$gui" = 1 ]; then
  app=$(find "$root/build" -name VLX730NANE_FirmUpdate -type f -perm -u+x | head -n 1)
  cp "$app" "$pkg/"
  # The copy finds its catalogs in a locale folder beside it.
  cp -r "$root/build/locale" "$pkg/"
  exec "$sim" "${knobs[@]}" -- "$pkg/VLX730NANE_FirmUpdate"
fi
update=$(find "$root/build" -name vlx730-update -type f -perm -u+x | head -n 1)
exec "$sim" "${knobs[@]}" -- "$update" --package "$pkg"
