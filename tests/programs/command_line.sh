#!/bin/bash
# The command line every program shares: --help and --version on stdout with status 0, a
# wrong option as one line plus a hint on stderr with status 2, and a man page that lists
# exactly the options of --help; and vlx730-update's own: history --help, the station's
# options kept out of the help, where station.conf is read from, a count that is no number;
# and the rules between the options vlx730-update --station and vlx730-station share, the
# lot among them.
#   command_line.sh MAN_DIR PROGRAM_PATH...
set -u
man_dir=$1
shift
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Options named at the start of a help line, as the option lists write them.
options_of() { grep -oE -- '^ +--[a-z][a-z-]*' | tr -d ' ' | sort -u; }

for path in "$@"; do
  name=$(basename "$path")

  "$path" --help >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 0 ] || fail "$name --help: status $status"
  grep -q "^Usage: $name" "$work/out" || fail "$name --help: no 'Usage: $name' line on stdout"
  [ -s "$work/err" ] && fail "$name --help wrote to stderr"

  "$path" --version >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 0 ] || fail "$name --version: status $status"
  grep -qxE "$name [0-9]+(\.[0-9]+)+" "$work/out" || fail "$name --version printed: $(cat "$work/out")"

  for wrong in --no-such-option stray-word; do
    "$path" $wrong >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 2 ] || fail "$name $wrong: status $status, not 2"
    [ -s "$work/out" ] && fail "$name $wrong wrote to stdout"
    [ "$(wc -l <"$work/err")" -eq 2 ] || fail "$name $wrong: not two lines on stderr: $(cat "$work/err")"
    [ "$(sed -n 2p "$work/err")" = "Try '$name --help'." ] || fail "$name $wrong: no hint to --help"
  done

  if [ "$name" = vlx730-update ]; then
    "$path" history --help >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 0 ] || fail "$name history --help: status $status"
    grep -q "^Usage: $name history" "$work/out" || fail "$name history --help: no 'Usage: $name history' line"
    grep -q -- "^  --since DATE" "$work/out" || fail "$name history --help lists no history options"
    [ -s "$work/err" ] && fail "$name history --help wrote to stderr"

    "$path" verify --help >"$work/out" 2>"$work/err" || fail "$name verify --help: status $?"
    grep -q "^Usage: $name verify --package DIR" "$work/out" || fail "$name verify --help: no 'Usage: $name verify' line"
    grep -q -- "^  --trusted-keys DIR" "$work/out" || fail "$name verify --help lists no verify options"
    for wrong in "verify" "verify --package" "verify --package pkg --station"; do
      # shellcheck disable=SC2086
      "$path" $wrong >"$work/out" 2>"$work/err"
      status=$?
      [ $status -eq 2 ] || fail "$name $wrong: status $status, not 2"
      [ "$(sed -n 2p "$work/err")" = "Try '$name --help'." ] || fail "$name $wrong: no hint to --help"
    done
    "$path" verify --package "$work/no-such-folder" >"$work/out" 2>"$work/err"
    [ $? -eq 2 ] || fail "$name verify of a missing folder: not refused with status 2"
    # A trusted-key folder that is not there must not read as "no key trusted".
    mkdir -p "$work/empty-package"
    "$path" verify --package "$work/empty-package" --trusted-keys "$work/no-such-keys" >"$work/out" 2>"$work/err"
    [ $? -eq 2 ] || fail "$name verify with a missing --trusted-keys folder: not refused with status 2"

    "$path" info --help >"$work/out" 2>"$work/err" || fail "$name info --help: status $?"
    grep -q "^Usage: $name info \[--serial HEX\] \[--json\]" "$work/out" || fail "$name info --help: no 'Usage: $name info' line"
    grep -q -- "^  --serial HEX" "$work/out" || fail "$name info --help lists no info options"
    # info's wrong command lines: status 2, the words, and the hint; no unit is looked at.
    while IFS='|' read -r wrong words; do
      # shellcheck disable=SC2086
      "$path" $wrong >"$work/out" 2>"$work/err"
      status=$?
      [ $status -eq 2 ] || fail "$name $wrong: status $status, not 2"
      [ -s "$work/out" ] && fail "$name $wrong wrote to stdout"
      [ "$(head -n 1 "$work/err")" = "$name: $words" ] || fail "$name $wrong: said $(head -n 1 "$work/err")"
      [ "$(sed -n 2p "$work/err")" = "Try '$name --help'." ] || fail "$name $wrong: no hint to --help"
    done <<'TABLE'
