#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, warnings as errors, fuzzers) and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CC=clang CXX=clang++
"$here/scripts/setup.sh" test
"$here/scripts/check-format.sh"
cd "$here/build-test"
ctest --output-on-failure --parallel "$(nproc)" "$@"
