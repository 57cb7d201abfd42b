#!/bin/sh
# The running-copy rule against a real X server (Xvfb) with a window manager
# (openbox), or without a display for the socket fallback.
#   running_copy.sh SCENARIO SECOND_COPY TEST_WINDOW
# SCENARIO: minimised, lowercase_other, hidden, no_match, no_window_manager,
# simultaneous, socket_fallback, velmora_program, velmora_simultaneous. SECOND_COPY is exitm_probe or the Velmora
# program; TEST_WINDOW is exitm_test_window. Every wait is bounded.
set -u

scenario=$1
second=$2
testwin=$3
caption="TransImpedance Amplifier Control"

fail() {
  echo "FAIL [$scenario]: $*" >&2
  exit 1
}

. "$(dirname "$0")/../../../scripts/x11-test-lib.sh"

# A data-file layout like the program's. Access times are set back before the
# second copy runs, so that a read shows as a changed access time (where the
# file system records it).
make_layout() {
  mkdir -p "$work/run/VelmoraCfg" "$work/run/VelmoraHlp"
  printf '[USB]\rIndex=0\r' >"$work/run/VelmoraCfg/Velmora.stp"
  printf '[Gain]\rFactor=42\r' >"$work/run/VelmoraCfg/Velmora.cfg"
  printf '<html></html>' >"$work/run/VelmoraHlp/Velmora.htm"
}
data_files() { (cd "$work/run" && find . -type f ! -path ./Velmora -print0 | sort -z | xargs -0 md5sum); }
times_and_sizes() { (cd "$work/run" && find . ! -path ./Velmora -print0 | sort -z | xargs -0 stat -c '%n %F %s %a %X %Y'); }
# run_second [ARGS]: the second copy in the layout folder; sets rc.
run_second() {
  sums=$(data_files)
  find "$work/run" -type f -exec touch -a -d '2001-01-01 00:00:00' {} +
  { times_and_sizes && echo "$sums"; } >"$work/before"
  (cd "$work/run" && timeout 20 "$second" "$@") >"$work/second.out" 2>&1
  rc=$?
  { times_and_sizes && data_files; } >"$work/after"
}
files_unchanged() {
  diff "$work/before" "$work/after" >&2 || fail "the second copy touched the data files"
}

# --- inside the X server ------------------------------------------------------

is_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$(printf '%d' "$1")" ]; }
focus_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(printf '%d' "$1")" ]; }

# open_window NAME TITLE [OPTIONS]: a test window; its id goes into $NAME.
count=0
open_window() {
  count=$((count + 1))
  "$testwin" "$2" ${3:-} >"$work/win$count" 2>&1 &
  pids="$pids $!"
  wait_for 10 grep -q '^0x' "$work/win$count" || fail "test window '$2' did not start"
  eval "$1=$(head -n 1 "$work/win$count")"
}

# Creations on the root are logged by xev; a marker window seen in the log
# shows that xev has caught everything up to now (the first marker may come
# before xev listens, so it is tried a few times).
start_create_log() {
  stdbuf -oL xev -root -event substructure >"$work/xev.log" 2>&1 &
  pids="$pids $!"
  sync_create_log
}
sync_create_log() {
  for attempt in 1 2 3 4 5; do
    "$testwin" "marker" --unmapped --marker >"$work/marker" 2>&1 &
    marker=$!
    wait_for 10 grep -q '^0x' "$work/marker" || fail "marker window did not start"
    m=$(head -n 1 "$work/marker")
    wait_for 2 grep -q "parent .*, window $m," "$work/xev.log"
    seen=$?
    kill "$marker"
    wait "$marker" 2>/dev/null
    [ "$seen" -eq 0 ] && return 0
  done
  fail "xev does not see window creation"
}
# How many windows were created on the root so far, the markers (7x3 at 1,1)
# left out. Counted, since a window id is used again once its client is gone.
created_windows() {
  grep -A1 '^CreateNotify' "$work/xev.log" | grep -c -v -e '^CreateNotify' -e '^--' -e '(1,1), width 7, height 3'
}

