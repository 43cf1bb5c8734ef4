#!/usr/bin/env bash
# Pictures of the station window as an operator sees it, title bar and frame included:
# docs/images/station-window-ja.png and station-window-en.png (or FOLDER's).
#   scripts/station-pictures.sh [--build DIR] [FOLDER]
# Starts an X server without a display (Xvfb, on a display number it picks itself) and the
# openbox window manager, runs the build's vlx730-station-shots on Qt's xcb platform in
# Japanese and in English, and stops both again however the script ends. DIR is the build
# folder (default build/); the pictures are copied into FOLDER only once both were taken.
# The window is 1280x1024 (it grows with contents that need more); the screen is larger, so a
# grown window still fits on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
folder=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=${2:?--build needs a folder}; shift ;;
    -*) echo "usage: $0 [--build DIR] [FOLDER]" >&2; exit 2 ;;
    *) [ -z "$folder" ] || { echo "usage: $0 [--build DIR] [FOLDER]" >&2; exit 2; }; folder=$1 ;;
  esac
  shift
done
folder=${folder:-$root/docs/images}
tool="$build/tools/vlx730-station-shots"
readonly screen_size=2560x1600x24
readonly start_timeout=30

fail() { echo "station-pictures: $*" >&2; exit 1; }

missing=()
command -v Xvfb >/dev/null || missing+=("Xvfb (package xvfb)")
command -v openbox >/dev/null || missing+=("openbox (package openbox)")
command -v umockdev-wrapper >/dev/null || missing+=("umockdev-wrapper (package umockdev)")
command -v fc-list >/dev/null && fc-list :lang=ja family | grep -q . || missing+=("a Japanese font (package fonts-ipafont-gothic)")
[ ${#missing[@]} -eq 0 ] || fail "missing: ${missing[*]}; scripts/install-deps.sh installs them"
[ -x "$tool" ] || fail "no $tool: build the project with the window first (cmake --build $build)"

scratch=$(mktemp -d /tmp/vlx-station-pictures-XXXXXX)
xvfb_pid=""
wm_pid=""
stop_all() {
  local status=$?
  [ -z "$wm_pid" ] || { kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; }
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  rm -rf "$scratch"
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Each of the two says when it is ready on a FIFO of its own. The FIFO is opened for reading
# and writing, so that opening it does not block and `read -t` bounds the wait.
mkfifo "$scratch/display" "$scratch/wm-ready"
exec {display_fd}<>"$scratch/display"
Xvfb -displayfd "$display_fd" -screen 0 "$screen_size" -dpi 96 -nolisten tcp -noreset \
  >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
read -r -t "$start_timeout" -u "$display_fd" display || true
[ -n "$display" ] || { cat "$scratch/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$display"

# openbox runs its startup command once it manages the screen; its settings and cache stay
# in the scratch folder.
exec {wm_fd}<>"$scratch/wm-ready"
XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  openbox --sm-disable --startup "sh -c 'echo ready >$scratch/wm-ready'" >"$scratch/openbox.log" 2>&1 &
wm_pid=$!
ready=""
read -r -t "$start_timeout" -u "$wm_fd" ready || true
[ "$ready" = ready ] || { cat "$scratch/openbox.log" >&2; fail "openbox did not start on $DISPLAY"; }

for language in ja en; do
  echo "station-pictures: the window in $language on $DISPLAY"
  QT_QPA_PLATFORM=xcb umockdev-wrapper "$tool" "$scratch/shots" "$language" ||
    fail "vlx730-station-shots did not take the $language picture"
done

mkdir -p "$folder"
for language in ja en; do
  cp "$scratch/shots/station-window-$language.png" "$folder/station-window-$language.png"
  echo "station-pictures: wrote $folder/station-window-$language.png"
done
