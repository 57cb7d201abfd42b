#!/bin/sh
# The documentation window's place and size against a real X server (Xvfb)
# with a window manager (openbox): a window left open comes back with its
# frame where it was saved and as large as it was saved, start after start,
# so that a file saved and read back unchanged stays unchanged (a saved
# corner of 0, 0 included).
#   help_window_x11.sh VELMORA TEST_WINDOW
# Every wait is bounded.
set -u

program=$1
testwin=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

saved_help() { saved_value HelpF; }
frame_is() { [ "$(frame_geometry)" = "$1" ]; }

inner() {
  prepare_run "$program"
  cp -r "$(dirname "$0")/../../data/VelmoraHlp" "$work/run/" || fail "cannot copy the manual"
  start_wm

  # Top 3000, Left 4500, Height 6000, Width 9000 twips: the frame at 300, 200
  # and 600 x 400 pixels; then the top left corner of the screen.
  for place in "3000, 4500, 6000, 9000|300 200 600 400" "0, 0, 6000, 9000|0 0 600 400"; do
    line="1, ${place%|*}"
    want=${place#*|}
    printf '[WINDOWS]\r\nVelmoraF = 1, 3000, 4500\r\nHelpF = %s\r\n\r\n' "$line" >"$(cfg_file)"
    for run in 1 2 3; do
      start_program "documentation window" "Velmora Documentation" --simulate
      wait_for 5 frame_is "$want" || fail "start $run of '$line': frame $(frame_geometry), saved $want"
      end_program
      [ "$(saved_help)" = "$line" ] || fail "start $run: saved '$(saved_help)' for a window left as '$line'"
    done
  done
  echo "PASS"
}

x11_test "$0" "$program" "$testwin"
