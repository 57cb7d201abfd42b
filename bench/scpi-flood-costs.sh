#!/bin/sh
# Runs `Velmora --simulate --headless --log FILE --scpi=PORT` (normal mode) from
# a fresh folder and floods its SCPI port with bench/ScpiFloodBench.cpp
# (velmora_scpi_flood), one flood after the other, with a pause between:
#   connect  CONNECT_SECONDS of non-blocking connect-and-close by a refused
#            user: as root the flooder runs as "nobody" (setpriv); otherwise
#            it runs as this user, whose connections are served, and says so
#   query    QUERY_SECONDS of OUTP:GAIN? streamed by three of the owner's clients
# During each flood another connection asks *IDN? every 20 ms (p50, p99, max).
# From the readings log: the largest gap between two readings of the current
# panel and of the peak panel that falls within each flood (and in a quiet
# stretch before the floods, for comparison).
# Builds nothing; not run by ctest.
#   usage: bench/scpi-flood-costs.sh VELMORA FLOOD_TOOL [CONNECT_SECONDS=8] [QUERY_SECONDS=6] [PORT=5398]
set -eu
velmora=${1:?usage: scpi-flood-costs.sh VELMORA FLOOD_TOOL [CONNECT_SECONDS] [QUERY_SECONDS] [PORT]}
tool=${2:?usage: scpi-flood-costs.sh VELMORA FLOOD_TOOL [CONNECT_SECONDS] [QUERY_SECONDS] [PORT]}
connect_seconds=${3:-8}
query_seconds=${4:-6}
port=${5:-5398}
[ -x "$velmora" ] || { echo "no $velmora" >&2; exit 2; }
[ -x "$tool" ] || { echo "no $tool (build the target velmora_scpi_flood)" >&2; exit 2; }
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/run/VelmoraCfg" "$work/rt"
chmod 700 "$work/rt"
cp "$velmora" "$work/run/Velmora"
cp "$tool" "$work/flood"
chmod 755 "$work/flood"
printf '[VELMORA]\r\nUSB = 0, 12345678\r\nUA = 0\r\nVOLTS = 0\r\nTIA = 1E6\r\n1ST = 10\r\n2ND = 10\r\n3RD = 10\r\n' \
  >"$work/run/VelmoraCfg/Velmora.stp"

as_other=
if [ "$(id -u)" -eq 0 ] && setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
  as_other="setpriv --reuid=nobody --regid=nogroup --clear-groups --"
else
  echo "not root: the connect flood runs as $(id -un), whose connections are served, not refused" >&2
fi

started=$(date +%s.%N)
(cd "$work/run" && exec env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/rt" \
  ./Velmora --simulate --headless --log "$work/log.csv" --scpi="$port") >"$work/velmora.out" 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -q 'SCPI on port' "$work/velmora.out" 2>/dev/null && break
  sleep 0.1
done
grep -q 'SCPI on port' "$work/velmora.out" || { echo "the program did not start:" >&2; cat "$work/velmora.out" >&2; exit 3; }

# A quiet stretch first, then each flood with the *IDN? probe beside it.
quiet_from=$(date +%s.%N)
sleep 4
# Its gaps end before the first flood starts.
quiet_to=$(awk -v t="$(date +%s.%N)" 'BEGIN { printf "%.3f", t - 1 }')
"$work/flood" idn "$port" "$connect_seconds" >"$work/idn-connect.txt" &
probe=$!
$as_other "$work/flood" connect "$port" "$connect_seconds" >"$work/connect.txt"
wait "$probe" || true
sleep 3
"$work/flood" idn "$port" "$query_seconds" >"$work/idn-query.txt" &
probe=$!
"$work/flood" query "$port" "$query_seconds" 3 >"$work/query.txt"
wait "$probe" || true
sleep 2
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=

value() { tr ' ' '\n' <"$1" | sed -n "s/^$2=//p" | head -n 1; }
# gap PANEL FROM TO: the largest interval (ms) between two readings of the
# panel that ends after FROM and starts before TO (epoch seconds).
gap() {
  awk -F, -v t0="$started" -v from="$2" -v to="$3" -v panel="$1" '
    $2 == panel { t = t0 + $1; if (seen && t > from && last < to && t - last > most) most = t - last; last = t; seen = 1 }
    END { printf "%.0f", most * 1000 }' "$work/log.csv"
}
c_from=$(value "$work/connect.txt" start)
c_to=$(value "$work/connect.txt" end)
q_from=$(value "$work/query.txt" start)
q_to=$(value "$work/query.txt" end)
printf '%-8s | %13s %11s | %9s %9s %9s %6s | %s\n' flood "gap current" "gap peak" "IDN p50" "IDN p99" "IDN max" n \
  "flood"
printf '%-8s | %10s ms %8s ms | %9s %9s %9s %6s | %s\n' quiet "$(gap current "$quiet_from" "$quiet_to")" \
  "$(gap peak "$quiet_from" "$quiet_to")" - - - - -
printf '%-8s | %10s ms %8s ms | %6s ms %6s ms %6s ms %6s | %s connects%s\n' connect \
  "$(gap current "$c_from" "$c_to")" "$(gap peak "$c_from" "$c_to")" \
  "$(value "$work/idn-connect.txt" idn_p50_ms)" "$(value "$work/idn-connect.txt" idn_p99_ms)" \
  "$(value "$work/idn-connect.txt" idn_max_ms)" "$(value "$work/idn-connect.txt" idn_count)" \
  "$(value "$work/connect.txt" attempts)" "${as_other:+ as nobody}"
printf '%-8s | %10s ms %8s ms | %6s ms %6s ms %6s ms %6s | %s answers to %s clients\n' query \
  "$(gap current "$q_from" "$q_to")" "$(gap peak "$q_from" "$q_to")" \
  "$(value "$work/idn-query.txt" idn_p50_ms)" "$(value "$work/idn-query.txt" idn_p99_ms)" \
  "$(value "$work/idn-query.txt" idn_max_ms)" "$(value "$work/idn-query.txt" idn_count)" \
  "$(value "$work/query.txt" answers)" "$(value "$work/query.txt" clients)"
