#!/bin/bash
# Runs inside the kernel test bed: the Debian package installed with dpkg on a machine with a
# unit already plugged in. Its udev rule must reach that unit's ttys at once, the installed
# vlx730-update (started through /usr/bin) must confirm an update of the unit with the
# package's own control file and image, and a purge must leave no file behind.
#   deb_package.sh DEB_DIR VLX730_SIM OUT_DIR
# Exits 77 (skipped) when DEB_DIR holds no package (scripts/build-deb.sh makes it).
set -u
deb_dir=$1 sim=$2 out=$3
deb=$(ls "$deb_dir"/*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { echo "no package in $deb_dir: run scripts/build-deb.sh first"; exit 77; }
package=$(dpkg-deb -f "$deb" Package)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The bed puts the project's rule into /etc for its other tests; here the package brings it.
rm -f /etc/udev/rules.d/70-vlx730.rules
udevadm control --reload-rules
# Rebuilding the man-db index takes long under emulation and is not what is tested.
rm -f /var/lib/man-db/auto-update

# The files and folders the package and the triggers it sets off can touch (a walk of the
# whole root takes minutes under emulation): every folder the package puts something into,
# the icon theme with its cache, and dpkg's records of the package.
file_list() {
  dpkg-deb -c "$deb" | awk '{print $6}' | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$' |
    while read -r path; do [ -d "$path" ] && find "$path" -maxdepth 1; done
  find /usr/share/icons/hicolor /etc/udev/rules.d
  ls -d /var/lib/dpkg/info/"$package".* 2>/dev/null
}
file_list | sort -u >"$out/before.txt"

# The steps below run while the virtual unit is plugged in; the unit's image must equal the
# package's image when vlx730-update is done.
cat >"$out/with-unit.sh" <<STEPS
set -u
udevadm settle
tty_props() { for t in /dev/ttyACM0 /dev/ttyACM1; do udevadm info -q property \$t; udevadm info -q all \$t | grep -i '^G:\|tags'; done; }
tty_props >"$out/props-before.txt"
dpkg -i "$deb" >"$out/dpkg-install.txt" 2>&1 || { echo "dpkg -i failed"; cat "$out/dpkg-install.txt"; exit 10; }
udevadm settle
tty_props >"$out/props-after.txt"
# The installed English catalog, found under an English locale that is not generated here.
LANG=en_US.UTF-8 /usr/bin/vlx730-update --package /nonexistent --json </dev/null >"$out/english.txt" 2>&1
cd /
/usr/bin/vlx730-update --json </dev/null >"$out/update.txt" 2>&1
echo "vlx730-update exit \$?" >>"$out/update.txt"
STEPS
"$sim" --gadget --version 0.90 --version-after 1.00 --restart-down 2000 \
       --expect-image /usr/lib/VLX730NANE_FirmUpdate/VLX730NA_demo.bin -- bash "$out/with-unit.sh"
status=$?
[ $status -eq 0 ] || fail "the unit's run: status $status (90: the unit's image differs from the package's)"

grep -q ID_MM_DEVICE_IGNORE=1 "$out/props-before.txt" && fail "the rule applied before the package was installed"
[ "$(grep -c ID_MM_DEVICE_IGNORE=1 "$out/props-after.txt")" -eq 2 ] ||
  fail "the installed rule did not reach both ttys of the plugged-in unit: $(cat "$out/props-after.txt")"
grep -q uaccess "$out/props-after.txt" || fail "no uaccess tag on the unit's ttys after the install"
grep -q '"status"' "$out/update.txt" || fail "vlx730-update printed no summary: $(cat "$out/update.txt")"
grep -q "vlx730-update exit 0" "$out/update.txt" || fail "the installed vlx730-update did not confirm: $(cat "$out/update.txt")"
grep -q "The control file is invalid." "$out/english.txt" ||
  fail "the installed vlx730-update does not speak English under LANG=en_US.UTF-8: $(cat "$out/english.txt")"
man -w vlx730-update >/dev/null 2>&1 || fail "no man page for vlx730-update"
[ -x /usr/bin/LogMonitor ] || fail "LogMonitor is not on PATH"
[ -d /etc/vlx730/trusted-keys ] || fail "no trusted-key folder /etc/vlx730/trusted-keys"
[ -z "$(ls -A /etc/vlx730/trusted-keys 2>/dev/null)" ] || fail "the package trusts a key: $(ls /etc/vlx730/trusted-keys)"

dpkg --purge "$package" >"$out/dpkg-purge.txt" 2>&1 || fail "dpkg --purge failed: $(cat "$out/dpkg-purge.txt")"
file_list | sort -u >"$out/after.txt"
diff "$out/before.txt" "$out/after.txt" >"$out/left.txt" || fail "the purge left a difference: $(cat "$out/left.txt")"
[ -e /usr/lib/udev/rules.d/70-vlx730.rules ] && fail "the udev rule is still there after the purge"

echo "$failures failed"
[ $failures -eq 0 ]
