#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, warnings as errors, fuzzers) and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CC=clang CXX=clang++
"$here/scripts/setup.sh" test
"$here/scripts/check-format.sh"
cd "$here/build-test"
# Each fuzz test leaves its final coverage line in fuzz/<name>.cov; those of
# this run are printed after ctest, whatever its result.
marker="$(mktemp)"
status=0
ctest --output-on-failure --parallel "$(nproc)" "$@" || status=$?
covs="$(find fuzz -maxdepth 1 -name '*.cov' -newer "$marker" 2>/dev/null | sort)"
if [ -n "$covs" ]; then
  echo "Fuzz coverage (final libFuzzer line of each target):"
  for f in $covs; do cat "$f"; done
fi
rm -f "$marker"
exit "$status"
