#!/bin/sh
# The program's files named on the command line, before any window: a FIFO
# that no program reads ends the start with status 2 instead of hanging, a
# trace file made for a start that then fails on the log is removed again, and
# a scene file's bad text is quoted with its control characters escaped.
#   command_line_files.sh VELMORA
set -u
program=$1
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
echo PASS
