#!/usr/bin/env bash
# Builds the Debian package of the update tool in build-deb/ and checks it with lintian.
#   scripts/build-deb.sh [CMAKE OPTIONS...]
# e.g. -DVLX_FIRMWARE_IMAGE=/path/VLX730NA_v101.bin -DVLX_FIRMWARE_VERSION=1.01 for the
# update package of firmware 1.01 (default: the demo package). Prints the package's path last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VLX_DEB_BUILD_DIR:-$root/build-deb}
bash "$root/scripts/install-deps.sh"

# Debian's hardening flags, given as cache values so that a build folder made before takes
# them too; CMake reads no CPPFLAGS, so they join the compiler flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The package's programs are stripped (CPACK_STRIP_FILES), so they are built without debug
# information, which would only be thrown away: the build takes a quarter less time.
without_debug_info() {
  local flag out=()
  for flag in $1; do [ "$flag" = -g ] || out+=("$flag"); done
  echo "${out[*]}"
}
cflags=$(without_debug_info "$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)")
cxxflags=$(without_debug_info "$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)")
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
      -DVLX_BUILD_TESTS=OFF -DVLX_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$out" -j"$(nproc)"
rm -f "$out"/*.deb
(cd "$out" && cpack -G DEB >/dev/null)
deb=$(ls "$out"/*.deb)
# Errors fail the build; warnings are printed for the reader.
lintian --fail-on error --tag-display-limit 0 "$deb" >&2
echo "$deb"
