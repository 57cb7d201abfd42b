#!/bin/sh
# Runs bench/StallBench.cpp (velmora_stall_bench) from a build folder in each
# scenario, one after the other, and prints one table: the lateness of a 1 ms
# timer on the window's thread (max, p99, the number of timeouts and of those
# more than 5 ms late), the FETC:CURR? round trip (max, p99, queries) and the
# interval between two services of the current panel (mean, median), with the
# device's losses and returns seen on the readings feed.
#   sim         the simulated instrument, real pauses (RealSleeper)
#   emu         the real libftdi1 on the emulated chip, steady
#   emu-unplug  the chip unplugged for FAULT seconds, then plugged in again
#               (device loss and reopen)
#   emu-silent  the chip silent for FAULT seconds, then answering again
# Builds nothing: build the targets velmora_stall_bench and velmora_usbemu
# first (a build folder configured with the tests, e.g. RelWithDebInfo).
# usage: bench/stall-costs.sh BUILD_DIR [SECONDS=60] [SCENARIOS="sim emu emu-unplug emu-silent"] [FAULT=4]
# Each run's full output stays in $STALL_OUT_DIR when that is set.
set -eu
build=${1:?usage: stall-costs.sh BUILD_DIR [SECONDS] [SCENARIOS] [FAULT]}
seconds=${2:-60}
scenarios=${3:-sim emu emu-unplug emu-silent}
fault=${4:-4}
bench=$build/bench/velmora_stall_bench
shim=$build/emu/libvelmora_usbemu.so
[ -x "$bench" ] || { echo "no $bench (build the target velmora_stall_bench)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=${STALL_OUT_DIR:-$work/out}
mkdir -p "$out" "$work/rt"
chmod 700 "$work/rt"

# The bench runs as "Velmora" from a folder of its own, so that its data files
# (VelmoraCfg/) are fresh and nothing of the build folder is touched; the
# setup file names the serial number of both the simulated and the emulated
# chip.
mkdir -p "$work/run/VelmoraCfg"
cp "$bench" "$work/run/Velmora"
printf '[VELMORA]\r\nUSB = 0, 12345678\r\nUA = 0\r\nVOLTS = 0\r\nTIA = 1E6\r\n1ST = 10\r\n2ND = 10\r\n3RD = 10\r\n' \
  >"$work/run/VelmoraCfg/Velmora.stp"

for scenario in $scenarios; do
  rm -f "$work/run/VelmoraCfg/Velmora.cfg"
  echo "running $scenario for $seconds s" >&2
  case $scenario in
    sim)
      (cd "$work/run" && env XDG_RUNTIME_DIR="$work/rt" QT_QPA_PLATFORM=offscreen \
        ./Velmora --scenario sim --seconds "$seconds") >"$out/$scenario.txt" 2>&1 || true
      ;;
    emu | emu-unplug | emu-silent)
      [ -f "$shim" ] || { echo "no $shim (build the target velmora_usbemu)" >&2; exit 2; }
      echo ok >"$work/control"
      (cd "$work/run" && env XDG_RUNTIME_DIR="$work/rt" QT_QPA_PLATFORM=offscreen \
        VELMORA_EMU_DEVICES="12345678" VELMORA_EMU_INPUTS=5,0.5 VELMORA_EMU_CONTROL="$work/control" \
        LD_PRELOAD="$shim" ./Velmora --scenario "$scenario" --seconds "$seconds" --fault-seconds "$fault") \
        >"$out/$scenario.txt" 2>&1 || true
      ;;
    *) echo "unknown scenario $scenario" >&2; exit 2 ;;
  esac
  grep '^RESULT ' "$out/$scenario.txt" >"$work/$scenario.result" || {
    echo "$scenario: no result" >&2
    sed 's/^/  /' "$out/$scenario.txt" >&2
  }
done

# value SCENARIO KEY: the figure of that key in the scenario's RESULT line.
value() { tr ' ' '\n' <"$work/$1.result" 2>/dev/null | sed -n "s/^$2=//p"; }
printf '%-11s %3s | %10s %10s %12s %7s | %10s %10s %5s | %10s %12s | %s\n' \
  scenario s "stall max" "stall p99" "timeouts" ">5 ms" "FETC max" "FETC p99" "n" "cycle mean" "cycle median" \
  "lost/back"
for scenario in $scenarios; do
  [ -s "$work/$scenario.result" ] || { printf '%-11s  (no result)\n' "$scenario"; continue; }
  v() { value "$scenario" "$1"; }
  printf '%-11s %3s | %7s ms %7s ms %12s %7s | %7s ms %7s ms %5s | %7s ms %9s ms | %s/%s\n' "$scenario" \
    "$(v seconds)" "$(v stall_max_ms)" "$(v stall_p99_ms)" "$(v stall_count)" "$(v stall_over_5ms)" \
    "$(v fetch_max_ms)" "$(v fetch_p99_ms)" "$(v fetch_count)" "$(v cycle_mean_ms)" "$(v cycle_median_ms)" \
    "$(v lost)" "$(v back)"
done