# Windows created after log line FROM (markers left out) that were then
# mapped or taken into a frame: windows the user could see.
shown_new_windows() {
  tail -n "+$1" "$work/xev.log" | grep -A1 '^CreateNotify' | grep -v -e '(1,1), width 7, height 3' |
    sed -n 's/.*parent 0x[0-9a-f]*, window \(0x[0-9a-f]*\),.*/\1/p' | while read -r id; do
    tail -n "+$1" "$work/xev.log" | grep -A1 -e '^MapNotify' -e '^ReparentNotify' | grep -q "window $id," && echo "$id"
  done
}

inner() {
  work=$(mktemp -d)
  trap cleanup EXIT
  mkdir -p "$work/rt" && chmod 700 "$work/rt"
  export XDG_RUNTIME_DIR="$work/rt"
  make_layout

  case $scenario in
  minimised | velmora_program)
    start_wm
    open_window first "$caption"
    wait_for 10 is_state "$first" Normal || fail "first copy never managed"
    open_window other "Scratch pad"
    wait_for 10 active_is "$other" || fail "scratch pad never active"
    xdotool windowminimize "$first"
    wait_for 10 is_state "$first" Iconic || fail "first copy did not minimise"
    start_create_log
    created_before=$(created_windows)
    log_from=$(($(wc -l <"$work/xev.log") + 1))
    if [ "$scenario" = velmora_program ]; then
      cp "$second" "$work/run/Velmora" || fail "cannot copy the program"
      second="$work/run/Velmora"
      export QT_QPA_PLATFORM=xcb
      run_second
    else
      run_second
    fi
    [ "$rc" -eq 0 ] || fail "second copy ended with $rc: $(cat "$work/second.out")"
    wait_for 10 active_is "$first" || fail "first copy not active (active: $(xdotool getactivewindow 2>&1))"
    is_state "$first" Normal || fail "first copy not restored (state: $(window_state "$first"))"
    is_viewable "$first" || fail "first copy not mapped"
    sync_create_log
    if [ "$scenario" = velmora_program ]; then
      # The toolkit makes hidden helper windows as it starts; none may be shown.
      shown=$(shown_new_windows "$log_from")
      [ -z "$shown" ] || fail "the second copy showed windows: $shown"
    else
      [ "$(created_windows)" -eq "$created_before" ] || fail "windows were created: $(cat "$work/xev.log")"
    fi
    files_unchanged
    ;;
  lowercase_other)
    start_wm
    open_window other "notes about transimpedance amplifier control - editor" --wm-name-only
    wait_for 10 is_state "$other" Normal || fail "editor window never managed"
    open_window pad "Scratch pad"
    wait_for 10 active_is "$pad" || fail "scratch pad never active"
    run_second
    [ "$rc" -eq 0 ] || fail "second copy ended with $rc: $(cat "$work/second.out")"
    wait_for 10 active_is "$other" || fail "editor window not active"
    files_unchanged
    ;;
  hidden)
    start_wm
    open_window first "$caption" --unmapped
    open_window pad "Scratch pad"
    wait_for 10 active_is "$pad" || fail "scratch pad never active"
    run_second
    [ "$rc" -eq 0 ] || fail "second copy ended with $rc: $(cat "$work/second.out")"
    wait_for 10 is_viewable "$first" || fail "hidden first copy not shown"
    wait_for 10 active_is "$first" || fail "hidden first copy not active"
    files_unchanged
    ;;
  no_match)
    start_wm
    open_window partial "TransImpedance Amplifier"
    open_window pad "Scratch pad"
    wait_for 10 active_is "$pad" || fail "scratch pad never active"
    run_second
    [ "$rc" -eq 3 ] || fail "without a running copy start-up should go on (status $rc)"
    active_is "$pad" || fail "the active window changed"
    if diff "$work/before" "$work/after" >/dev/null; then fail "a start-up that went on left no trace"; fi
    ;;
  no_window_manager)
    open_window first "$caption" --unmapped
    open_window pad "Scratch pad"
    wait_for 10 is_viewable "$pad" || fail "scratch pad not shown"
    run_second
    [ "$rc" -eq 0 ] || fail "second copy ended with $rc: $(cat "$work/second.out")"
    wait_for 10 is_viewable "$first" || fail "hidden first copy not shown"
    wait_for 10 focus_is "$first" || fail "first copy has no focus (focus: $(xdotool getwindowfocus 2>&1))"
    files_unchanged
    ;;
  simultaneous)
    # Two copies started in the same instant, neither with a window yet:
    # exactly one may run, and the other asks it forward.
    start_wm
    round=1
    while [ "$round" -le 20 ]; do
      "$second" --race >"$work/a.out" 2>&1 &
      a=$!
      "$second" --race >"$work/b.out" 2>&1 &
      b=$!
      pids="$a $b"
      wait "$a"
      rc_a=$?
      wait "$b"
      rc_b=$?
      pids=""
      running=$(cat "$work/a.out" "$work/b.out" | grep -c '^running$')
      [ "$running" -eq 1 ] || fail "round $round: $running copies ran"
      [ "$((rc_a + rc_b))" -eq 3 ] || fail "round $round: statuses $rc_a and $rc_b (the one that ran was not asked forward)"
      round=$((round + 1))
    done
    ;;
  velmora_simultaneous)
    # The real program, two copies started in the same instant: one main
    # window, and the other copy ends with 0.
    start_wm
    cp "$second" "$work/run/Velmora" || fail "cannot copy the program"
    export QT_QPA_PLATFORM=xcb
    round=1
    while [ "$round" -le 5 ]; do
      (cd "$work/run" && exec ./Velmora --simulate) >"$work/a.out" 2>&1 &
      a=$!
      (cd "$work/run" && exec ./Velmora --simulate) >"$work/b.out" 2>&1 &
      b=$!
      pids="$a $b"
      wait_for 20 sh -c "! kill -0 $a 2>/dev/null || ! kill -0 $b 2>/dev/null" || fail "round $round: both copies run"
      if kill -0 "$a" 2>/dev/null; then running=$a ended=$b; else running=$b ended=$a; fi
      wait "$ended"
      rc=$?
      [ "$rc" -eq 0 ] || fail "round $round: the second copy ended with $rc"
      wait_for 20 sh -c 'xdotool search --name "TransImpedance Amplifier Control" >/dev/null' || fail "round $round: no window"
      sleep 0.5
      [ "$(xdotool search --name "TransImpedance Amplifier Control" | wc -l)" -eq 1 ] || fail "round $round: more than one main window"
      kill -TERM "$running"
      wait "$running"
      rc=$?
      pids=""
      [ "$rc" -eq 0 ] || fail "round $round: the copy that ran ended with $rc"
      round=$((round + 1))
    done
    ;;
  *)
    fail "unknown scenario"
    ;;
  esac
  echo "PASS [$scenario]"
}

