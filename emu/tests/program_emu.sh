#!/bin/sh
# The program itself (no --simulate) on the real libftdi1 over the emulated
# chip, under Xvfb: the setup file names the emulated serial number, the
# readings log shows the read-outs of the emulated inputs and the caption is
# the standard one.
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

inner() {
  work=$(mktemp -d)
  trap cleanup EXIT
  mkdir -p "$work/rt" "$work/run/VelmoraCfg" && chmod 700 "$work/rt"
  export XDG_RUNTIME_DIR="$work/rt"
  export QT_QPA_PLATFORM=xcb
  cp "$program" "$work/run/Velmora" || fail "cannot copy the program"
  printf '[VELMORA]\r\nUSB = 0, EMU00001\r\nUA = 0\r\nVOLTS = 0\r\nTIA = 1E6\r\n1ST = 10\r\n2ND = 10\r\n3RD = 10\r\n' \
    >"$work/run/VelmoraCfg/Velmora.stp"
  echo ok >"$work/control"

  (cd "$work/run" && exec env VELMORA_EMU_DEVICES="OTHER001;EMU00001" VELMORA_EMU_INPUTS=5,0.5 \
    VELMORA_EMU_CONTROL="$work/control" LD_PRELOAD="$shim" ./Velmora --log "$work/log.csv") \
    >"$work/program.out" 2>&1 &
  pid=$!
  pids="$pids $pid"
  wait_for 20 sh -c "xdotool search --name '$title' >/dev/null" || fail "no main window"
  win=$(xdotool search --name "$title" | head -n 1)

  # 5 uA and 0.5 V at the emulated converters, through libftdi and the bus.
  wait_for 20 has_row current 5.0 || fail "no current read-out 5.0: $(tr -d '\r' <"$work/log.csv" | tail -n 3)"
  wait_for 10 has_row peak 0.50 || fail "no peak read-out 0.50: $(tr -d '\r' <"$work/log.csv" | tail -n 3)"
  caption_is "$title - logging to log.csv" || fail "caption '$(caption)'"

  kill -TERM "$pid"
  wait "$pid"
  status=$?
  pids=""
  [ "$status" -eq 0 ] || fail "program ended with $status"
  echo "PASS"
}

if [ "${X11_TEST_INNER:-}" = 1 ]; then
  : >"$X11_TEST_STARTED"
  inner
  exit $?
fi

run_in_xvfb "$0" "$program" "$shim"
