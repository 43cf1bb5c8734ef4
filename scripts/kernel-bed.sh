#!/usr/bin/env bash
# Runs one command as root inside a QEMU guest on Debian's packaged kernel, where USB
# gadgets on dummy_hcd give real /dev/ttyACM* and systemd-udevd applies our udev rule.
#
#   scripts/kernel-bed.sh [--out DIR] [--timeout SEC] -- COMMAND [ARGS...]
#   scripts/kernel-bed.sh --prepare
#
# The guest sees this machine's root read-only, under a tmpfs overlay: it can write
# anywhere, and nothing it writes reaches this machine, except into --out DIR, which is
# shared read-write at the same path. COMMAND runs in the same current directory;
# its stdout and stderr stream to ours, its stdin is empty. Exit status: COMMAND's, or 125
# when the bed failed (bad arguments, no boot, timeout).
#
# Cache (kernel, modules, initramfs): $VLX_KERNEL_BED_CACHE, default .cache/kernel-bed.
# Guest console log: --console FILE, else DIR/kernel-bed-console.log with --out DIR, else
# <cache>/logs/console.<pid>.log (<cache>/console.log links to the newest).
# QEMU emulates the CPU (TCG): CI machines have no KVM.
# udev replays only the USB devices present at boot; VLX_KERNEL_BED_COLDPLUG=all replays all.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VLX_KERNEL_BED_CACHE:-$root/.cache/kernel-bed}
guest_failed=125

out_dir=""
timeout_s=600
console_log=""
prepare_only=0
usage() {
  echo "usage: $0 [--out DIR] [--timeout SEC] [--console FILE] -- COMMAND [ARGS...]" >&2
  echo "       $0 --prepare" >&2
  exit "$guest_failed"
}
while [ $# -gt 0 ]; do
  case "$1" in
    --out) [ $# -ge 2 ] || usage; out_dir=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
    --console) [ $# -ge 2 ] || usage; console_log=$2; shift 2 ;;
    --prepare) prepare_only=1; shift ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ "$prepare_only" = 1 ] || [ $# -gt 0 ] || usage
case "$timeout_s" in ''|*[!0-9]*) usage ;; esac

log() { echo "kernel-bed: $*" >&2; }

# Modules the guest loads at boot, dependencies resolved from modules.dep.
guest_modules=(virtio_pci virtio_console 9pnet_virtio 9p overlay
               dummy_hcd libcomposite usb_f_acm cdc_acm)

# The kernel package linux-image-amd64 currently points to.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n1
}

# The ELF kernel inside Debian's xz-compressed bzImage.
extract_vmlinux() {
  local offset
  offset=$(LC_ALL=C grep -aboP '\xFD7zXZ\x00' "$1" | head -n1 | cut -d: -f1)
  [ -n "$offset" ] || { log "no xz stream in $1"; return 1; }
  tail -c +$((offset + 1)) "$1" | xz -dc --single-stream
}

fetch_kernel() {
  local pkg
  pkg=$(kernel_package)
  if [ -z "$pkg" ]; then
    apt-get update -qq
    pkg=$(kernel_package)
  fi
  [ -n "$pkg" ] || { log "no linux-image-amd64 kernel package known to apt"; return 1; }
  log "fetching $pkg"
  rm -rf "$cache/kernel.tmp" && mkdir -p "$cache/kernel.tmp"
  # apt's sandbox user may not write into the cache; download into a folder it can.
  local dl
  dl=$(mktemp -d)
  chmod 777 "$dl"
  (cd "$dl" && apt-get download -q "$pkg" >/dev/null) || {
    apt-get update -qq && (cd "$dl" && apt-get download -q "$pkg" >/dev/null)
  }
  dpkg -x "$dl"/"$pkg"_*.deb "$cache/kernel.tmp/root"
  rm -rf "$dl"
  local ver
  ver=$(basename "$(ls -d "$cache/kernel.tmp/root/lib/modules/"*)")
  depmod -b "$cache/kernel.tmp/root" "$ver"
  # QEMU boots the uncompressed kernel directly (PVH entry), which skips the firmware's
  # loader and the decompression under emulation: several seconds per boot.
  extract_vmlinux "$cache/kernel.tmp/root/boot/vmlinuz-$ver" >"$cache/kernel.tmp/vmlinux"
  echo "$ver" >"$cache/kernel.tmp/version"
  rm -rf "$cache/kernel" && mv "$cache/kernel.tmp" "$cache/kernel"
}

