# Shell helpers of the tests that run against a real X server (Xvfb) with a
# window manager (and, for wait_for, free_port and scpi, of those without one). The sourcing script defines fail() and the variables work
# (its temporary folder, see prepare_run) and testwin (the plain Xlib test
# window). Every wait is bounded.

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

# free_port: a TCP port of the loopback interface nobody listens on now.
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# scpi PORT LINE...: sends the lines on one connection; prints the answer of
# each query (a line ending in "?"), one a line.
scpi() {
  /usr/bin/python3 - "$@" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
f = s.makefile("rw", newline="\n")
for line in sys.argv[2:]:
    f.write(line + "\n")
    f.flush()
    if line.endswith("?"):
        print(f.readline().strip())
PY
}

pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  for pid in $pids; do wait "$pid" 2>/dev/null; done
  [ -n "${work:-}" ] && rm -rf "$work"
}

# prepare_run PROGRAM: a fresh temporary folder $work, removed at the end,
# with the program copied to $work/run/Velmora beside an empty VelmoraCfg/,
# a private XDG_RUNTIME_DIR, and Qt on its X11 platform.
prepare_run() {
  work=$(mktemp -d)
  trap cleanup EXIT
  mkdir -p "$work/rt" "$work/run/VelmoraCfg" && chmod 700 "$work/rt"
  export XDG_RUNTIME_DIR="$work/rt"
  export QT_QPA_PLATFORM=xcb
  cp "$1" "$work/run/Velmora" || fail "cannot copy the program"
}

# The configuration file of the copied program.
cfg_file() { echo "$work/run/VelmoraCfg/Velmora.cfg"; }
# saved_value KEY: what follows "KEY = " in the configuration file.
saved_value() { tr '\r' '\n' <"$(cfg_file)" | sed -n "s/^$1 = //p"; }

# launch COMMAND...: runs the command in $work/run, its output in
# $work/program.out; sets pid (ended at exit unless end_program ends it).
launch() {
  (cd "$work/run" && exec "$@") >"$work/program.out" 2>&1 &
  pid=$!
  pids="$pid $pids"
}
# wait_window WHAT CAPTION: waits for a window whose name holds CAPTION and sets win.
wait_window() {
  wait_for 20 sh -c "xdotool search --name '$2' >/dev/null" || fail "no $1: $(cat "$work/program.out")"
  win=$(xdotool search --name "$2" | head -n 1)
}
# wait_framed WHAT: the window win is managed and framed by the window manager.
wait_framed() {
  wait_for 10 is_state "$win" Normal || fail "$1 never managed"
  wait_for 10 sh -c "xprop -id $win _NET_FRAME_EXTENTS | grep -q ' = '" || fail "$1 has no frame"
}
# start_program WHAT CAPTION ARGS...: the copied program with ARGS, until its
# window CAPTION is managed and framed; sets pid and win.
start_program() {
  sp_what=$1
  sp_caption=$2
  shift 2
  launch ./Velmora "$@"
  wait_window "$sp_what" "$sp_caption"
  wait_framed "$sp_what"
}
# end_program: SIGTERM runs the shutdown, which saves the configuration file.
end_program() {
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  pids=$(echo " $pids " | sed "s/ $pid / /")
  [ "$status" -eq 0 ] || fail "program ended with $status: $(cat "$work/program.out")"
}

# frame_geometry: the frame of the window win in pixels, "X Y W H", from the
# client's place and size and the frame extents.
frame_geometry() {
  extents=$(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.* = //; s/,//g')
  l=$(echo "$extents" | cut -d' ' -f1)
  r=$(echo "$extents" | cut -d' ' -f2)
  t=$(echo "$extents" | cut -d' ' -f3)
  b=$(echo "$extents" | cut -d' ' -f4)
  info=$(xwininfo -id "$win")
  x=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(echo "$info" | sed -n 's/.*Width: *//p')
  h=$(echo "$info" | sed -n 's/.*Height: *//p')
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

window_state() { xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
is_state() { [ "$(window_state "$1")" = "$2" ]; }

wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
wm_up_or_gone() { wm_up || ! kill -0 "$1" 2>/dev/null; }

# start_wm: openbox, once it manages windows. On a loaded machine it now and
# then fails to open a display that has just come up: it is started again,
# three times at most.
start_wm() {
  attempt=1
  while :; do
    XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm=$!
    wait_for 20 wm_up_or_gone "$wm"
    wm_up && break
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    [ "$attempt" -lt 3 ] || fail "openbox did not start: $(cat "$work/openbox.log")"
    attempt=$((attempt + 1))
    sleep 0.5
  done
  pids="$pids $wm"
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

# x11_test SCRIPT ARGS...: the last line of a test script that defines
# inner(): run outside an X server, it starts one and runs the script again
# inside; inside, it runs inner() and exits with its status.
x11_test() {
  if [ "${X11_TEST_INNER:-}" = 1 ]; then
    : >"$X11_TEST_STARTED"
    inner
    exit $?
  fi
  run_in_xvfb "$@"
}
