#!/bin/sh
# A copy still starting counts as running: while the first copy waits in its
# USB device list (-usb), its main window already exists, hidden, as an X
# window with its caption, and a second copy started then ends at once
# without a window of its own. Xvfb with openbox.
#   starting_copy_x11.sh VELMORA TEST_WINDOW
# Every wait is bounded.
set -u

program=$1
testwin=$2
caption="TransImpedance Amplifier Control"

fail() {
  echo "FAIL [starting copy]: $*" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

inner() {
  prepare_run "$program"
  start_wm

  launch ./Velmora -usb --simulate
  first=$pid
  wait_for 20 sh -c 'xdotool search --onlyvisible --name "USB Device Information" >/dev/null' ||
    fail "the device list did not open: $(cat "$work/program.out")"
  xwininfo -root -tree | grep -q "\"$caption" || fail "no window of the starting copy carries the caption"
  before=$(xwininfo -root -tree | grep -c "\"$caption")

  (cd "$work/run" && timeout 20 ./Velmora --simulate) >"$work/second.out" 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || fail "the second copy ended with $rc: $(cat "$work/second.out")"
  [ "$(xwininfo -root -tree | grep -c "\"$caption")" -eq "$before" ] || fail "the second copy made a main window"
  kill -0 "$first" 2>/dev/null || fail "the first copy ended"
  echo "PASS [starting copy]"
}

x11_test "$0" "$program" "$testwin"
