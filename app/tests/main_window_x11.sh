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


cfg() { echo "$work/run/VelmoraCfg/Velmora.cfg"; }
# The window's line of the configuration file: "VelmoraF = 1, Top, Left".
saved_place() { tr '\r' '\n' <"$(cfg)" | sed -n 's/^VelmoraF = //p'; }

# start_program: runs the program with the simulated instrument; sets pid and win.
start_program() {
  (cd "$work/run" && exec ./Velmora --simulate) >"$work/program.out" 2>&1 &
  pid=$!
  wait_for 20 sh -c 'xdotool search --name "TransImpedance Amplifier Control" >/dev/null' ||
    fail "no main window: $(cat "$work/program.out")"
  win=$(xdotool search --name "TransImpedance Amplifier Control" | head -n 1)
  wait_for 10 is_state "$win" Normal || fail "main window never managed"
  wait_for 10 sh -c "xprop -id $win _NET_FRAME_EXTENTS | grep -q ' = '" || fail "main window has no frame"
}
# end_program: SIGTERM runs the shutdown, which saves the configuration file.
end_program() {
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || fail "program ended with $status: $(cat "$work/program.out")"
}
# The frame's top left corner in pixels, "X Y", from the client's place and the frame extents.
frame_corner() {
  extents=$(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.* = //; s/,//g')
  left=$(echo "$extents" | cut -d' ' -f1)
  top=$(echo "$extents" | cut -d' ' -f3)
  x=$(xwininfo -id "$win" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$win" | sed -n 's/.*Absolute upper-left Y: *//p')
  echo "$((x - left)) $((y - top))"
}
frame_is() { [ "$(frame_corner)" = "$1" ]; }

inner() {
  work=$(mktemp -d)
  trap cleanup EXIT
  mkdir -p "$work/rt" "$work/run/VelmoraCfg" && chmod 700 "$work/rt"
  export XDG_RUNTIME_DIR="$work/rt"
  export QT_QPA_PLATFORM=xcb
  cp "$program" "$work/run/Velmora" || fail "cannot copy the program"
  start_wm

  # The saved place (Top 3000, Left 4500 twips: 200 and 300 pixels) is where
  # the frame appears, at every start; the race with the window manager's
  # framing shows only now and then, so the start is repeated.
  for run in 1 2 3 4; do
    printf '[WINDOWS]\r\nVelmoraF = 1, 3000, 4500\r\n\r\n' >"$(cfg)"
    start_program
    # The program corrects the place for at most 2 s after the frame appears.
    wait_for 5 frame_is "300 200" || fail "start $run: frame at $(frame_corner), saved place 300 200"
    end_program
    [ "$(saved_place)" = "1, 3000, 4500" ] || fail "start $run: saved '$(saved_place)' for a window left in place"
  done

  # A window the user moves is saved where its frame stands.
  start_program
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

if [ "${X11_TEST_INNER:-}" = 1 ]; then
  : >"$X11_TEST_STARTED"
  inner
  exit $?
fi

run_in_xvfb "$0" "$program" "$testwin"
