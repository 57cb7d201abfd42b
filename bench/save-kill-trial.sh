#!/bin/sh
# The shutdown's save cut short: the program (without a display, on the
# simulated instrument) gets SIGTERM and, 0 to 15 ms later, SIGKILL, TRIALS
# times for each way the configuration file is saved:
#   rename    the settings folder is the user's: a new file renamed over the old
#   in-place  a shared install: the folder is root's, the file the user's, so
#             the file is rewritten where it is
# The old file carries a section the save drops, so the new text is shorter.
# After each kill the file must hold the old text or the new one (in place, the
# new one may still be followed by blanks up to the old length); anything else
# (empty, cut short, old lines after the new) counts as a loss. Prints one
# line per way: trials, old, new, losses.
# Run as root: the program then runs as "nobody", for whom file modes bind.
#   bench/save-kill-trial.sh VELMORA [TRIALS=200]
set -u
program=${1:?usage: save-kill-trial.sh VELMORA [TRIALS]}
trials=${2:-200}
[ "$(id -u)" -eq 0 ] || { echo "run as root (the program runs as nobody)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/home" "$work/rt" && chown nobody:nogroup "$work/home" "$work/rt" && chmod 700 "$work/rt"

old=$(printf '[WINDOWS]\r\nVelmoraF = 1, 3000, 4500\r\nHelpF = 0, 100, 200, 30, 40\r\n\r\n[Velmora]\r\nOnTop =       0\r\n\r\n[PGrp]\r\nPotPos =      37\r\n\r\n[Notes]\r\nKept = 1, 2, 3\r\n\r\n'; echo x)
old=${old%x}

# prepare WAY: the program's folder and its configuration file for that way.
prepare() {
  rm -rf "$work/prog" "$work/home/.config"
  mkdir -p "$work/prog/VelmoraCfg"
  cp "$program" "$work/prog/Velmora"
  printf '%s' "$old" >"$work/prog/VelmoraCfg/Velmora.cfg"
  chown nobody:nogroup "$work/prog/VelmoraCfg/Velmora.cfg"
  if [ "$1" = rename ]; then chown nobody:nogroup "$work/prog/VelmoraCfg"; fi
}

# run_once DELAY_MS: starts the program, waits for its readings, then TERM and
# (unless DELAY_MS is "none") KILL after DELAY_MS ms.
run_once() {
  rm -f "$work/log.csv"
  (cd "$work/prog" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME="$work/home" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/rt" ./Velmora --headless --simulate \
    --log "$work/log.csv") >"$work/out" 2>&1 &
  pid=$!
  tries=200
  while ! grep -q ',current,' "$work/log.csv" 2>/dev/null && [ "$tries" -gt 0 ]; do
    sleep 0.05
    tries=$((tries - 1))
  done
  kill -TERM "$pid"
  if [ "$1" != none ]; then
    sleep "0.0$(printf '%02d' "$1")"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
}

chmod 777 "$work"  # the log file is made by nobody
for way in rename in-place; do
  prepare "$way"
  run_once none
  new=$(cat "$work/prog/VelmoraCfg/Velmora.cfg"; echo x)
  new=${new%x}
  [ "$new" != "$old" ] || { echo "$way: the clean save did not change the file" >&2; exit 1; }
  kept=0 saved=0 lost=0 n=0
  while [ "$n" -lt "$trials" ]; do
    prepare "$way"
    run_once $(($(od -An -N2 -tu2 /dev/urandom) % 16))
    now=$(cat "$work/prog/VelmoraCfg/Velmora.cfg"; echo x)
    now=${now%x}
    rest=${now#"$new"}
    if [ "$now" = "$old" ]; then
      kept=$((kept + 1))
    elif [ "$rest" != "$now" ] && [ -z "$(printf '%s' "$rest" | tr -d ' \r\n')" ]; then
      saved=$((saved + 1))
    else
      lost=$((lost + 1))
      echo "$way: trial $n left $(printf '%s' "$now" | wc -c) bytes:" >&2
      printf '%s' "$now" | od -c | head -n 5 >&2
    fi
    n=$((n + 1))
  done
  echo "$way: $trials trials, old file kept $kept, new file $saved, lost $lost"
done