info --serial|--serial needs a value
info --serial 12AB3|--serial needs the unit's serial number as 8 hexadecimal digits (e.g. 00012AB3), got "12AB3"
info --serial 0001XAB3|--serial needs the unit's serial number as 8 hexadecimal digits (e.g. 00012AB3), got "0001XAB3"
info --package pkg|info: unknown argument: --package
info --station|info: unknown argument: --station
info stray-word|info: unknown argument: stray-word
TABLE

    # The gang station starts its workers with --slot, --attempt and --release-id: accepted,
    # not advertised; a station follows its release itself.
    "$path" --help >"$work/out"
    grep -qE -- "--(slot|attempt|release-id)" "$work/out" && fail "$name --help shows the station's own worker options"
    "$path" --slot 3 --attempt 2 --release-id 5 --version >/dev/null 2>"$work/err" ||
      fail "$name no longer accepts --slot, --attempt and --release-id: $(cat "$work/err")"
    for conf in '$XDG_CONFIG_HOME/vlx730/station.conf' /etc/vlx730/station.conf; do
      grep -qF -- "$conf" "$work/out" || fail "$name --help does not say that station.conf is read from $conf"
    done
    for wrong in "--release-id 0" "--release-id x" "--station --release-id 5"; do
      # shellcheck disable=SC2086
      "$path" $wrong >"$work/out" 2>"$work/err"
      [ $? -eq 2 ] || fail "$name $wrong: not refused with status 2"
    done

    "$path" --station --gang abc >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 2 ] || fail "$name --station --gang abc: status $status, not 2"
    head -n 1 "$work/err" | grep -q -- '--gang needs a number' ||
      fail "$name --station --gang abc does not say that --gang needs a number: $(cat "$work/err")"
  fi

  # help2man sets options in bold with escaped dashes: \fB\-\-package\fR.
  "$path" --help | options_of >"$work/help-options"
  [ -s "$work/help-options" ] || fail "$name --help lists no options"
  zcat "$man_dir/$name.1.gz" | sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/^\.TP$//' |
    grep -oE -- '^--[a-z][a-z-]*' | sed 's/^/ /' | options_of >"$work/man-options"
  diff -u "$work/help-options" "$work/man-options" >"$work/diff" ||
    fail "$name: --help and the man page list different options: $(cat "$work/diff")"
done

# The options the station window shares with `vlx730-update --station`: a command line that
# breaks a rule between them, or a --package where station.conf makes the station follow the
# server's releases, is refused by both programs, with the same words, rather than one of the
# two being dropped.
update="" station=""
for path in "$@"; do
  case $(basename "$path") in
  vlx730-update) update=$path ;;
  vlx730-station) station=$path ;;
  esac
