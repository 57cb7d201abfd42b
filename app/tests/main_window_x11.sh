#!/bin/sh
# The main window's place against a real X server (Xvfb) with a window manager
# (openbox): the place saved in the configuration file is where the window's
# frame appears at the next start, every time, and a window moved by the user
# is saved where its frame stands.
#   main_window_x11.sh VELMORA TEST_WINDOW
# VELMORA is the program, TEST_WINDOW the plain Xlib window of the running-copy
# tests (a canary for the window manager's start). Every wait is bounded.
set -u

program=$1
testwin=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

# The window's line of the configuration file: "VelmoraF = 1, Top, Left".
saved_place() { saved_value VelmoraF; }
start_main() { start_program "main window" "TransImpedance Amplifier Control" --simulate; }
# The frame's top left corner in pixels, "X Y".
frame_corner() { frame_geometry | cut -d' ' -f1,2; }
frame_is() { [ "$(frame_corner)" = "$1" ]; }

inner() {
  prepare_run "$program"
  start_wm

  # The saved place (Top 3000, Left 4500 twips: 200 and 300 pixels) is where
  # the frame appears, at every start; the race with the window manager's
  # framing shows only now and then, so the start is repeated.
  for run in 1 2 3 4; do
    printf '[WINDOWS]\r\nVelmoraF = 1, 3000, 4500\r\n\r\n' >"$(cfg_file)"
    start_main
    wait_for 5 frame_is "300 200" || fail "start $run: frame at $(frame_corner), saved place 300 200"
    end_program
    [ "$(saved_place)" = "1, 3000, 4500" ] || fail "start $run: saved '$(saved_place)' for a window left in place"
  done

  # A window the user moves is saved where its frame stands.
  start_main
  wait_for 5 frame_is "300 200" || fail "frame at $(frame_corner), saved place 300 200"
  xdotool windowmove "$win" 451 276
  wait_for 5 sh -c "xwininfo -id $win | grep -q 'Absolute upper-left X:  451'" || fail "window did not move"
  corner=$(frame_corner)
  end_program
  fx=${corner% *}
  fy=${corner#* }
  want="1, $((fy * 15)), $((fx * 15))"
  [ "$(saved_place)" = "$want" ] || fail "moved window saved as '$(saved_place)', frame at $corner ($want)"
  echo "PASS"
}

x11_test "$0" "$program" "$testwin"
