#!/bin/sh
# The program's files named on the command line, before any window: a FIFO
# that no program reads ends the start with status 2 instead of hanging, a
# trace file made for a start that then fails on the log is removed again, a
# scene file's bad text is quoted with its control characters escaped, and so
# are an option and a path in the messages. Also ended with status 2 and no
# file made: --trace and --log on one file, and a start with no display.
#   command_line_files.sh VELMORA
set -u
program=$1
manual=$(cd "$(dirname "$0")/../../packaging/debian" && pwd)/velmora.1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
mkdir -p "$work/VelmoraCfg"
cp "$program" "$work/Velmora" || fail "cannot copy the program"
cd "$work" || fail "no work folder"
export QT_QPA_PLATFORM=offscreen
# A runtime folder and no display of its own, so that no other copy of the
# program running meanwhile (other tests) counts as a running copy.
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
unset DISPLAY

# run ARGS...: the program, bounded; sets status and err.
run() {
  timeout 20 ./Velmora "$@" >out 2>err
  status=$?
}

mkfifo fifo
for option in --log --trace; do
  run --simulate "$option" fifo
  [ "$status" -eq 2 ] || fail "$option on a FIFO without reader: status $status, $(cat err)"
  grep -q 'fifo: it is a FIFO that no program reads' err || fail "$option on a FIFO: '$(cat err)'"
done

run --simulate --trace new.trace --log missing/readings.csv
[ "$status" -eq 2 ] || fail "bad log: status $status"
[ ! -e new.trace ] || fail "the trace file made for the failed start is still there"
printf 'kept' >old.trace
run --simulate --trace old.trace --log missing/readings.csv
[ "$(cat old.trace)" = kept ] || fail "a trace file that was there before was touched"

printf '0 1 1\n3 \033[31mred 1\n' >bad.scn
run --simulate=bad.scn
[ "$status" -eq 2 ] || fail "bad scene: status $status"
[ "$(cat err)" = "Velmora: scene file 'bad.scn': line 2: \"\\x1B[31mred\" is not a number" ] ||
  fail "scene message '$(cat err)'"
# The value of every option as the next word or after '=', the same file.
run --simulate bad.scn
[ "$status" -eq 2 ] && grep -qF "scene file 'bad.scn': line 2" err || fail "--simulate FILE: status $status, '$(cat err)'"
run --simulate --log=missing/readings.csv
[ "$status" -eq 2 ] && grep -qF 'missing/readings.csv' err || fail "--log=FILE: status $status, '$(cat err)'"

# No byte of the messages may act on the terminal.
no_escape() {
  ! LC_ALL=C grep -q "$(printf '[\001-\011\013-\037\177]')" err || fail "$1: raw control character in '$(cat err)'"
}
run "$(printf -- '--\033]0;title\007')"
[ "$status" -eq 2 ] || fail "option with a title sequence: status $status"
grep -qF 'unknown option --\x1B]0;title\x07' err || fail "option with a title sequence: '$(cat err)'"
no_escape "option with a title sequence"
run --simulate --trace "$(printf 'missing/\033[31mred.bin')"
[ "$status" -eq 2 ] || fail "trace path with an escape sequence: status $status"
grep -qF 'missing/\x1B[31mred.bin' err || fail "trace path with an escape sequence: '$(cat err)'"
no_escape "trace path with an escape sequence"

# Words that the program would drop end it before it starts the instrument.
run -simulate
[ "$status" -eq 2 ] && grep -qF 'did you mean --simulate?' err || fail "-simulate: status $status, '$(cat err)'"
run --simulate --scpi 70000
[ "$status" -eq 2 ] && grep -qF 'did you mean --scpi=PORT?' err || fail "--scpi 70000: status $status, '$(cat err)'"
# -h is --help: the usage on standard output, status 0, no window.
run -h
[ "$status" -eq 0 ] && grep -qF 'Usage: Velmora' out || fail "-h: status $status, '$(cat out)'"
# The man page's synopsis names every option the usage lists.
synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/p' "$manual" | sed 's/\\f[BIR]//g; s/\\-/-/g; s/^/ /')
for option in $(sed -n 's/^  \(-[a-z-]*\).*/\1/p; s/^  -h, \(--help\).*/\1/p' out); do
  case "$synopsis" in
    *"[$option"* | *" $option"*) ;;
    *) fail "the man page's synopsis leaves out $option" ;;
  esac
done

run --simulate --trace same.out --log ./same.out
[ "$status" -eq 2 ] || fail "trace and log on one file: status $status"
grep -qF -- '--trace same.out and --log ./same.out are the same file' err || fail "same file: '$(cat err)'"
[ ! -e same.out ] || fail "the file named for both trace and log was made"

# No display: one line and status 2 in place of the toolkit's abort, and the
# trace and log files are not made.
timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ./Velmora --simulate --trace nd.trace \
  --log nd.csv >out 2>err
status=$?
[ "$status" -eq 2 ] || fail "no display: status $status, '$(cat err)'"
[ "$(wc -l <err)" -eq 1 ] && grep -qx 'Velmora: no display: set DISPLAY or WAYLAND_DISPLAY, or use --headless' err ||
  fail "no display: '$(cat err)'"
[ ! -e nd.trace ] && [ ! -e nd.csv ] || fail "no display: a trace or log file was left behind"
# A Wayland name that no compositor serves is no display either.
timeout 20 env -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=velmora-nobody-$$ ./Velmora --simulate >out 2>err
status=$?
[ "$status" -eq 2 ] && grep -qx 'Velmora: no display: set DISPLAY or WAYLAND_DISPLAY, or use --headless' err ||
  fail "an unserved Wayland name: status $status, '$(cat err)'"
echo PASS
