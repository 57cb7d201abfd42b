#!/bin/sh
# The program without a display: no DISPLAY, no WAYLAND_DISPLAY and no
# QT_QPA_PLATFORM. It reads, logs, traces and answers SCPI; SIGTERM and
# SIGINT end it with the whole shutdown (the gain saved, the window places in
# the configuration file kept as they were); start-up errors go to standard
# error with the command line's exit codes.
#   headless.sh VELMORA
# Every wait is bounded.
set -u
program=$1

fail() {
  echo "FAIL: $*" >&2
  [ -n "${work:-}" ] && [ -f "$work/out" ] && sed 's/^/program: /' "$work/out" >&2
  exit 1
}
. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/run/VelmoraCfg" "$work/rt" && chmod 700 "$work/rt"
cp "$program" "$work/run/Velmora" || fail "cannot copy the program"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$work/rt"
cfg="$work/run/VelmoraCfg/Velmora.cfg"
printf '[WINDOWS]\r\nVelmoraF = 1, -300, 99999\r\nHelpF = 0, 100, 200, 30, 40\r\n\r\n[Velmora]\r\nOnTop =       -1\r\n\r\n[PGrp]\r\nPotPos =      37\r\n\r\n' >"$cfg"
port=$(free_port)

ask() { scpi "$port" "$@"; }

for sig in TERM INT; do
  (cd "$work/run" && exec ./Velmora --headless --simulate --scpi="$port" --log "$work/log-$sig.csv" --trace "$work/bus-$sig.trace") \
    >"$work/out" 2>&1 &
  pid=$!
  wait_for 20 sh -c "tr -d '\r' <'$work/log-$sig.csv' | grep -q ',current,'" || fail "no readings logged ($sig)"
  wait_for 5 grep -q "running without a display; SCPI on port $port" "$work/out" || fail "no start line ($sig)"
  answers=$(ask "*IDN?" "OUTP:GAIN 0.42" "*OPC?" "OUTP:GAIN?") || fail "no SCPI answer ($sig)"
  [ "$(echo "$answers" | sed -n 1p | cut -d, -f3)" = SIMULATED ] || fail "identity: $answers"
  [ "$(echo "$answers" | sed -n 2,3p | tr '\n' ' ')" = "1 0.42 " ] || fail "gain over SCPI: $answers"
  # A log rotator moves the log away and sends SIGHUP: the service goes on,
  # in a new file at the path that says it was reopened.
  mv "$work/log-$sig.csv" "$work/log-$sig.csv.1"
  kill -HUP "$pid"
  wait_for 10 sh -c "tr -d '\r' <'$work/log-$sig.csv' | grep -q ',event,,,,log reopened'" || fail "SIGHUP did not reopen the log ($sig)"
  kill -0 "$pid" || fail "SIGHUP ended the service ($sig)"
  kill -"$sig" "$pid"
  wait "$pid"
  status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "SIG$sig ended it with $status"
  [ -s "$work/bus-$sig.trace" ] || fail "no bus trace ($sig)"
  # The shutdown saved the gain; the window lines are as the file had them.
  saved=$(tr -d '\r' <"$cfg")
  echo "$saved" | grep -qx 'PotPos = *42' || fail "gain not saved ($sig): $saved"
  echo "$saved" | grep -qx 'OnTop = *-1' || fail "keep-on-top not kept ($sig): $saved"
  echo "$saved" | grep -qx 'VelmoraF = 1, -300, 99999' || fail "main window place changed ($sig): $saved"
  echo "$saved" | grep -qx 'HelpF = 0, 100, 200, 30, 40' || fail "documentation window changed ($sig): $saved"
done

# A scene whose bus goes silent for a while: no reading rows in between, an
# event pair per converter, and not-a-number over SCPI meanwhile.
printf '0 5 0.5\n2 silent\n4.5 ok\n' >"$work/run/silent.scn"
(cd "$work/run" && exec ./Velmora --headless --simulate=silent.scn --scpi="$port" --log "$work/silent.csv") \
  >"$work/out" 2>&1 &
pid=$!
wait_for 20 grep -q "running without a display" "$work/out" || fail "the silent scene did not start"
sleep 3
during=$(ask "FETC:CURR?" "SYST:ERR?" | tr '\n' ' ') || fail "no SCPI answer while silent"
[ "$during" = '9.91E+37 -241,"Hardware missing" ' ] || fail "while silent SCPI said: $during"
wait_for 10 sh -c "tr -d '\r' <'$work/silent.csv' | grep -q ',event,,,,the peak-level converter answers again,'" ||
  fail "no 'answers again' row: $(tr -d '\r' <"$work/silent.csv")"
wait_for 5 sh -c "tr -d '\r' <'$work/silent.csv' | awk -F, '/answers again/ { a = 1 } a && \$2 == \"current\"' | grep -q ." ||
  fail "no readings after the converters answered again"
kill -TERM "$pid"
wait "$pid" || fail "the silent scene's run ended with $?"
pid=""
rows=$(tr -d '\r' <"$work/silent.csv")
for converter in "the current converter" "the peak-level converter"; do
  echo "$rows" | grep -q ",event,,,,no answer from $converter,\$" || fail "no 'no answer' row for $converter"
  echo "$rows" | grep -q ",event,,,,$converter answers again,\$" || fail "no 'answers again' row for $converter"
done
between=$(echo "$rows" | awk -F, '/no answer from the current/ { on = 1; next } /current converter answers again/ { on = 0 } on && $2 == "current"')
[ -z "$between" ] || fail "current readings while it did not answer: $between"

# A port in use is a start-up error: status 2, one line naming the port.
/usr/bin/python3 - "$work" <<'PY' || fail "busy port check"
import socket, subprocess, sys
work = sys.argv[1]
with socket.socket() as holder:
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    busy = holder.getsockname()[1]
    run = subprocess.run(["./Velmora", "--headless", "--simulate", "--scpi=%d" % busy, "--log", "new.csv",
                          "--trace", "new.trace"], cwd=work + "/run", capture_output=True, text=True, timeout=20)
ours = [l for l in run.stderr.splitlines() if l.startswith("Velmora:")]
if run.returncode != 2 or len(ours) != 1 or ("port %d" % busy) not in ours[0]:
    print("status %d, stderr %r" % (run.returncode, run.stderr), file=sys.stderr)
    sys.exit(1)
import os
left = [f for f in ("new.csv", "new.trace") if os.path.exists(os.path.join(work, "run", f))]
if left:
    print("a failed start left %r behind" % left, file=sys.stderr)
    sys.exit(1)
PY
echo "PASS"