# --- without a display: the local socket -----------------------------------------

socket_fallback() {
  work=$(mktemp -d)
  trap cleanup EXIT
  mkdir -p "$work/rt" && chmod 700 "$work/rt"
  export XDG_RUNTIME_DIR="$work/rt"
  unset DISPLAY WAYLAND_DISPLAY
  make_layout
  "$second" --listen >"$work/first.out" 2>&1 &
  first=$!
  pids="$first"
  wait_for 15 grep -q listening "$work/first.out" || fail "first copy not listening: $(cat "$work/first.out")"
  [ "$(stat -c %a "$work/rt/Velmora-$(id -u).sock")" = 600 ] || fail "socket not private"
  run_second
  [ "$rc" -eq 0 ] || fail "second copy ended with $rc: $(cat "$work/second.out")"
  files_unchanged
  wait_for 15 grep -q activated "$work/first.out" || fail "first copy was not asked forward"
  wait "$first"
  first_rc=$?
  pids=""
  [ "$first_rc" -eq 0 ] || fail "first copy ended with $first_rc"
  [ ! -e "$work/rt/Velmora-$(id -u).sock" ] || fail "socket file left behind"
  run_second
  [ "$rc" -eq 3 ] || fail "with the first copy gone start-up should go on (status $rc)"
  echo "PASS [$scenario]"
}

# --- entry ------------------------------------------------------------------------

if [ "${X11_TEST_INNER:-}" = 1 ]; then
  : >"$X11_TEST_STARTED"
  inner
  exit $?
fi
if [ "$scenario" = socket_fallback ]; then
  socket_fallback
  exit $?
fi

run_in_xvfb "$0" "$scenario" "$second" "$testwin"
