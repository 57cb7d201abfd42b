#!/bin/sh
# A window on a running service, under a real X server and window manager:
# a service (--headless) drives the simulated instrument SIM00042; a windowed
# start for the same instrument opens a main window captioned as the
# service's, whose read-outs follow the service's readings; "1 uA" clicked in
# it reaches the service (SCPI's SENS:CURR:RANG? on the service's port);
# Ctrl+Q closes the window and the service still answers. A peer of another
# user is refused on the service's socket (as root, run as nobody with the
# file modes opened, so that SO_PEERCRED alone stands in the way). Without
# the socket (an older service) the start shows the message and ends with 3.
#   service_window_x11.sh VELMORA WINDOW_SHOT TEST_WINDOW
set -u

program=$1
shot=$2
testwin=$3

fail() {
  echo "FAIL: $*" >&2
  [ -n "${work:-}" ] && [ -f "$work/program.out" ] && sed 's/^/service: /' "$work/program.out" >&2
  [ -n "${work:-}" ] && [ -f "$work/window.out" ] && sed 's/^/window: /' "$work/window.out" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

serial=SIM00042

# The window's current read-out and meter, in pixels of the window: the
# client area (8055 x 5055 twips) sits below the menu bar.
readout_rects() {
  height=$(xwininfo -id "$win" | sed -n 's/.*Height: *//p')
  top=$((height - 5055 / 15))
  echo "$((120 / 15)),$((top + 120 / 15)),$((2535 / 15)),$((4815 / 15))"
}

# Screenshots a second apart until the current panel's pixels change: the
# simulated photocurrent moves, with noise, and the window shows each reading.
readings_move() {
  "$shot" grab "$win" "$work/a.png" || return 1
  tries=0
  while [ "$tries" -lt 15 ]; do
    sleep 1
    "$shot" grab "$win" "$work/b.png" || return 1
    # shellcheck disable=SC2046
    [ "$("$shot" diff "$work/a.png" "$work/b.png" $(readout_rects))" -gt 0 ] && return 0
    tries=$((tries + 1))
  done
  return 1
}

inner() {
  prepare_run "$program"
  start_wm
  port=$(free_port)
  launch ./Velmora --headless --simulate --serial=$serial --scpi="$port"
  svc=$pid
  wait_for 20 grep -q 'running without a display' "$work/program.out" || fail "the service did not start"
  sock="$XDG_RUNTIME_DIR/Velmora-$(id -u)-simulated-serial-$serial.service.sock"
  [ -S "$sock" ] || fail "no service socket at $sock: $(ls -la "$XDG_RUNTIME_DIR")"
  [ "$(stat -c %a "$sock")" = 600 ] || fail "the service socket is $(stat -c %a "$sock"), not 600"
  [ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] || fail "the runtime folder is not 700"

  # The window on the service.
  (cd "$work/run" && exec ./Velmora --simulate --serial=$serial --fast) >"$work/window.out" 2>&1 &
  winpid=$!
  pids="$winpid $pids"
  wait_for 20 sh -c "xdotool search --name ' - service, process $svc' >/dev/null" ||
    fail "no window captioned as the service's"
  win=$(xdotool search --name " - service, process $svc" | head -n 1)
  wait_framed "window on the service"
  caption=$(xdotool getwindowname "$win")
  echo "$caption" | grep -q "^TransImpedance Amplifier Control - instrument $serial - simulated instrument" ||
    fail "caption: $caption"
  case $caption in *"no device"*) fail "the window shows no device: $caption" ;; esac
  grep -q "window on the service (process $svc).*--fast not used here" "$work/window.out" ||
    fail "the window did not say --fast is the service's"
  readings_move || fail "the window's current panel does not follow the service's readings"

  # "1 uA" of the current panel, clicked in the window, reaches the service.
  [ "$(scpi "$port" 'SENS:CURR:RANG:AUTO?')" = 1 ] || fail "the service is not on automatic ranging at start"
  height=$(xwininfo -id "$win" | sed -n 's/.*Height: *//p')
  top=$((height - 5055 / 15))
  xdotool mousemove --window "$win" $(((120 + 1560 + 735 / 2) / 15)) $((top + (120 + 3000 + 255 / 2) / 15)) click 1
  range=""
  tries=0
  while [ "$tries" -lt 50 ]; do
    range=$(scpi "$port" 'SENS:CURR:RANG:AUTO?' 'SENS:CURR:RANG?' | tr '\n' ' ')
    [ "$range" = "0 1.000000E-06 " ] && break
    sleep 0.1
    tries=$((tries + 1))
  done
  [ "$range" = "0 1.000000E-06 " ] ||
    fail "the range clicked in the window did not reach the service: AUTO? RANG? = $range"

  # The window closed (Exit Velmora, Ctrl+Q): its process ends, the service goes on.
  xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+q 2>/dev/null ||
    xdotool key --window "$win" ctrl+q
  wait_for 20 sh -c "! kill -0 $winpid 2>/dev/null" || fail "the window's process did not end"
  wait "$winpid"
  status=$?
  pids=$(echo " $pids " | sed "s/ $winpid / /")
  [ "$status" -eq 0 ] || fail "the window ended with $status"
  kill -0 "$svc" 2>/dev/null || fail "the service ended with the window"
  scpi "$port" '*IDN?' | grep -q ",$serial," || fail "the service no longer answers: $(scpi "$port" '*IDN?')"
  [ "$(scpi "$port" 'SENS:CURR:RANG:AUTO?')" = 0 ] || fail "the service lost the range chosen in the window"

  # A peer of another user: refused and closed by the service (SO_PEERCRED).
  if [ "$(id -u)" -eq 0 ] && setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
    chmod 711 "$work" "$XDG_RUNTIME_DIR"
    chmod 666 "$sock"
    answer=$(setpriv --reuid=nobody --regid=nogroup --clear-groups -- /usr/bin/python3 - "$sock" <<'PY'
import os, socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
try:
    s.connect(sys.argv[1])
except OSError as e:
    print("no connection:", e)
    sys.exit(0)
try:
    s.sendall(struct.pack(">IBHq", 11, 1, 1, os.getpid()))
    data = s.recv(65536)
    print("closed" if data == b"" else "answered %d bytes" % len(data))
except ConnectionResetError:
    print("closed")
except OSError as e:
    print("error:", e)
PY
)
    chmod 700 "$work" "$XDG_RUNTIME_DIR"
    chmod 600 "$sock"
    [ "$answer" = closed ] || fail "a peer of another user: $answer"
    wait_for 5 grep -q 'refused a window of user' "$work/program.out" || fail "the service did not say it refused"
  else
    echo "SKIP part: a peer of another user needs root and setpriv" >&2
  fi

  # Without the socket (as an older service has none) the start shows who
  # drives the instrument and ends with status 3.
  mv "$sock" "$sock.away"
  (cd "$work/run" && exec ./Velmora --simulate --serial=$serial) >"$work/window.out" 2>&1 &
  winpid=$!
  pids="$winpid $pids"
  wait_for 20 sh -c "xdotool search --name '^Velmora\$' >/dev/null" || fail "no message box without the socket"
  grep -q "process $svc, without a display" "$work/window.out" || fail "the message does not name the service"
  box=$(xdotool search --name '^Velmora$' | head -n 1)
  xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key --window "$box" Return
  wait_for 20 sh -c "! kill -0 $winpid 2>/dev/null" || fail "the start did not end after the message"
  wait "$winpid"
  status=$?
  pids=$(echo " $pids " | sed "s/ $winpid / /")
  [ "$status" -eq 3 ] || fail "the start without the socket ended with $status, not 3"
  mv "$sock.away" "$sock"

  end_program
  [ ! -e "$sock" ] || fail "the service left its socket behind"
  echo "PASS"
}

x11_test "$0" "$program" "$shot" "$testwin"
