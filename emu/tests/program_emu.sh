#!/bin/sh
# The program itself (no --simulate) on the real libftdi1 over the emulated
# chip, under Xvfb: the setup file names the emulated serial number, the
# readings log shows the read-outs of the emulated inputs and the caption is
# the standard one; unplugged, the caption says " - no device" and the log
# records the gap; plugged in again, the readings resume by themselves. A
# copy without a display and a windowed one never drive the instrument
# together, whichever starts first.
# Prints the measured times (lines starting "MEASURED"); with
# EMU_SCREENSHOT_DIR set, leaves screenshots of the caption there.
#   program_emu.sh VELMORA SHIM
# VELMORA is the program, SHIM the emulator library given to it with
# LD_PRELOAD (only to the program: it needs the program's sanitizer runtime).
# Every wait is bounded.
set -u

program=$1
shim=$2

fail() {
  echo "FAIL: $*" >&2
  [ -n "${work:-}" ] && [ -f "$work/program.out" ] && sed 's/^/program: /' "$work/program.out" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

title="TransImpedance Amplifier Control"

# has_row PANEL READOUT: the log has a row of that panel with that read-out.
has_row() { tr -d '\r' <"$work/log.csv" | grep -q "^[0-9.]*,$1,[^,]*,[^,]*,[^,]*,$2,"; }
caption() { xdotool getwindowname "$win"; }
caption_is() { [ "$(caption)" = "$1" ]; }
ms() { echo $(($(date +%s%N) / 1000000)); }
log_rows() { tr -d '\r' <"$work/log.csv"; }
# The rows after the last line matching $1.
rows_after() { log_rows | awk -v m="$1" 'index($0, m) { found = NR; delete rows; n = 0; next } found { rows[++n] = $0 } END { for (i = 1; i <= n; i++) print rows[i] }'; }
has_reading_after() { rows_after "$1" | grep -q ',current,\|,peak,'; }
shot() {
  [ -n "${EMU_SCREENSHOT_DIR:-}" ] || return 0
  mkdir -p "$EMU_SCREENSHOT_DIR"
  import -window root "$EMU_SCREENSHOT_DIR/$1.png" 2>/dev/null || echo "no screenshot $1" >&2
}

inner() {
  prepare_run "$program"
  printf '[VELMORA]\r\nUSB = 0, EMU00001\r\nUA = 0\r\nVOLTS = 0\r\nTIA = 1E6\r\n1ST = 10\r\n2ND = 10\r\n3RD = 10\r\n' \
    >"$work/run/VelmoraCfg/Velmora.stp"
  echo ok >"$work/control"
  if [ -n "${EMU_SCREENSHOT_DIR:-}" ]; then
    # A window manager only for the pictures, so that the caption shows in a title bar.
    XDG_CONFIG_HOME="$work/config" openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids="$pids $!"
    wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"
    sleep 1
  fi

  launch env VELMORA_EMU_DEVICES="OTHER001;EMU00001" VELMORA_EMU_INPUTS=5,0.5 \
    VELMORA_EMU_CONTROL="$work/control" VELMORA_EMU_LOG="$work/usb.log" LD_PRELOAD="$shim" ./Velmora --log "$work/log.csv"
  wait_window "main window" "$title"

  # 5 uA and 0.5 V at the emulated converters, through libftdi and the bus.
  wait_for 20 has_row current 5.0 || fail "no current read-out 5.0: $(tr -d '\r' <"$work/log.csv" | tail -n 3)"
  wait_for 10 has_row peak 0.50 || fail "no peak read-out 0.50: $(tr -d '\r' <"$work/log.csv" | tail -n 3)"
  caption_is "$title - logging to log.csv" || fail "caption '$(caption)'"
  shot caption-with-device

  # Unplugged: the caption says so, the log has the event and no zero readings.
  t0=$(ms)
  echo unplug >"$work/control"
  wait_for 10 sh -c "xdotool getwindowname $win | grep -q ' - no device'" || fail "no ' - no device': '$(caption)'"
  t1=$(ms)
  caption_is "$title - no device - logging to log.csv" || fail "caption while unplugged '$(caption)'"
  wait_for 5 sh -c "tr -d '\r' <'$work/log.csv' | grep -q ',event,,,,device lost,\$'" || fail "no 'device lost' row"
  lists_before=$(grep -c '^libusb_get_device_list$' "$work/usb.log")
  sleep 4.5  # two tries to open it again
  has_reading_after ",device lost," && fail "readings logged while unplugged: $(rows_after ',device lost,')"
  caption_is "$title - no device - logging to log.csv" || fail "caption while unplugged '$(caption)'"
  shot caption-no-device
  # The ticks go on: the device is looked for again every 2 s. (The gain rows
  # are no sign of them: the log writes one only when the gain changes.)
  tries=$(($(grep -c '^libusb_get_device_list$' "$work/usb.log") - lists_before))
  [ "$tries" -ge 2 ] || fail "no ticks while unplugged ($tries device lists in 4.5 s)"
  rows_after ",device lost," | grep -q ",gain," && fail "gain rows while unplugged and nothing changed: $(rows_after ',device lost,')"

  # Plugged in again: back by itself, readings resume, the note goes.
  t2=$(ms)
  echo ok >"$work/control"
  wait_for 10 sh -c "tr -d '\r' <'$work/log.csv' | grep -q ',event,,,,device back,\$'" || fail "no 'device back' row"
  wait_for 10 has_reading_after ",device back," || fail "no readings after the device came back"
  t3=$(ms)
  wait_for 5 caption_is "$title - logging to log.csv" || fail "caption after replug '$(caption)'"
  wait_for 10 sh -c "tr -d '\r' <'$work/log.csv' | awk -F, '/device back/ { b = 1 } b && \$2 == \"current\" && \$6 == \"5.0\"' | grep -q ." ||
    fail "no current read-out 5.0 after the return"

  echo "MEASURED unplug to ' - no device': $((t1 - t0)) ms"
  echo "MEASURED replug to the first reading: $((t3 - t2)) ms"
  echo "MEASURED device lists made while unplugged, in 4.5 s: $tries"

  # A copy without a display on the same instrument ends at once, touching nothing.
  second=$(cd "$work/run" && timeout 20 env -u DISPLAY VELMORA_EMU_DEVICES="OTHER001;EMU00001" \
    VELMORA_EMU_CONTROL="$work/control" LD_PRELOAD="$shim" ./Velmora --headless 2>&1)
  status=$?
  [ "$status" -eq 3 ] || fail "second copy without a display ended with $status: $second"
  echo "$second" | grep -q "another copy of this program drives this instrument: process [0-9]*, with its window on another display" ||
    fail "second copy said: $second"

  end_program

  # And the other way round: the copy without a display first, then a windowed one.
  (cd "$work/run" && exec env -u DISPLAY VELMORA_EMU_DEVICES="EMU00001" VELMORA_EMU_INPUTS=5,0.5 \
    VELMORA_EMU_CONTROL="$work/control" LD_PRELOAD="$shim" ./Velmora --headless --log "$work/headless.csv") \
    >"$work/headless.out" 2>&1 &
  headless=$!
  pids="$headless $pids"
  wait_for 20 sh -c "tr -d '\r' <'$work/headless.csv' | grep -q ',current,.*,5.0,'" ||
    fail "no readings without a display: $(cat "$work/headless.out")"
  # A windowed start (from the menu, say) opens a window on the service: its
  # caption names the service's process and shows the instrument reading; the
  # window's process never opens the device. Closing it (Ctrl+Q) ends only
  # that process, with status 0; the service reads on. (Where there is no
  # window on the service, the box and status 3: app_x11_service_window.)
  (cd "$work/run" && exec timeout 30 env VELMORA_EMU_DEVICES="EMU00001" VELMORA_EMU_CONTROL="$work/control" \
    LD_PRELOAD="$shim" ./Velmora) >"$work/windowed.out" 2>&1 &
  windowed_pid=$!
  wait_for 20 sh -c "xdotool search --name ' - service, process $headless\$' >/dev/null 2>&1" ||
    fail "no window on the service: $(cat "$work/windowed.out")"
  win=$(xdotool search --name " - service, process $headless\$" | head -n 1)
  wait_for 10 sh -c "[ \"\$(xdotool getwindowname $win)\" = '$title - logging to headless.csv - service, process $headless' ]" ||
    fail "caption of the window on the service: $(xdotool getwindowname "$win")"
  # No window manager here: the keys go to the window given the focus.
  xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+q
  wait "$windowed_pid"
  status=$?
  [ "$status" -eq 0 ] || fail "the window on the service ended with $status: $(cat "$work/windowed.out")"
  rows=$(tr -d '\r' <"$work/headless.csv" | wc -l)
  wait_for 10 sh -c "[ \$(tr -d '\r' <'$work/headless.csv' | wc -l) -gt $rows ]" ||
    fail "the service stopped reading when the window closed"
  kill -TERM "$headless"
  wait "$headless" || fail "the copy without a display ended with $?: $(cat "$work/headless.out")"
  # Every copy has ended: none of their lock files stays behind.
  stale=$(ls "$XDG_RUNTIME_DIR" | grep -E '^Velmora-.*\.(lock|service\.sock)$')
  [ -z "$stale" ] || fail "lock files or service sockets left after every copy ended: $stale"
  echo "PASS"
}

x11_test "$0" "$program" "$shim"
