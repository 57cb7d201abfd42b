#!/bin/sh
# A Wayland session: weston (headless, with XWayland) as the desktop. Where
# an X display is reachable and QT_QPA_PLATFORM is not set, the program runs
# on the X11 platform through XWayland, so that its window is an X window
# that the running-copy search, window places and keep-on-top reach; a
# second copy then brings the first forward and ends.
#   wayland_session.sh VELMORA
# Every wait is bounded.
set -u

program=$1

fail() {
  echo "FAIL [wayland]: $*" >&2
  [ -f "$work/weston.log" ] && tail -n 5 "$work/weston.log" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

work=$(mktemp -d)
trap cleanup EXIT
mkdir -p "$work/rt" "$work/run/VelmoraCfg" && chmod 700 "$work/rt"
export XDG_RUNTIME_DIR="$work/rt"
cp "$program" "$work/run/Velmora" || fail "cannot copy the program"

socket="velmora-test-$$"
weston --backend=headless-backend.so --xwayland --socket="$socket" --log="$work/weston.log" >/dev/null 2>&1 &
pids="$!"
wait_for 20 grep -q 'xserver listening on display' "$work/weston.log" || fail "weston did not start"
export WAYLAND_DISPLAY="$socket"
export DISPLAY="$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log" | head -n 1)"
export XDG_SESSION_TYPE=wayland
unset QT_QPA_PLATFORM

(cd "$work/run" && exec ./Velmora --simulate) >"$work/first.out" 2>&1 &
first=$!
pids="$first $pids"
# XWayland starts on the first X client; the window is an X window only on the X11 platform.
wait_for 30 sh -c 'xdotool search --name "TransImpedance Amplifier Control" >/dev/null' ||
  fail "no X window of the program (a native Wayland client?): $(cat "$work/first.out")"
windows=$(xdotool search --name "TransImpedance Amplifier Control" | wc -l)

(cd "$work/run" && timeout 20 ./Velmora --simulate) >"$work/second.out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "the second copy ended with $rc: $(cat "$work/second.out")"
[ "$(xdotool search --name "TransImpedance Amplifier Control" | wc -l)" -eq "$windows" ] ||
  fail "the second copy left a window"
kill -0 "$first" 2>/dev/null || fail "the first copy ended: $(cat "$work/first.out")"

kill -TERM "$first"
wait "$first"
rc=$?
pids="${pids#"$first "}"
[ "$rc" -eq 0 ] || fail "the first copy ended with $rc: $(cat "$work/first.out")"
tr '\r' '\n' <"$work/run/VelmoraCfg/Velmora.cfg" | grep -q '^\[WINDOWS\]' || fail "settings not saved"
stale=$(ls "$XDG_RUNTIME_DIR" | grep '^Velmora-.*\.lock$')
[ -z "$stale" ] || fail "lock files left after both copies ended: $stale"
echo "PASS [wayland]"
