#!/bin/sh
# The trend window against a real X server (Xvfb) with a window manager
# (openbox): resized by the window manager, its grid reaches the right edge
# of the plots that the curves are drawn to, at every size, in both plots
# (the axes and grid are laid out for the new size, not left at the old one).
#   trend_resize_x11.sh VELMORA MODULE TEST_WINDOW SHOT
# The screenshots are kept in $TREND_SHOTS when it is set. Every wait is bounded.
set -u

program=$1
module=$2
testwin=$3
shot=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

# rightmost_grid PNG Y0 Y1: the rightmost pixel of the grid's colour in rows Y0..Y1 (every 3rd).
rightmost_grid() {
  best=-1
  y=$2
  while [ "$y" -le "$3" ]; do
    x=$("$shot" row "$1" "$y" | awk '$2 == "e2e2e2" { x = $1 } END { print x + 0 }')
    [ "$x" -gt "$best" ] && best=$x
    y=$((y + 3))
  done
  echo "$best"
}

inner() {
  prepare_run "$program"
  cp "$module" "$work/run/VelmoraTrend.so" || fail "cannot copy the chart module"
  start_wm
  printf '[TrendF]\r\nSize = 7800, 12000\r\nSpan = 0\r\nLogAxes = -1\r\n' >"$work/run/VelmoraCfg/VelmoraTrend.cfg"
  launch ./Velmora --simulate --trend
  wait_window "trend window" "Trend Chart"
  wait_framed "trend window"
  sleep 2
  for size in "1000 700" "800 520" "1200 900" "780 500"; do
    w=${size% *}
    h=${size#* }
    xdotool windowsize "$win" "$w" "$h"
    wait_for 10 sh -c "xwininfo -id $win | grep -q 'Width: $w'" || fail "the window never took $size"
    sleep 2.5  # the next redraws and the layout after them
    png="$work/trend-$w.png"
    "$shot" grab "$win" "$png" || fail "no screenshot"
    [ -n "${TREND_SHOTS:-}" ] && cp "$png" "$TREND_SHOTS/"
    width=$("$shot" row "$png" 0 | head -n 1)
    # The plot area ends 18 px before the plot's right edge, the window's margin 9 px after that.
    want=$((width - 29))
    # Rows inside the upper and the lower plot: below the controls, above the table.
    for rows in "90 $((h / 3))" "$((h / 2 + 20)) $((h * 2 / 3))"; do
      got=$(rightmost_grid "$png" $rows)
      [ "$got" -ge $((want - 3)) ] && [ "$got" -le $((want + 3)) ] ||
        fail "at $size the grid of rows $rows ends at x $got, the plot area at $want"
    done
  done
  end_program
  echo "PASS"
}

x11_test "$0" "$program" "$module" "$testwin" "$shot"
