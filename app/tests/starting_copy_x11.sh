#!/bin/sh
# A copy still starting counts as running: while the first copy waits in its
# USB device list (-usb), its main window already exists, hidden, as an X
# window with its caption, and a second copy started then ends at once
# without a window of its own. The waiting copy brings its device list
# forward and keeps its main window hidden, also after Continue's start goes
# on. Xvfb with openbox.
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
  list=$(xdotool search --onlyvisible --name "USB Device Information" | head -n 1)
  # Another window in front, so that the device list must come forward.
  "$testwin" "Scratch pad" >"$work/pad" 2>&1 &
  pids="$pids $!"
  wait_for 10 grep -q '^0x' "$work/pad" || fail "the test window did not start"
  pad=$(head -n 1 "$work/pad")
  wait_for 10 sh -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = \"$(printf '%d' "$pad")\" ]" ||
    fail "the test window never became active"

  (cd "$work/run" && timeout 20 ./Velmora --simulate) >"$work/second.out" 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || fail "the second copy ended with $rc: $(cat "$work/second.out")"
  [ "$(xwininfo -root -tree | grep -c "\"$caption")" -eq "$before" ] || fail "the second copy made a main window"
  kill -0 "$first" 2>/dev/null || fail "the first copy ended"
  wait_for 10 sh -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = \"$list\" ]" ||
    fail "the device list did not come forward (active: $(xdotool getactivewindow getwindowname 2>&1))"
  sleep 0.5
  if xdotool search --onlyvisible --name "$caption" >/dev/null 2>&1; then
    fail "the waiting copy's main window was shown before Continue"
  fi
  echo "PASS [starting copy]"
}

x11_test "$0" "$program" "$testwin"
