# Shell helpers of the tests that run against a real X server (Xvfb) with a
# window manager. The sourcing script defines fail() and the variables work
# (its temporary folder) and testwin (the plain Xlib test window). Every wait
# is bounded.

# wait_for SECONDS COMMAND...: retries the command every 0.1 s until it succeeds.
wait_for() {
  tries=$(($1 * 10))
  shift
  while [ "$tries" -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  for pid in $pids; do wait "$pid" 2>/dev/null; done
  [ -n "${work:-}" ] && rm -rf "$work"
}

window_state() { xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
is_state() { [ "$(window_state "$1")" = "$2" ]; }

# start_wm: openbox, once it manages windows.
start_wm() {
  XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids="$pids $!"
  wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    fail "openbox did not start: $(cat "$work/openbox.log")"
  # Openbox passes over windows mapped while it is still starting up; wait
  # until it manages one, mapping it afresh now and then.
  "$testwin" canary >"$work/canary" 2>&1 &
  canary=$!
  wait_for 10 grep -q '^0x' "$work/canary" || fail "canary window did not start"
  c=$(head -n 1 "$work/canary")
  tries=0
  until is_state "$c" Normal; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || fail "openbox manages no window"
    if [ $((tries % 5)) -eq 0 ]; then
      xdotool windowunmap "$c"
      xdotool windowmap "$c"
    fi
    sleep 0.1
  done
  kill "$canary"
  wait "$canary" 2>/dev/null
  wait_for 10 sh -c "! xprop -root _NET_CLIENT_LIST_STACKING | grep -q $c" || fail "canary window stays listed"
}

# run_in_xvfb SCRIPT ARGS...: runs "sh SCRIPT ARGS..." inside a fresh X server
# with X11_TEST_INNER=1, DISPLAY and XAUTHORITY set; the script touches
# "$X11_TEST_STARTED" and runs its checks. The server picks a free display
# number itself (-displayfd), so that tests starting at the same moment never
# share one. Exits with the script's status.
run_in_xvfb() {
  flag=$(mktemp -d)
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The server reads the cookie at start; the entry for its display follows.
  xauth -q -f "$flag/auth" add :0 . "$cookie" || fail "xauth failed"
  Xvfb -displayfd 3 -auth "$flag/auth" -screen 0 1280x1024x24 -nolisten tcp \
    3>"$flag/display" 2>"$flag/xvfb.err" &
  xvfb=$!
  tries=200
  until [ -s "$flag/display" ] || [ "$tries" -eq 0 ]; do
    sleep 0.05
    tries=$((tries - 1))
  done
  if [ ! -s "$flag/display" ]; then
    kill "$xvfb" 2>/dev/null
    fail "no X server: $(cat "$flag/xvfb.err")"
  fi
  display=":$(head -n 1 "$flag/display")"
  xauth -q -f "$flag/auth" add "$display" . "$cookie" || fail "xauth failed"
  X11_TEST_INNER=1 X11_TEST_STARTED="$flag/started" DISPLAY="$display" XAUTHORITY="$flag/auth" sh "$@"
  status=$?
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$flag"
  exit "$status"
}
