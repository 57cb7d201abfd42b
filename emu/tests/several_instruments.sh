#!/bin/sh
# Two instruments at once, each in a copy of its own, on the real libftdi1
# over emulated chips with two serial numbers, under Xvfb with openbox: two
# windows (the setup file's instrument and one named by --serial), each with
# its serial number in its caption, its own SCPI port (the second copy takes
# the next free one) and its own *IDN?; a gain set on one is kept in its own
# folder and leaves the other's alone; one unplugged while the other reads
# on; a start for an instrument already in a window brings that window
# forward. Then the same without a display, and two simulated copies told
# apart by --serial.
#   several_instruments.sh VELMORA SHIM TESTWINDOW
# TESTWINDOW is the plain Xlib window the window manager's start is checked with.
# Every wait is bounded.
set -u

program=$1
shim=$2
testwin=$3

fail() {
  echo "FAIL: $*" >&2
  for f in a.out b.out; do
    [ -n "${work:-}" ] && [ -f "$work/$f" ] && sed "s/^/$f: /" "$work/$f" >&2
  done
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

title="TransImpedance Amplifier Control"
devices="AAAA0001;BBBB0002"

# copy NAME CONTROL ARGS...: a copy of the program on the emulated chips, its
# output in $work/NAME.out, its plug in the file CONTROL; sets pid.
copy() {
  c_name=$1
  c_control=$2
  shift 2
  (cd "$work/run" && exec env VELMORA_EMU_DEVICES="$devices" VELMORA_EMU_INPUTS="${inputs:-5,0.5}" \
    VELMORA_EMU_CONTROL="$c_control" LD_PRELOAD="$shim" ./Velmora "$@") >"$work/$c_name.out" 2>&1 &
  pid=$!
  pids="$pid $pids"
}
# port_of NAME: the SCPI port the copy printed.
port_of() { sed -n 's/^Velmora: SCPI on port \([0-9]*\)$/\1/p; s/^Velmora: running without a display; SCPI on port \([0-9]*\);.*/\1/p' "$work/$1.out" | head -n 1; }
printed_port() { [ -n "$(port_of "$1")" ]; }
window_named() { xdotool search --name "$1" | while read -r w; do [ "$(xdotool getwindowname "$w")" = "$1" ] && echo "$w"; done; }
near() { /usr/bin/python3 -c "import sys; sys.exit(0 if abs(float('$1') - $2) < $3 else 1)"; }
stop() {
  kill -TERM "$1"
  wait "$1" || fail "copy $1 ended with $?"
  pids=$(echo " $pids " | sed "s/ $1 / /")
}

inner() {
  prepare_run "$program"
  printf '[VELMORA]\r\nUSB = 0, AAAA0001\r\n' >"$work/run/VelmoraCfg/Velmora.stp"
  echo ok >"$work/plugA"
  echo ok >"$work/plugB"
  start_wm

  # The setup file's instrument, and another one named by --serial.
  copy a "$work/plugA" --scpi
  a=$pid
  wait_for 20 printed_port a || fail "the first copy printed no SCPI port"
  # The second starts once the first one's window is there to be found.
  wait_for 20 sh -c "[ -n \"\$(xdotool search --name '^$title\$')\" ]" || fail "no window for the setup file's instrument"
  copy b "$work/plugB" --scpi --serial=BBBB0002
  b=$pid
  wait_for 20 printed_port b || fail "the second copy printed no SCPI port"
  wait_for 20 sh -c "xdotool search --name '^$title - instrument BBBB0002\$' >/dev/null" ||
    fail "no window for BBBB0002: $(xdotool search --name "$title" getwindowname %@ 2>/dev/null)"
  winA=$(xdotool search --name "^$title\$" | head -n 1)
  winB=$(xdotool search --name "^$title - instrument BBBB0002\$" | head -n 1)
  portA=$(port_of a)
  portB=$(port_of b)
  [ "$portA" != "$portB" ] || fail "both copies on port $portA"
  [ "$portB" -gt "$portA" ] || fail "the second copy took port $portB below the first's $portA"
  idA=$(scpi "$portA" "*IDN?") || fail "no *IDN? answer on $portA"
  idB=$(scpi "$portB" "*IDN?") || fail "no *IDN? answer on $portB"
  echo "$idA" | grep -q '^Velmora,TransImpedance Amplifier,AAAA0001,' || fail "first copy's *IDN?: $idA"
  echo "$idB" | grep -q '^Velmora,TransImpedance Amplifier,BBBB0002,' || fail "second copy's *IDN?: $idB"

  # A gain set on one: kept in its own folder at its end, the other's untouched.
  gainA=$(scpi "$portA" "OUTP:GAIN?") || fail "no gain from the first copy"
  scpi "$portB" "OUTP:GAIN 0.55" "*OPC?" >/dev/null || fail "gain not set on the second copy"
  gainB=$(scpi "$portB" "OUTP:GAIN?")
  near "$gainB" 0.55 0.001 || fail "second copy's gain is $gainB"
  [ "$(scpi "$portA" "OUTP:GAIN?")" = "$gainA" ] || fail "the first copy's gain moved from $gainA"

  # A start for an instrument already in a window brings that window forward
  # and ends; no third window.
  for serial in "" "--serial=BBBB0002"; do
    (cd "$work/run" && exec timeout 20 env VELMORA_EMU_DEVICES="$devices" LD_PRELOAD="$shim" ./Velmora $serial) \
      >"$work/again.out" 2>&1
    status=$?
    [ "$status" -eq 0 ] || fail "a second start for ${serial:-the setup file's instrument} ended with $status: $(cat "$work/again.out")"
  done
  [ "$(xdotool search --name "$title" | wc -l)" -eq 2 ] || fail "more windows than two: $(xdotool search --name "$title" getwindowname %@)"

  # One unplugged while the other reads on.
  echo unplug >"$work/plugA"
  wait_for 10 sh -c "xdotool getwindowname $winA | grep -q ' - no device'" || fail "first copy never lost its device"
  sleep 1
  current=$(scpi "$portB" "FETC:CURR?") || fail "no reading from the second copy"
  near "$current" 5.0e-6 0.2e-6 || fail "the second copy read $current while the first was unplugged"
  [ "$(xdotool getwindowname "$winB")" = "$title - instrument BBBB0002" ] || fail "second caption: $(xdotool getwindowname "$winB")"
  idA=$(scpi "$portA" "*IDN?")
  echo "$idA" | grep -q ',NONE,' || fail "unplugged first copy's *IDN?: $idA"

  stop "$b"
  stop "$a"
  cfg="$work/run/VelmoraCfg"
  tr '\r' '\n' <"$cfg/instruments/BBBB0002/Velmora.cfg" | grep -q '^PotPos = *55$' ||
    fail "the second instrument's gain was not kept: $(tr '\r' '\n' <"$cfg/instruments/BBBB0002/Velmora.cfg")"
  tr '\r' '\n' <"$cfg/Velmora.cfg" | grep -q '^PotPos = *55$' && fail "the first instrument took the second one's gain"
  [ -e "$cfg/instruments/BBBB0002/Velmora.wiper" ] && fail "the second instrument's wiper marker stayed after a clean end"
  # The first ended unplugged: its marker stays, beside its own file only.
  [ -e "$cfg/Velmora.wiper" ] || fail "no wiper marker for the unplugged instrument"

  # Without a display: two copies, each --serial, each its own port and *IDN?.
  echo ok >"$work/plugA"
  copy a "$work/plugA" --headless --scpi --serial=AAAA0001
  a=$pid
  copy b "$work/plugB" --headless --scpi --serial=BBBB0002
  b=$pid
  wait_for 20 printed_port a || fail "the first copy without a display printed no port"
  wait_for 20 printed_port b || fail "the second copy without a display printed no port"
  [ "$(port_of a)" != "$(port_of b)" ] || fail "both copies without a display on port $(port_of a)"
  for x in a:AAAA0001 b:BBBB0002; do
    id=$(scpi "$(port_of "${x%%:*}")" "*IDN?")
    echo "$id" | grep -q ",${x#*:}," || fail "copy ${x%%:*} without a display answered $id"
  done
  stop "$b"
  stop "$a"

  # Simulated copies are told apart by --serial; without it they answer SIMULATED.
  copy a "$work/plugA" --headless --simulate --scpi --serial=SIM00001
  a=$pid
  copy b "$work/plugB" --headless --simulate --scpi
  b=$pid
  wait_for 20 printed_port a || fail "the simulated copy printed no port"
  wait_for 20 printed_port b || fail "the second simulated copy printed no port"
  scpi "$(port_of a)" "*IDN?" | grep -q ',SIM00001,' || fail "simulated --serial copy: $(scpi "$(port_of a)" "*IDN?")"
  scpi "$(port_of b)" "*IDN?" | grep -q ',SIMULATED,' || fail "simulated copy: $(scpi "$(port_of b)" "*IDN?")"
  stop "$b"
  stop "$a"
  echo "PASS"
}

x11_test "$0" "$program" "$shim" "$testwin"
