#!/bin/sh
# The Wayland desktop going away under the running program: weston killed
# while the program runs natively on Wayland (QT_QPA_PLATFORM=wayland, no X)
# and while it runs on X11 through XWayland. Either way the shutdown runs
# from the models before the process ends: the configuration file is saved
# with the gain factor it had.
#   wayland_loss.sh VELMORA
# Every wait is bounded.
set -u

program=$1
case=setup

fail() {
  echo "FAIL [wayland loss, $case]: $*" >&2
  [ -f "$work/weston.log" ] && tail -n 5 "$work/weston.log" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

prepare_run "$program"
cfg=$(cfg_file)

# start_weston NAME OPTION...: a headless weston on a socket of its own.
start_weston() {
  case=$1
  shift
  rm -f "$work/weston.log"
  socket="velmora-loss-$$-$case"
  weston --backend=headless-backend.so --socket="$socket" --log="$work/weston.log" "$@" >/dev/null 2>&1 &
  weston=$!
  pids="$weston"
  wait_for 20 test -S "$XDG_RUNTIME_DIR/$socket" || fail "weston did not start"
  export WAYLAND_DISPLAY="$socket"
}

# run_and_kill: the program on that desktop; weston killed once it has polled
# a while; the program must end by itself, having saved its settings.
run_and_kill() {
  printf '[WINDOWS]\r\nVelmoraF = 1, 3000, 4500\r\n\r\n[PGrp]\r\nPotPos =      42\r\n\r\n' >"$cfg"
  (cd "$work/run" && exec ./Velmora --simulate) >"$work/program.out" 2>&1 &
  app=$!
  pids="$app $weston"
  sleep 3
  kill -0 "$app" 2>/dev/null || fail "the program ended early: $(cat "$work/program.out")"
  kill -KILL "$weston"
  wait "$weston" 2>/dev/null
  wait_for 20 sh -c "! kill -0 $app 2>/dev/null" || fail "the program did not end without its desktop"
  pids=""
  grep -q 'the display is gone' "$work/program.out" || fail "no shutdown ran: $(cat "$work/program.out")"
  lines=$(tr '\r' '\n' <"$cfg" | grep -c -e '^HelpF = ' -e '^OnTop = ' -e '^PotPos = ')
  [ "$lines" -eq 3 ] || fail "the configuration file was not saved: $(cat "$cfg")"
  tr '\r' '\n' <"$cfg" | grep -q '^PotPos =      42$' || fail "the saved gain factor changed: $(cat "$cfg")"
}

# Native Wayland: no X display at all.
unset DISPLAY
start_weston native
export QT_QPA_PLATFORM=wayland
run_and_kill

# XWayland: the program on X11 through weston's X server.
start_weston xwayland --xwayland
wait_for 20 grep -q 'xserver listening on display' "$work/weston.log" || fail "weston's X server did not start"
export DISPLAY="$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log" | head -n 1)"
export QT_QPA_PLATFORM=xcb
run_and_kill
echo "PASS [wayland loss]"
