#!/bin/sh
# A range and the gain set over SCPI show in the main window, as a user sees
# it under a real X server: after "SENS:CURR:RANG 1E-6" and *OPC? the option
# "1 uA" is checked and "Auto" not (screenshots before and after differ on
# exactly those two option buttons), and the gain read-out says 0.50.
#   scpi_window_x11.sh VELMORA WINDOW_SHOT
# With SCPI_SCREENSHOT_DIR set, the pictures are kept there. Every wait is bounded.
set -u

program=$1
shot=$2

fail() {
  echo "FAIL: $*" >&2
  [ -n "${work:-}" ] && [ -f "$work/program.out" ] && sed 's/^/program: /' "$work/program.out" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

ask() { scpi "$port" "$@"; }

inner() {
  prepare_run "$program"
  port=$(free_port)
  launch ./Velmora --simulate --scpi="$port"
  wait_window "main window" "TransImpedance Amplifier Control"
  wait_for 20 sh -c "[ \"\$(xwininfo -id $win | sed -n 's/.*Map State: //p')\" = IsViewable ]" || fail "window not shown"
  [ "$(ask 'SENS:CURR:RANG:AUTO?')" = 1 ] || fail "not on automatic ranging at start"
  sleep 0.5
  "$shot" grab "$win" "$work/before.png" || fail "no screenshot"

  [ "$(ask 'SENS:CURR:RANG 1E-6' '*OPC?' 'OUTP:GAIN 0.5' '*OPC?' | tr '\n' ' ')" = "1 1 " ] || fail "*OPC? did not answer 1"
  sleep 0.3  # the repaint after the published state and readings
  "$shot" grab "$win" "$work/after.png" || fail "no screenshot"

  # The option buttons of the current panel, in pixels of the window: the
  # client area (8055 x 5055 twips) sits below the menu bar.
  height=$(xwininfo -id "$win" | sed -n 's/.*Height: *//p')
  top=$((height - 5055 / 15))
  rects=""
  for t in 3480 3000 2520 2040 1560 1080; do
    rects="$rects $(((120 + 1560) / 15)),$((top + (120 + t) / 15)),$((735 / 15)),$((255 / 15))"
  done
  # shellcheck disable=SC2086
  counts=$("$shot" diff "$work/before.png" "$work/after.png" $rects | tr '\n' ' ')
  set -- $counts
  [ "$#" -eq 6 ] || fail "no pixel counts: $counts"
  [ "$2" -gt 0 ] || fail "the option 1 uA looks the same after the range was set over SCPI ($counts)"
  [ "$6" -gt 0 ] || fail "the option Auto looks the same after the range was set over SCPI ($counts)"
  for n in "$1" "$3" "$4" "$5"; do
    [ "$n" -eq 0 ] || fail "another option changed its look ($counts)"
  done
  if [ -n "${SCPI_SCREENSHOT_DIR:-}" ]; then
    mkdir -p "$SCPI_SCREENSHOT_DIR" && cp "$work/before.png" "$work/after.png" "$SCPI_SCREENSHOT_DIR/"
  fi
  [ "$(ask 'OUTP:GAIN?')" = 0.50 ] || fail "gain over SCPI"
  end_program
  echo "PASS"
}

x11_test "$0" "$program" "$shot"
