#!/bin/sh
# Measures, under Xvfb with openbox, the program with the simulated instrument
# beside a bare Qt window in the same run, their starts interleaved:
#   start-up to a mapped window (ms, the median of RUNS starts; with --trend,
#   to the main window, which must not wait for the trend window),
#   resident size (MB, VmRSS after SECONDS of polling), and
#   CPU while polling (per mille of one core over SECONDS),
# and the program's figures as a multiple of the bare window's.
# usage: bench/desktop-costs.sh VELMORA BARE_WINDOW [SECONDS=60] [RUNS=5]
# (the build puts velmora_bare_window in bench/ of the build folder, and the
# trend chart's module VelmoraTrend.so beside the program).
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
# rss_kb PID: the resident size now, in kB.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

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
cp "$(dirname "$velmora")/VelmoraTrend.so" "$work/prog/" 2>/dev/null || true

# Interleaved, so that a load that comes and goes weighs on all alike.
for i in $(seq "$runs"); do
  startup "Bare Qt window" "$bare" >>"$work/bare.starts"
  startup "TransImpedance" "$work/prog/Velmora" --simulate >>"$work/program.starts"
  startup "TransImpedance" "$work/prog/Velmora" --simulate --trend >>"$work/trend.starts"
done
for what in bare program trend; do median <"$work/$what.starts" >"$work/$what.start"; done

# cpu NAME CMD...: per mille of one core over the measured seconds, after a
# 3 s settling time, then the resident size in kB.
cpu() {
  name=$1
  shift
  "$@" >/dev/null 2>&1 &
  pid=$!
  sleep 3
  a=$(ticks "$pid")
  sleep "$seconds"
  b=$(ticks "$pid")
  rss=$(rss_kb "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$(((b - a) * 1000 / (hz * seconds))) $rss"
}
cpu "Bare Qt window" "$bare" >"$work/bare.cpu" &
cpu "TransImpedance" "$work/prog/Velmora" --simulate >"$work/program.cpu" &
wait %2 %3 2>/dev/null || wait

mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f x", a / b}'; }
read -r bare_cpu bare_rss <"$work/bare.cpu"
read -r prog_cpu prog_rss <"$work/program.cpu"
bare_start=$(cat "$work/bare.start")
prog_start=$(cat "$work/program.start")
trend_start=$(cat "$work/trend.start")

printf '%-30s %14s %16s %24s\n' "" "start-up (ms)" "resident (MB)" "CPU polling (per mille)"
printf '%-30s %14s %16s %24s\n' "bare Qt window" "$bare_start" "$(mb "$bare_rss")" "$bare_cpu"
printf '%-30s %14s %16s %24s\n' "Velmora --simulate" "$prog_start" "$(mb "$prog_rss")" "$prog_cpu"
printf '%-30s %14s\n' "Velmora --simulate --trend" "$trend_start"
printf '%-30s %14s %16s\n' "Velmora / bare" "$(ratio "$prog_start" "$bare_start")" "$(ratio "$prog_rss" "$bare_rss")"
printf 'starts (ms): bare %s; program %s; with --trend %s\n' "$(tr '\n' ' ' <"$work/bare.starts")" \
  "$(tr '\n' ' ' <"$work/program.starts")" "$(tr '\n' ' ' <"$work/trend.starts")"
