#!/bin/sh
# The trend window's log axes keep a whole label for every decade, inside the
# plot, whatever font fontconfig picks and whatever the scale: in English and
# under the Japanese locale (whose fallback font has tall lines), at scale 1
# and 2, on X11 (Xvfb) and on native Wayland (weston, headless).
#   trend_labels.sh SHOW_TREND
# Every wait is bounded.
set -u

show=$1
pids=""

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

# check NAME ENV...: the viewer, its axes checked after the first second.
check() {
  name=$1
  shift
  # The layout is checked here, not leaks: Qt's platform plugins may leave
  # allocations at exit from a module already unloaded (seen on X11 on a
  # freshly installed machine, and always on Wayland), which no suppression
  # can name; the program's own leak checks run in the other tests.
  out=$(env ASAN_OPTIONS=detect_leaks=0 "$@" timeout 60 "$show" --history 300 --span 1 --size 800,520 --check-labels 2>"$work/err")
  rc=$?
  [ "$rc" -eq 0 ] || fail "$name: $out $(tail -n 3 "$work/err")"
  echo "$name: $out" | tr '\n' ' '
  echo
}

inner() {
  work=$(mktemp -d)
  trap cleanup EXIT
  locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' || fail "no ja_JP.UTF-8 locale (scripts/setup.sh test makes it)"
  font=$(LANG=ja_JP.UTF-8 fc-match ':lang=ja' family)
  echo "Japanese text in: $font"
  case "$font" in *Droid* | *Noto*CJK* | *Sans*CJK*) ;; *) fail "no Japanese font (scripts/setup.sh test installs one): $font" ;; esac
  export QT_QPA_PLATFORM=xcb
  check "X11, English, scale 1" LANG=C.UTF-8
  check "X11, Japanese, scale 1" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
  check "X11, Japanese, scale 2" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 QT_SCALE_FACTOR=2
  check "X11, English, scale 2" LANG=C.UTF-8 QT_SCALE_FACTOR=2

  # Native Wayland: the viewer a Wayland client of a headless weston.
  mkdir -p "$work/rt" && chmod 700 "$work/rt"
  socket="velmora-labels-$$"
  XDG_RUNTIME_DIR="$work/rt" weston --backend=headless-backend.so --socket="$socket" --width=1280 --height=1024 \
    --log="$work/weston.log" >/dev/null 2>&1 &
  pids="$!"
  wait_for 20 test -S "$work/rt/$socket" || fail "weston did not start: $(tail -n 5 "$work/weston.log")"
  for scale in 1 2; do
    check "Wayland, Japanese, scale $scale" XDG_RUNTIME_DIR="$work/rt" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
      LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 QT_SCALE_FACTOR=$scale
  done
  echo "PASS"
}

x11_test "$0" "$show"