build_initramfs() {
  local ver=$1 kroot=$cache/kernel/root
  local stage=$cache/initramfs.tmp
  rm -rf "$stage" && mkdir -p "$stage"/{bin,modules,proc,sys,dev,lower,rw,newroot}
  cp /bin/busybox "$stage/bin/busybox"
  install -m 755 "$root/scripts/kernel-bed/init" "$stage/init"

  local seen=" " mod path name
  : >"$stage/modules/order"
  for mod in "${guest_modules[@]}"; do
    while read -r _ path _; do
      [ -n "$path" ] || continue
      name=$(basename "$path"); name=${name%%.ko*}.ko
      case "$seen" in *" $name "*) continue ;; esac
      seen+="$name "
      # busybox insmod loads plain .ko files only.
      case "$path" in
        *.ko.xz) xz -dc "$path" >"$stage/modules/$name" ;;
        *.ko.zst) zstd -qdc "$path" >"$stage/modules/$name" ;;
        *.ko.gz) gzip -dc "$path" >"$stage/modules/$name" ;;
        *) cp "$path" "$stage/modules/$name" ;;
      esac
      echo "$name" >>"$stage/modules/order"
    done < <(modprobe -d "$kroot" -S "$ver" --show-depends "$mod" | grep '^insmod ')
  done
  (cd "$stage" && find . -print0 | cpio --null -o -H newc --quiet) | gzip -1 >"$cache/initramfs.tmp.gz"
  mv "$cache/initramfs.tmp.gz" "$cache/initramfs.gz"
  rm -rf "$stage"
}

# Fetches the kernel once; rebuilds the initramfs when its inputs changed.
prepare() {
  mkdir -p "$cache"
  [ -f "$cache/kernel/version" ] || fetch_kernel
  local ver stamp
  ver=$(cat "$cache/kernel/version")
  stamp=$( { echo "$ver"; echo "${guest_modules[*]}"; cat "$root/scripts/kernel-bed/init" /bin/busybox; } | sha256sum | cut -d' ' -f1)
  if [ ! -f "$cache/initramfs.gz" ] || [ "$(cat "$cache/initramfs.stamp" 2>/dev/null)" != "$stamp" ]; then
    log "building the initramfs for $ver"
    build_initramfs "$ver"
    echo "$stamp" >"$cache/initramfs.stamp"
  fi
}

command -v qemu-system-x86_64 >/dev/null && [ -x /bin/busybox ] ||
  { log "missing host packages: run scripts/install-deps.sh"; exit "$guest_failed"; }
mkdir -p "$cache"
# Runs started together prepare one at a time.
exec 9>"$cache/.lock"
flock 9
prepare || { log "preparing the guest failed"; exit "$guest_failed"; }
flock -u 9
exec 9>&-
[ "$prepare_only" = 1 ] && { log "ready: $cache"; exit 0; }

ver=$(cat "$cache/kernel/version")
if [ -n "$out_dir" ]; then
  mkdir -p "$out_dir"
  out_dir=$(cd "$out_dir" && pwd)
  console_log=${console_log:-$out_dir/kernel-bed-console.log}
fi
if [ -z "$console_log" ]; then
  mkdir -p "$cache/logs"
  # Keeps the newest 20 logs.
  ls -1t "$cache/logs" | tail -n +20 | sed "s|^|$cache/logs/|" | xargs -r rm -f
  console_log=$cache/logs/console.$$.log
  ln -sfn "logs/console.$$.log" "$cache/console.log"
fi
mkdir -p "$(dirname "$console_log")"
console_log=$(cd "$(dirname "$console_log")" && pwd)/$(basename "$console_log")

run=$(mktemp -d "${TMPDIR:-/tmp}/kernel-bed.XXXXXX")
# Both paths travel on the kernel command line and in QEMU's comma-separated options.
for path in "$run" "$out_dir"; do
  case "$path" in
    *[[:space:],]*) log "path with a blank or comma not supported: $path"; rm -rf "$run"; exit "$guest_failed" ;;
  esac
