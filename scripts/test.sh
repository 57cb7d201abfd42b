#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, warnings as errors, fuzzers) and runs every
# test; then the threaded code's tests again under ThreadSanitizer.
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

# The same code under ThreadSanitizer: the tests of everything that runs on
# more than one thread (label tsan), in a build of its own.
if [ $# -eq 0 ] && [ "${VELMORA_SKIP_TSAN:-}" != 1 ]; then
  cd "$here"
  if [ ! -f build-tsan/build.ninja ]; then
    cmake --preset thread-sanitizer >/dev/null
  fi
  cmake --build build-tsan --parallel "$(nproc)"
  ctest --test-dir build-tsan -L tsan --output-on-failure --parallel "$(nproc)" || status=$?
fi
exit "$status"
