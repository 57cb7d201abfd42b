#!/bin/sh
# Measures, under Xvfb with openbox, the CPU of the whole program with the
# simulated instrument (per mille of one core over SECONDS, after 3 s):
#   the program alone, beside a bare Qt window in the same run;
#   the program with --trend at the 1-hour span (a fresh, nearly empty buffer);
#   the program with the trend window at the 1-hour span over a full buffer
#   (velmora_trend_program, which fills the buffer before start-up).
# The copies run one after the other: a second copy would only raise the first.
# usage: bench/trend-costs.sh VELMORA TREND_PROGRAM BARE_WINDOW [SECONDS=60]
set -eu
if [ "${X11_TEST_INNER:-}" != 1 ]; then
  exec env X11_TEST_INNER=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" sh "$0" "$@"
fi
velmora=$1
trend=$2
bare=$3
seconds=${4:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"; kill $(jobs -p) 2>/dev/null || true' EXIT
XDG_CONFIG_HOME="$work/config" openbox --sm-disable >/dev/null 2>&1 &
sleep 1
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Each program from a copy of its folder with the trend window set to the 1-hour span.
for copy in alone fresh full; do
  mkdir -p "$work/$copy"
  cp -r "$(dirname "$velmora")/VelmoraCfg" "$work/$copy/" 2>/dev/null || mkdir -p "$work/$copy/VelmoraCfg"
  printf '[TrendF]\r\nSpan = 2\r\nLogAxes = -1\r\n' >"$work/$copy/VelmoraCfg/VelmoraTrend.cfg"
  cp "$(dirname "$velmora")/VelmoraTrend.so" "$work/$copy/"  # the trend window's module
done
cp "$velmora" "$work/alone/Velmora"
cp "$velmora" "$work/fresh/Velmora"
cp "$trend" "$work/full/Velmora"

cpu() {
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
cpu "$bare" >"$work/bare.cpu" &
bare_job=$!
cpu "$work/alone/Velmora" --simulate >"$work/alone.cpu"
wait "$bare_job"
cpu "$work/fresh/Velmora" --simulate --trend >"$work/fresh.cpu"
cpu "$work/full/Velmora" >"$work/full.cpu"

printf '%-52s %s\n' "" "CPU (per mille of a core)"
printf '%-52s %s\n' "bare Qt window" "$(cat "$work/bare.cpu")"
printf '%-52s %s\n' "Velmora --simulate" "$(cat "$work/alone.cpu")"
printf '%-52s %s\n' "Velmora --simulate --trend, 1 h span, fresh buffer" "$(cat "$work/fresh.cpu")"
printf '%-52s %s\n' "the program, trend window at 1 h over a full buffer" "$(cat "$work/full.cpu")"
