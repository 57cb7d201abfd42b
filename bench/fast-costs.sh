#!/bin/sh
# Runs bench/FastBench.cpp (velmora_fast_bench) from a build folder in normal
# and in fast mode, the main window and the trend window open, on the
# emulated chip with its wire timing, and prints one table: the chip's
# latency timer, readings per second per channel, the converters' results
# read as new, the CPU of the whole process, the window thread's longest
# stall and the click on a range button to the read-out (median of CLICKS).
# Builds nothing: build the target velmora_fast_bench first (a build folder
# configured with the tests, e.g. RelWithDebInfo).
# usage: bench/fast-costs.sh BUILD_DIR [SECONDS=20] [CLICKS=30]
set -eu
build=${1:?usage: fast-costs.sh BUILD_DIR [SECONDS] [CLICKS]}
seconds=${2:-20}
clicks=${3:-30}
bench=$build/bench/velmora_fast_bench
[ -x "$bench" ] || { echo "no $bench (build the target velmora_fast_bench)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run/VelmoraCfg" "$work/rt"
chmod 700 "$work/rt"
# A folder of its own, with a setup file naming the emulated chip's serial number.
cp "$bench" "$work/run/Velmora"
printf '[VELMORA]\r\nUSB = 0, 12345678\r\nUA = 0\r\nVOLTS = 0\r\nTIA = 1E6\r\n1ST = 10\r\n2ND = 10\r\n3RD = 10\r\n' \
  >"$work/run/VelmoraCfg/Velmora.stp"
printf '| Mode | rate codes | latency timer | readings/s current | readings/s peak | read as new (current/peak) | CPU (per mille): all, window thread | stall max | stall p99 | click to read-out, median |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
# normal and fast at 5 uA and 0.5 V (the gain stepping writes the converters'
# gain byte at once); fast-powerup at 15 uA and 2 V, in band at the power-up
# gain, so that only fast mode's own rate byte takes them from their power-up
# rate to 240 a second.
for mode in normal fast fast-powerup; do
  rm -f "$work/run/VelmoraCfg/Velmora.cfg" "$work/run/VelmoraCfg/VelmoraSettings.cfg"
  case $mode in
    normal) flags= ;;
    fast) flags=--fast ;;
    fast-powerup) flags="--fast --inputs 15,2" ;;
  esac
  echo "running $mode for 2 x $seconds s and $clicks clicks" >&2
  (cd "$work/run" && env XDG_RUNTIME_DIR="$work/rt" QT_QPA_PLATFORM=offscreen \
    ./Velmora --seconds "$seconds" --trend --clicks "$clicks" $flags) >"$work/$mode.txt" 2>&1 || true
  line=$(grep '^RESULT ' "$work/$mode.txt" || true)
  [ -n "$line" ] || { echo "$mode: no result" >&2; sed 's/^/  /' "$work/$mode.txt" >&2; continue; }
  get() { printf '%s\n' "$line" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
  printf '| %s | %s | %s ms | %s | %s | %s/%s of %s/%s | %s, %s | %s ms | %s ms | %s ms |\n' "$mode" "$(get rates)" \
    "$(get latency_ms)" "$(get per_s_current)" \
    "$(get per_s_peak)" "$(get new_current)" "$(get new_peak)" "$(get readings_current)" "$(get readings_peak)" \
    "$(get cpu_permille)" "$(get window_cpu_permille)" "$(get stall_max_ms)" "$(get stall_p99_ms)" "$(get click_median_ms)"
done
