#!/bin/bash
# Runs inside the kernel test bed: one USB gadget shaped like the unit on dummy_udc.0 must
# come up as two real ttyACMs on interfaces 00 and 02, carry bytes both ways, get the
# project's udev rule and by-id links, and go away and come back with unbind and bind.
set -u

gadget=/sys/kernel/config/usb_gadget/vlx730-smoke
udc=dummy_udc.0
serial=00012AB3
failures=0
work=$(mktemp -d)

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
step_start=$(now_ms)
step() {
  local t
  t=$(now_ms)
  printf '  %-44s %5d ms\n' "$1" $((t - step_start))
  step_start=$t
}
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
die() {
  echo "FAIL: $*"
  exit 1
}

create_gadget() {
  mkdir "$gadget" || die "cannot create the gadget (configfs at /sys/kernel/config?)"
  cd "$gadget" || die "no gadget folder"
  echo 0x2e4b >idVendor
  echo 0x0501 >idProduct
  echo 0x0100 >bcdDevice
  echo 0x0200 >bcdUSB
  # Miscellaneous class with interface association descriptors: one device, two ACMs.
  echo 0xEF >bDeviceClass
  echo 0x02 >bDeviceSubClass
  echo 0x01 >bDeviceProtocol
  mkdir strings/0x409
  echo "$serial" >strings/0x409/serialnumber
  echo "VLX" >strings/0x409/manufacturer
  echo "VLX730" >strings/0x409/product
  mkdir configs/c.1 configs/c.1/strings/0x409
  echo "ACM x2" >configs/c.1/strings/0x409/configuration
  echo 100 >configs/c.1/MaxPower
  # Each ACM function takes two interfaces: the first owns 00/01, the second 02/03.
  mkdir functions/acm.link functions/acm.command || die "no ACM gadget function (usb_f_acm)"
  ln -s functions/acm.link configs/c.1/
  ln -s functions/acm.command configs/c.1/
  cd / || die "cd /"
}

bind() { echo "$udc" >"$gadget/UDC"; }
# An empty write never reaches the kernel; a lone newline unbinds.
unbind() { printf '\n' >"$gadget/UDC"; }

# The ttyACM whose USB interface has the given number, or nothing.
tty_on_interface() {
  local tty
  for tty in /sys/class/tty/ttyACM*; do
    [ -e "$tty" ] || continue
    [ "$(cat "$tty/device/bInterfaceNumber" 2>/dev/null)" = "$1" ] && { basename "$tty"; return; }
  done
}

# USB enumeration runs after the bind returns: waits until both ttys have their nodes.
wait_for_ttys() {
  local tries=0
  until [ -c /dev/ttyACM0 ] && [ -c /dev/ttyACM1 ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { fail "ttyACMs not there 10 s after bind: $(ls /dev/ttyACM* /sys/class/tty/ 2>&1 | tr '\n' ' ')"; return; }
    sleep 0.1
  done
  udevadm settle --timeout=30
}

check_ttys_present() {
  local when=$1
  [ -c /dev/ttyACM0 ] && [ -c /dev/ttyACM1 ] || fail "$when: /dev/ttyACM0 and /dev/ttyACM1 missing: $(ls /dev/ttyACM* 2>&1)"
  [ "$(tty_on_interface 00)" = ttyACM0 ] || fail "$when: interface 00 is on '$(tty_on_interface 00)', not ttyACM0"
  [ "$(tty_on_interface 02)" = ttyACM1 ] || fail "$when: interface 02 is on '$(tty_on_interface 02)', not ttyACM1"
}

# Sends bytes that a cooked tty would change or swallow (CR, NL, ^C, ^D, DEL, NUL) each way
# over the interface-00 pair, both ends opened first and set raw. head reads them: bash's
# read would switch the tty out of raw mode while it waits.
exchange() {
  local when=$1 acm gs port
  acm=$(tty_on_interface 00)
  [ -n "$acm" ] || { fail "$when: no tty on interface 00"; return; }
  acm=/dev/$acm
  port=$(cat "$gadget/functions/acm.link/port_num")
  gs=/dev/ttyGS$port
  [ -c "$gs" ] || { fail "$when: gadget side $gs missing"; return; }
  exec 4<>"$acm" 5<>"$gs" || { fail "$when: cannot open $acm and $gs"; return; }
  stty raw -echo <&4 && stty raw -echo <&5 || fail "$when: stty raw failed"
  pass_bytes "$when: $acm to $gs" 4 5 'ping\r\n\003\004\177\000!'
  pass_bytes "$when: $gs to $acm" 5 4 'pong\r\n\003\004\177\000?'
  exec 4>&- 5>&-
}

# pass_bytes WHAT FROM_FD TO_FD PRINTF_FORMAT
pass_bytes() {
  local sent=$work/sent got=$work/got
  printf "$4" >"$sent"
  timeout 5 head -c "$(stat -c %s "$sent")" <&"$3" >"$got" &
  local reader=$!
  cat "$sent" >&"$2"
  wait "$reader"
  cmp -s "$sent" "$got" || fail "$1: got '$(od -An -c "$got" | tr -s ' ')', want '$(od -An -c "$sent" | tr -s ' ')'"
}

check_udev() {
  local dev props
  for dev in /dev/ttyACM0 /dev/ttyACM1; do
    props=$(udevadm info --query=property --name="$dev")
    grep -qx 'ID_MM_DEVICE_IGNORE=1' <<<"$props" || fail "$dev: no ID_MM_DEVICE_IGNORE=1"
    grep -q '^TAGS=.*:uaccess:' <<<"$props" || fail "$dev: no uaccess tag"
  done
  local link want
  for want in 00:ttyACM0 02:ttyACM1; do
    link=$(ls /dev/serial/by-id/*"$serial"*-if"${want%%:*}" 2>/dev/null | head -n1)
    [ -n "$link" ] || { fail "no /dev/serial/by-id link for interface ${want%%:*}: $(ls /dev/serial/by-id 2>&1)"; continue; }
    [ "$(readlink -f "$link")" = "/dev/${want#*:}" ] || fail "$link points to $(readlink -f "$link")"
  done
}

echo "gadget smoke test on $udc"
create_gadget
step "create the gadget"
bind
step "bind to $udc"
wait_for_ttys
step "ttys present, udev settled"
check_ttys_present "after bind"
step "check ttys and interfaces"
exchange "after bind"
step "bytes both ways on interface 00"
check_udev
step "check udev rule and by-id links"

unbind
udevadm settle --timeout=30
step "unbind and settle"
ls /dev/ttyACM* >/dev/null 2>&1 && fail "ttyACMs left after unbind: $(ls /dev/ttyACM*)"
[ -z "$(ls /dev/serial/by-id 2>/dev/null)" ] || fail "by-id links left after unbind: $(ls /dev/serial/by-id)"

bind
wait_for_ttys
step "bind again, ttys present, udev settled"
check_ttys_present "after binding again"
# The disconnect hung up the gadget tty too: exchange() opens both ends afresh.
exchange "after binding again"
step "bytes both ways again"

unbind
rm "$gadget"/configs/c.1/acm.link "$gadget"/configs/c.1/acm.command
rmdir "$gadget"/configs/c.1/strings/0x409 "$gadget"/configs/c.1 \
      "$gadget"/functions/acm.link "$gadget"/functions/acm.command \
      "$gadget"/strings/0x409 "$gadget"

if [ "$failures" -ne 0 ]; then
  echo "gadget smoke test: $failures failure(s)"
  exit 1
fi
echo "gadget smoke test: passed"
