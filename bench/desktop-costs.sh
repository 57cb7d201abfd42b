#!/bin/sh
# Measures, under Xvfb with openbox, the program with the simulated instrument
# beside a bare Qt window in the same run:
#   start-up to a mapped window (ms, the median of RUNS starts), and
#   CPU while polling (per mille of one core over SECONDS).
# usage: bench/desktop-costs.sh VELMORA BARE_WINDOW [SECONDS=60] [RUNS=5]
# (the build puts velmora_bare_window in bench/ of the build folder).
set -eu
if [ "${X11_TEST_INNER:-}" != 1 ]; then
  exec env X11_TEST_INNER=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" sh "$0" "$@"
fi
velmora=$1
bare=$2
seconds=${3:-60}
runs=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"; kill $(jobs -p) 2>/dev/null || true' EXIT
XDG_CONFIG_HOME="$work/config" openbox --sm-disable >/dev/null 2>&1 &
sleep 1
hz=$(getconf CLK_TCK)

now_ms() { date +%s%3N; }
# ticks PID: user + system time of the process so far, in clock ticks.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# startup NAME CMD...: ms from exec to a mapped window whose title starts with NAME.
startup() {
  name=$1
  shift
  t0=$(now_ms)
  "$@" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name "^$name" >/dev/null 2>&1; do
    sleep 0.005
    [ $(($(now_ms) - t0)) -lt 20000 ] || { echo "no window for $name" >&2; exit 1; }
  done
  echo $(($(now_ms) - t0))
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

# The program runs from a copy of its folder, so that no saved place or setup is touched.
mkdir -p "$work/prog"
cp -r "$(dirname "$velmora")/VelmoraCfg" "$(dirname "$velmora")/VelmoraHlp" "$work/prog/" 2>/dev/null || true
cp "$velmora" "$work/prog/Velmora"

for what in bare program; do
  for i in $(seq "$runs"); do
    if [ $what = bare ]; then startup "Bare Qt window" "$bare"; else startup "TransImpedance" "$work/prog/Velmora" --simulate; fi
  done | median >"$work/$what.start"
done

# cpu NAME CMD...: per mille of one core over the measured seconds, after a 3 s settling time.
cpu() {
  name=$1
  shift
  "$@" >/dev/null 2>&1 &
  pid=$!
  sleep 3
  a=$(ticks "$pid")
  sleep "$seconds"
  b=$(ticks "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo $(((b - a) * 1000 / (hz * seconds)))
}
cpu "Bare Qt window" "$bare" >"$work/bare.cpu" &
cpu "TransImpedance" "$work/prog/Velmora" --simulate >"$work/program.cpu" &
wait %2 %3 2>/dev/null || wait

printf '%-22s %14s %22s\n' "" "start-up (ms)" "CPU polling (per mille)"
printf '%-22s %14s %22s\n' "bare Qt window" "$(cat "$work/bare.start")" "$(cat "$work/bare.cpu")"
printf '%-22s %14s %22s\n' "Velmora --simulate" "$(cat "$work/program.start")" "$(cat "$work/program.cpu")"