done
if [ -n "$update" ] && [ -n "$station" ]; then
  # A station.conf that makes every station follow the server's releases (the table's
  # "follow" rows); the other rows keep the settings of the environment.
  mkdir -p "$work/follow/vlx730"
  echo "release-from-server = yes" >"$work/follow/vlx730/station.conf"
  while IFS='|' read -r shared words conf; do
    words=${words//CONF/$work/follow/vlx730/station.conf}
    for run in "$update --station --gang 2" "$update --station" "$station"; do
      name=$(basename "${run%% *}")
      # A program that took the line would wait for units or a release: bounded, it fails here.
      if [ "$conf" = follow ]; then
        # shellcheck disable=SC2086
        XDG_CONFIG_HOME=$work/follow timeout 20 $run $shared >"$work/out" 2>"$work/err" </dev/null
      else
        # shellcheck disable=SC2086
        timeout 20 $run $shared >"$work/out" 2>"$work/err" </dev/null
      fi
      status=$?
      [ $status -eq 2 ] || fail "$run $shared: status $status, not 2"
      [ -s "$work/out" ] && fail "$run $shared wrote to stdout"
      [ "$(head -n 1 "$work/err")" = "$name: $words" ] || fail "$run $shared: said $(head -n 1 "$work/err")"
    done
  done <<'TABLE'
--no-history --history-server postgresql://plant/history|--history-server needs the local history, which --no-history turns off
--history-server postgresql://plant/history --no-history|--history-server needs the local history, which --no-history turns off
--no-history --history runs.db|--history and --no-history exclude each other
--release-from-server --group line-3 --package pkg|--release-from-server and --package exclude each other
--package pkg --release-from-server|--release-from-server and --package exclude each other
--package pkg|--package and release-from-server = yes in CONF exclude each other|follow
--verify-retries x|--verify-retries needs a whole number of 0 or more
--check-retries 2 --package|--package needs a value
--lot|--lot needs a value
TABLE
  # `run OPTION VALUE` ends with exit 2 before doing anything: nothing on stdout, `said` on
  # stderr after the program's name, and the hint to --help under it.
  refuses_text() {
    local run=$1 option=$2 value=$3 said=$4 name status
    name=$(basename "${run%% *}")
    # shellcheck disable=SC2086
    timeout 20 $run "$option" "$value" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    [ $status -eq 2 ] || fail "$run $option '$value': status $status, not 2"
    [ -s "$work/out" ] && fail "$run $option '$value' wrote to stdout"
    [ "$(head -n 1 "$work/err")" = "$name: $said" ] || fail "$run $option '$value': said $(head -n 1 "$work/err")"
    [ "$(sed -n 2p "$work/err")" = "Try '$name --help'." ] || fail "$run $option '$value': no hint to --help"
  }
  # A gang takes 1 to 64 units, in both station programs alike.
  for run in "$update --station" "$station"; do
    for n in 0 65; do
      refuses_text "$run" --gang "$n" "--gang needs a number of units from 1 to 64, got \"$n\""
    done
    # shellcheck disable=SC2086
    timeout 20 $run --gang 64 --version >/dev/null 2>"$work/err" </dev/null ||
      fail "$run --gang 64 --version: refused: $(cat "$work/err")"
  done
  # The lot is shown on screens and in CSV cells as it is: every program, a single run too,
  # refuses a text that would need escaping there, with the same words, the text escaped.
  lot_words='--lot needs a lot of 1 to 40 printable characters, without a space at either end, got'
  while IFS='|' read -r lot shown; do
    lot=$(printf '%b' "$lot")
    for run in "$update" "$update --station" "$update --station --gang 2" "$station"; do
      refuses_text "$run" --lot "$lot" "$lot_words \"$shown\""
    done
  done <<'TABLE'
|
 LOT-7| LOT-7
LOT\t7|LOT\x097
LOT\033[2J|LOT\x1b[2J
AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA|AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA
TABLE
  for run in "$update" "$update --station --gang 2" "$station"; do
    # shellcheck disable=SC2086
    $run --lot "ロット 2027/01" --help >/dev/null 2>"$work/err" || fail "$run refuses a lot of text: $(cat "$work/err")"
  done
  # The work order and the operator follow the lot's rule on every program, each in its own words.
  while IFS='|' read -r option words; do
    for run in "$update" "$update --station --gang 2" "$station"; do
      refuses_text "$run" "$option" "$(printf 'WO\0337')" \
        "$option needs $words of 1 to 40 printable characters, without a space at either end, got \"WO\x1b7\""
      # shellcheck disable=SC2086
      $run "$option" "佐藤 WO/7" --help >/dev/null 2>"$work/err" || fail "$run $option refuses a text: $(cat "$work/err")"
    done
  done <<'TABLE'
--work-order|a work order
--operator|a name
TABLE
  # An empty --history-server names no server: the workers a station starts get it beside --no-history.
  "$update" --station --no-history --history-server "" --help >/dev/null 2>"$work/err" ||
    fail "vlx730-update refuses --no-history with an empty --history-server: $(cat "$work/err")"
  "$station" --no-history --history-server "" --help >/dev/null 2>"$work/err" ||
    fail "vlx730-station refuses --no-history with an empty --history-server: $(cat "$work/err")"
fi

echo "$failures failed"
[ $failures -eq 0 ]
