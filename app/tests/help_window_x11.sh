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
    # The main window elsewhere: a window opening at another one's corner is cascaded.
    printf '[WINDOWS]\r\nVelmoraF = 1, 9000, 9000\r\nHelpF = %s\r\n\r\n' "$line" >"$(cfg_file)"
    for run in 1 2 3; do
      start_program "documentation window" "Velmora Documentation" --simulate
      wait_for 5 frame_is "$want" || fail "start $run of '$line': frame $(frame_geometry), saved $want"
      end_program
      [ "$(saved_help)" = "$line" ] || fail "start $run: saved '$(saved_help)' for a window left as '$line'"
    done
  done
  # A place kept from a taller screen (1404 px down) comes back wholly on this
  # 1280x1024 one; a window asked for at the main window's corner is cascaded.
  printf '[WINDOWS]\r\nVelmoraF = 1, 3000, 4500\r\nHelpF = 1, 21060, 3000, 6000, 9000\r\n\r\n' >"$(cfg_file)"
  start_program "documentation window" "Velmora Documentation" --simulate
  inside() { set -- $(frame_geometry); [ "$1" -ge 0 ] && [ "$2" -ge 0 ] && [ $(($1 + $3)) -le 1280 ] && [ $(($2 + $4)) -le 1024 ]; }
  wait_for 5 inside || fail "a place from a taller screen left the frame at $(frame_geometry)"
  end_program
  printf '[WINDOWS]\r\nVelmoraF = 1, 3000, 4500\r\nHelpF = 1, 3000, 4500, 6000, 9000\r\n\r\n' >"$(cfg_file)"
  start_program "documentation window" "Velmora Documentation" --simulate
  help_win=$win
  wait_window "main window" "^TransImpedance Amplifier Control"
  wait_framed "main window"
  main_at=$(frame_geometry | cut -d' ' -f1,2)
  win=$help_win
  apart() { [ "$(frame_geometry | cut -d' ' -f1,2)" != "$main_at" ]; }
  wait_for 5 apart || fail "the documentation window opened over the main window at $main_at"
  end_program
  echo "PASS"
}

x11_test "$0" "$program" "$testwin"
