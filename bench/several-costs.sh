#!/bin/sh
# Several instruments at once: starts N copies of bench/FastBench.cpp
# (velmora_fast_bench, the whole program with its main window on the
# offscreen platform and an emulated chip with wire timing) at the same
# moment, each in a folder of its own with its own setup file, runtime folder
# and emulated chip serial number (VLM00001, VLM00002, ...; --serial as
# app/main.cpp takes it), for N = 1, 2 and 4, in normal and in fast mode.
# Prints one table: readings per second per instrument (current/peak), the
# CPU of each whole process and of all of them together, the window threads'
# CPU, the window thread's longest stall (each copy) and the worst p99, and
# the load average (1 minute) when the row started and when it ended.
# Each copy measures SECONDS of readings and CPU, then SECONDS of stalls.
# Builds nothing: build the target velmora_fast_bench first (a build folder
# configured with the tests, e.g. RelWithDebInfo).
# usage: bench/several-costs.sh BUILD_DIR [SECONDS=20]
set -eu
build=${1:?usage: several-costs.sh BUILD_DIR [SECONDS]}
seconds=${2:-20}
bench=$build/bench/velmora_fast_bench
[ -x "$bench" ] || { echo "no $bench (build the target velmora_fast_bench)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

loadavg() { cut -d' ' -f1 /proc/loadavg; }

printf '| Instruments | Mode | readings/s per instrument, current/peak | CPU per mille of a core, each process | CPU, all | window thread CPU, each | stall max, each | stall p99, worst | load average, start to end |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for mode in normal fast; do
  case $mode in
    normal) flags= ;;
    fast) flags=--fast ;;
  esac
  for n in 1 2 4; do
    row=$work/$mode-$n
    load=$(loadavg)
    echo "running $n x $mode for 2 x $seconds s (load average $load)" >&2
    pids=
    k=1
    while [ "$k" -le "$n" ]; do
      serial=$(printf 'VLM%05d' "$k")
      dir=$row/$k
      mkdir -p "$dir/run/VelmoraCfg" "$dir/rt"
      chmod 700 "$dir/rt"
      # A copy of the program in each folder: its data files are found beside it.
      cp "$bench" "$dir/run/Velmora"
      printf '[VELMORA]\r\nUSB = 0, %s\r\nUA = 0\r\nVOLTS = 0\r\nTIA = 1E6\r\n1ST = 10\r\n2ND = 10\r\n3RD = 10\r\n' \
        "$serial" >"$dir/run/VelmoraCfg/Velmora.stp"
      k=$((k + 1))
    done
    # All copies at once, after the copying, so that none waits on the others' set-up.
    k=1
    while [ "$k" -le "$n" ]; do
      serial=$(printf 'VLM%05d' "$k")
      dir=$row/$k
      (cd "$dir/run" && exec env XDG_RUNTIME_DIR="$dir/rt" QT_QPA_PLATFORM=offscreen \
        ./Velmora --seconds "$seconds" --serial "$serial" $flags) >"$dir/out.txt" 2>&1 &
      pids="$pids $!"
      k=$((k + 1))
    done
    for pid in $pids; do wait "$pid" || true; done
    load="$load to $(loadavg)"
    results=$row/results.txt
    : >"$results"
    k=1
    while [ "$k" -le "$n" ]; do
      line=$(grep '^RESULT ' "$row/$k/out.txt" || true)
      if [ -n "$line" ]; then
        printf '%s\n' "$line" >>"$results"
      else
        echo "$mode, $n instruments, copy $k: no result" >&2
        sed 's/^/  /' "$row/$k/out.txt" >&2
      fi
      k=$((k + 1))
    done
    awk -v n="$n" -v mode="$mode" -v load="$load" '
      {
        for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
        got++
        rates = rates (got > 1 ? ", " : "") v["per_s_current"] "/" v["per_s_peak"]
        cpu = cpu (got > 1 ? ", " : "") v["cpu_permille"]
        total += v["cpu_permille"]
        win = win (got > 1 ? ", " : "") v["window_cpu_permille"]
        stall = stall (got > 1 ? ", " : "") v["stall_max_ms"] " ms"
        if (v["stall_p99_ms"] + 0 > p99) p99 = v["stall_p99_ms"] + 0
      }
      END {
        missing = got < n ? sprintf(" (%d of %d gave results)", got, n) : ""
        printf "| %d%s | %s | %s | %s | %.1f | %s | %s | %.2f ms | %s |\n", n, missing, mode, rates, cpu, total, win,
          stall, p99, load
      }' "$results"
  done
done
