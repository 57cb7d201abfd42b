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

cfg() { echo "$work/run/VelmoraCfg/Velmora.cfg"; }
saved_help() { tr '\r' '\n' <"$(cfg)" | sed -n 's/^HelpF = //p'; }

start_program() {
  (cd "$work/run" && exec ./Velmora --simulate) >"$work/program.out" 2>&1 &
  pid=$!
  wait_for 20 sh -c 'xdotool search --name "Velmora Documentation" >/dev/null' ||
    fail "no documentation window: $(cat "$work/program.out")"
  win=$(xdotool search --name "Velmora Documentation" | head -n 1)
  wait_for 10 is_state "$win" Normal || fail "documentation window never managed"
  wait_for 10 sh -c "xprop -id $win _NET_FRAME_EXTENTS | grep -q ' = '" || fail "documentation window has no frame"
}
end_program() {
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || fail "program ended with $status: $(cat "$work/program.out")"
}
# The frame in pixels, "X Y W H", from the client's place and size and the frame extents.
frame() {
  extents=$(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.* = //; s/,//g')
  l=$(echo "$extents" | cut -d' ' -f1)
  r=$(echo "$extents" | cut -d' ' -f2)
  t=$(echo "$extents" | cut -d' ' -f3)
  b=$(echo "$extents" | cut -d' ' -f4)
  info=$(xwininfo -id "$win")
  x=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(echo "$info" | sed -n 's/.*Width: *//p')
  h=$(echo "$info" | sed -n 's/.*Height: *//p')
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}
frame_is() { [ "$(frame)" = "$1" ]; }

inner() {
  work=$(mktemp -d)
  trap cleanup EXIT
  mkdir -p "$work/rt" "$work/run/VelmoraCfg" && chmod 700 "$work/rt"
  export XDG_RUNTIME_DIR="$work/rt"
  export QT_QPA_PLATFORM=xcb
  cp "$program" "$work/run/Velmora" || fail "cannot copy the program"
  cp -r "$(dirname "$0")/../../data/VelmoraHlp" "$work/run/" || fail "cannot copy the manual"
  start_wm

  # Top 3000, Left 4500, Height 6000, Width 9000 twips: the frame at 300, 200
  # and 600 x 400 pixels; then the top left corner of the screen.
  for place in "3000, 4500, 6000, 9000|300 200 600 400" "0, 0, 6000, 9000|0 0 600 400"; do
    line="1, ${place%|*}"
    want=${place#*|}
    printf '[WINDOWS]\r\nVelmoraF = 1, 3000, 4500\r\nHelpF = %s\r\n\r\n' "$line" >"$(cfg)"
    for run in 1 2 3; do
      start_program
      sleep 1  # any late correction has happened by now
      frame_is "$want" || fail "start $run of '$line': frame $(frame), saved $want"
      end_program
      [ "$(saved_help)" = "$line" ] || fail "start $run: saved '$(saved_help)' for a window left as '$line'"
    done
  done
  echo "PASS"
}

if [ "${X11_TEST_INNER:-}" = 1 ]; then
  : >"$X11_TEST_STARTED"
  inner
  exit $?
fi

run_in_xvfb "$0" "$program" "$testwin"
