#!/usr/bin/env bash
# Runs one libFuzzer target for a number of seconds from a fresh copy of its
# checked-in seeds, then prints its final coverage line and keeps it in
# <work>.cov for the summary of scripts/test.sh.
#   run-fuzzer.sh TARGET SEED_FOLDER WORK_PREFIX SECONDS [libFuzzer options]
# The corpus grows in <work>_corpus, crashes land as <work>-crash-*, and the
# target's scratch files under <work>_tmp; the seed folder is only read.
set -uo pipefail
target="$1" seeds="$2" work="$3" seconds="$4"
shift 4
name="$(basename "$work")"

rm -rf "${work}_corpus" "${work}_tmp" "${work}.cov" "${work}.log" "${work}"-*
mkdir -p "${work}_corpus" "${work}_tmp"
cp -R "$seeds"/. "${work}_corpus"/

TMPDIR="${work}_tmp" "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="${work}-" "$@" "${work}_corpus" >"${work}.log" 2>&1
status=$?

# The last progress line: "#<runs> DONE cov: <edges> ft: <features> corp: ...".
done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE[[:space:]]' "${work}.log" | tail -n 1)"
if [ -n "$done_line" ]; then
  printf '%s: %s\n' "$name" "$(tr -s '[:space:]' ' ' <<<"$done_line" | sed 's/ $//')" | tee "${work}.cov"
else
  printf '%s: no final line (exit status %d)\n' "$name" "$status" | tee "${work}.cov"
fi
if [ "$status" -ne 0 ]; then
  tail -n 60 "${work}.log"
  for crash in "${work}"-*; do
    [ -f "$crash" ] || continue
    printf 'input %s (base64): %s\n' "$crash" "$(base64 -w0 "$crash")"
  done
fi
rmdir "${work}_tmp" 2>/dev/null
exit "$status"
