#!/bin/sh
# The device list opens another instrument in a copy of its own: the real
# libftdi1 over two emulated chips, under Xvfb with openbox. A copy for the
# setup file's instrument waits in its device list (-usb); "Open in a New
# Window" (Alt+N) on the other listed device starts the program's own file
# with the one word --serial=SERIAL, and that copy shows its window with the
# serial number in its caption.
#   devinfo_open.sh VELMORA SHIM TESTWINDOW
# Every wait is bounded.
set -u

program=$1
shim=$2
testwin=$3

fail() {
  echo "FAIL: $*" >&2
  [ -n "${work:-}" ] && [ -f "$work/a.out" ] && sed "s/^/a.out: /" "$work/a.out" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

title="TransImpedance Amplifier Control"
devices="AAAA0001;BBBB0002"

inner() {
  prepare_run "$program"
  printf '[VELMORA]\r\nUSB = 0, BBBB0002\r\n' >"$work/run/VelmoraCfg/Velmora.stp"
  start_wm

  (cd "$work/run" && exec env VELMORA_EMU_DEVICES="$devices" LD_PRELOAD="$shim" ./Velmora -usb) >"$work/a.out" 2>&1 &
  a=$!
  pids="$a $pids"
  wait_for 20 sh -c 'xdotool search --onlyvisible --name "USB Device Information" >/dev/null' ||
    fail "the device list did not open"
  list=$(xdotool search --onlyvisible --name "USB Device Information" | head -n 1)
  xdotool windowactivate --sync "$list" 2>/dev/null || fail "the device list cannot be activated"
  # The first serial number offered is the other instrument's.
  xdotool key --clearmodifiers alt+n
  wait_for 20 sh -c "xdotool search --name '^$title - instrument AAAA0001\$' >/dev/null" ||
    fail "no window for AAAA0001: $(xdotool search --name "$title" getwindowname %@ 2>/dev/null)"
  win=$(xdotool search --name "^$title - instrument AAAA0001\$" | head -n 1)
  other=$(xdotool getwindowpid "$win") || fail "the new window names no process"
  pids="$other $pids"
  [ "$other" != "$a" ] || fail "the new window is the first copy's"
  words=$(tr '\0' '\n' <"/proc/$other/cmdline")
  [ "$words" = "$(printf '%s\n%s' "$work/run/Velmora" "--serial=AAAA0001")" ] || fail "the new copy was started as: $words"
  # The first copy is still waiting in its device list, its main window hidden.
  kill -0 "$a" || fail "the first copy ended"

  kill -TERM "$other"
  wait_for 20 sh -c "! kill -0 $other 2>/dev/null" || fail "the new copy did not end"
  kill -TERM "$a"
  wait "$a"
  status=$?
  pids=""
  [ "$status" -eq 0 ] || fail "the first copy ended with $status"
  echo "PASS"
}

x11_test "$0" "$program" "$shim" "$testwin"
