#!/bin/sh
# The trend window against a real X server (Xvfb) with a window manager
# (openbox): with --trend the main window is on the screen before the trend
# window; a start without it maps neither the chart module nor Qt Charts,
# which come in when the window is first opened from the menu; and a missing
# module is told in a box while the program runs on.
#   trend_window_x11.sh VELMORA MODULE TEST_WINDOW
# Every wait is bounded.
set -u

program=$1
module=$2
testwin=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
# Whether the program (pid) has mapped a file whose name holds $1 into its memory.
maps() { grep -q "$1" "/proc/$pid/maps"; }

inner() {
  prepare_run "$program"
  start_wm
  cp "$module" "$work/run/VelmoraTrend.so" || fail "cannot copy the module"

  # --trend: the main window is mapped before the trend window. The window
  # manager lists its clients in the order they were first mapped.
  launch ./Velmora --simulate --trend
  wait_for 30 sh -c "xdotool search --onlyvisible --name '^Trend Chart' >/dev/null" ||
    fail "no trend window: $(cat "$work/program.out")"
  main=$(visible "^TransImpedance Amplifier Control")
  trend=$(visible "^Trend Chart")
  [ -n "$main" ] || fail "the trend window is shown without the main window"
  order=$(xprop -root _NET_CLIENT_LIST | sed 's/.*# //; s/, /\n/g' | while read -r id; do printf '%d\n' "$id"; done)
  main_at=$(echo "$order" | grep -n -x "$main" | cut -d: -f1)
  trend_at=$(echo "$order" | grep -n -x "$trend" | cut -d: -f1)
  [ -n "$main_at" ] && [ -n "$trend_at" ] || fail "the windows are not among the managed ones: $order"
  [ "$main_at" -lt "$trend_at" ] || fail "the trend window was mapped before the main window"
  maps VelmoraTrend.so || fail "the trend window is open, yet the module is not loaded"
  end_program

  # Without --trend: nothing of the chart until its window is opened from the menu.
  start_program "main window" "TransImpedance Amplifier Control" --simulate
  sleep 1
  ! maps libQt6Charts || fail "Qt Charts loaded at a start without the trend window"
  ! maps VelmoraTrend.so || fail "the chart module loaded at a start without the trend window"
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win"
  xdotool key --window "$win" alt+c
  sleep 0.3
  xdotool key --window "$win" t
  wait_for 20 sh -c "xdotool search --onlyvisible --name '^Trend Chart' >/dev/null" ||
    fail "the menu opened no trend window: $(cat "$work/program.out")"
  maps libQt6Charts || fail "the trend window is open without Qt Charts?"
  end_program

  # A missing module: a box says so, and the program runs on and ends as ever.
  rm "$work/run/VelmoraTrend.so"
  launch ./Velmora --simulate --trend
  wait_for 20 sh -c "xdotool search --onlyvisible --name '^Velmora Trend Chart' >/dev/null" ||
    fail "no box for the missing module: $(cat "$work/program.out")"
  visible "^TransImpedance Amplifier Control" >/dev/null || fail "the main window went away"
  [ -z "$(visible '^Trend Chart')" ] || fail "a trend window without its module?"
  kill -0 "$pid" || fail "the program ended: $(cat "$work/program.out")"
  end_program
  echo "PASS"
}

x11_test "$0" "$program" "$module" "$testwin"