done
qemu_pid=""
cleanup() {
  [ -n "$qemu_pid" ] && kill -TERM "$qemu_pid" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The job: where and what to run, read by the guest through the shared root.
{
  printf 'cd -- %q || exit 125\n' "$PWD"
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} >"$run/job"
printf '%s\n' "$root/res/linux/70-vlx730.rules" >"$run/rules"
printf '%s\n' "$root/scripts/kernel-bed/guest.sh" >"$run/guest"
printf '%s\n' "${VLX_KERNEL_BED_COLDPLUG:-usb}" >"$run/coldplug"

# COMMAND's stdout, stderr and the guest's status lines come over virtio ports; the host
# reads them from FIFOs opened before QEMU starts (QEMU's open blocks until a reader exists).
mkfifo "$run/stdout" "$run/stderr" "$run/status"
cat "$run/stdout" &
out_reader=$!
cat "$run/stderr" >&2 &
err_reader=$!
start_ns=$(date +%s%N)
while IFS= read -r line; do
  printf '%s %s\n' "$(( ($(date +%s%N) - start_ns) / 1000000 ))" "$line"
done <"$run/status" >"$run/status.log" &
status_reader=$!

virtfs_out=()
if [ -n "$out_dir" ]; then
  virtfs_out=(-virtfs "local,path=$out_dir,mount_tag=vlxout,security_model=none,multidevs=remap")
fi
append="console=ttyS0 panic=-1 quiet vlxbed.job=$run"
[ -n "$out_dir" ] && append+=" vlxbed.out=$out_dir"

# timeout kills QEMU when the guest overruns its time (status 137). In the background,
# exec makes $! the timeout process, which passes a TERM on to QEMU.
run_qemu() {
  exec timeout -s KILL "$timeout_s" qemu-system-x86_64 \
    -machine q35,accel=tcg -cpu max -smp 2 -m 1024 \
    -nographic -no-reboot -nodefaults \
    -kernel "$cache/kernel/vmlinux" -initrd "$cache/initramfs.gz" \
    -append "$append" \
    -serial "file:$console_log" \
    -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
    "${virtfs_out[@]}" \
    -device virtio-serial-pci \
    -chardev "file,id=gout,path=$run/stdout" -device virtserialport,chardev=gout,name=vlxbed.stdout \
    -chardev "file,id=gerr,path=$run/stderr" -device virtserialport,chardev=gerr,name=vlxbed.stderr \
    -chardev "file,id=gst,path=$run/status" -device virtserialport,chardev=gst,name=vlxbed.status \
    </dev/null >"$run/qemu.log" 2>&1
}
run_qemu &
qemu_pid=$!
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=""
# A QEMU that failed early never opened the FIFOs, and their readers still wait in open:
# one open and close of each for writing ends them (read-write opens of a FIFO never block).
for fifo in stdout stderr status; do
  exec 7<>"$run/$fifo"
  exec 7>&-
done
wait "$out_reader" "$err_reader" "$status_reader" 2>/dev/null || true

start_ms=$(sed -n 's/^\([0-9]*\) start$/\1/p' "$run/status.log" | head -n1)
exit_line=$(sed -n 's/^\([0-9]*\) exit \([0-9]*\)$/\1 \2/p' "$run/status.log" | tail -n1)
if [ -n "$start_ms" ]; then
  log "boot $((start_ms / 1000)).$(printf '%03d' $((start_ms % 1000))) s (QEMU start to command start, TCG)"
fi
if [ "$qemu_status" = 137 ]; then
  log "guest timed out after $timeout_s s; console log: $console_log"
  tail -n 20 "$console_log" >&2 || true
  exit "$guest_failed"
fi
if [ -z "$exit_line" ]; then
  log "guest ended without a command status (QEMU status $qemu_status); console log: $console_log"
  cat "$run/qemu.log" >&2 || true
  tail -n 30 "$console_log" >&2 || true
  exit "$guest_failed"
fi
end_ms=${exit_line% *}
status=${exit_line#* }
log "command ran $(( (end_ms - ${start_ms:-0}) / 1000 )) s, exit status $status; console log: $console_log"
exit "$status"
