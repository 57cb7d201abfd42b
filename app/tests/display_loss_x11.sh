#!/bin/sh
# The display going away under the running program (a logout that ends the X
# server, a crashed XWayland): the toolkit ends the process, but first the
# shutdown steps run from the models: the configuration file is saved, the
# potentiometer stored and the device closed.
#   display_loss_x11.sh VELMORA TEST_WINDOW
# The X server (Xvfb) is started here, so that the test can end it; openbox
# manages the windows. Every wait is bounded.
set -u

program=$1
testwin=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

prepare_run "$program"
cfg=$(cfg_file)
printf '[WINDOWS]\r\nVelmoraF = 1, 3000, 4500\r\n\r\n[PGrp]\r\nPotPos =      42\r\n\r\n' >"$cfg"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
pids="$xvfb"
wait_for 20 grep -q '[0-9]' "$work/display" || fail "no X server: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
start_wm

launch ./Velmora --simulate
app=$pid
wait_window "main window" "TransImpedance Amplifier Control"
sleep 1  # a few poll ticks

kill "$xvfb"
wait "$xvfb" 2>/dev/null
tries=150
while kill -0 "$app" 2>/dev/null && [ "$tries" -gt 0 ]; do
  sleep 0.1
  tries=$((tries - 1))
done
kill -0 "$app" 2>/dev/null && fail "the program did not end without its display: $(cat "$work/program.out")"
pids=""
grep -q 'the display is gone' "$work/program.out" || fail "no shutdown ran: $(cat "$work/program.out")"
lines=$(tr '\r' '\n' <"$cfg" | grep -c -e '^HelpF = ' -e '^OnTop = ' -e '^PotPos = ')
[ "$lines" -eq 3 ] || fail "the configuration file was not saved: $(cat "$cfg")"
tr '\r' '\n' <"$cfg" | grep -q '^PotPos =      42$' || fail "the saved gain factor changed: $(cat "$cfg")"
echo "PASS"
