#!/bin/bash
# Runs as root in the test-bed guest's root: starts udev with the project's rule, runs
# the job (COMMAND) and reports its start and exit status on the status port.
#   guest.sh JOB_DIR      (JOB_DIR holds: job, rules)
# VLXBED_STDOUT, VLXBED_STDERR, VLXBED_STATUS: the virtio ports to the host.
set -u
job_dir=$1
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8
# systemd's tools refuse to act inside a chroot without this.
export SYSTEMD_IGNORE_CHROOT=1
exec 3>"$VLXBED_STATUS"

# Each step's guest uptime goes to the console log, to see where boot time goes.
mark() { echo "kernel-bed: $* at $(cut -d' ' -f1 /proc/uptime) s"; }

mark "udev start"
install -D -m 644 "$(cat "$job_dir/rules")" /etc/udev/rules.d/70-vlx730.rules
/lib/systemd/systemd-udevd --daemon
mark "udev trigger"
# Coldplug replays the devices that exist before udevd: under emulation the whole tree
# (ACPI, PCI, platform, a hundred virtual ttys) takes many seconds and means nothing to
# the tests, so only USB devices are replayed unless the job asks for everything.
if [ "$(cat "$job_dir/coldplug")" = all ]; then
  udevadm trigger --type=subsystems --action=add
  udevadm trigger --type=devices --action=add
else
  udevadm trigger --type=devices --action=add --subsystem-match=usb --subsystem-match=udc
fi
mark "udev settle"
udevadm settle --timeout=60

# COMMAND writes into pipes, not into the ports themselves: a virtio port opens only once,
# and COMMAND may reopen /dev/stdout.
mkfifo "$job_dir/out" "$job_dir/err"
cat "$job_dir/out" >"$VLXBED_STDOUT" &
out_copy=$!
cat "$job_dir/err" >"$VLXBED_STDERR" &
err_copy=$!

mark "command start"
echo start >&3
bash "$job_dir/job" >"$job_dir/out" 2>"$job_dir/err" </dev/null 3>&-
status=$?
# A process COMMAND left running may hold the pipes open; give the copies a moment.
for _ in $(seq 20); do
  kill -0 "$out_copy" 2>/dev/null || kill -0 "$err_copy" 2>/dev/null || break
  sleep 0.1
done
kill "$out_copy" "$err_copy" 2>/dev/null
mark "command exit $status"
echo "exit $status" >&3
