#!/bin/sh
# Runs the PyVISA end-to-end test of the SCPI port inside a fresh X server.
#   scpi_pyvisa_x11.sh VELMORA
set -u
program=$1
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

if [ "${X11_TEST_INNER:-}" = 1 ]; then
  touch "$X11_TEST_STARTED"
  rt=$(mktemp -d) && chmod 700 "$rt"
  XDG_RUNTIME_DIR="$rt" QT_QPA_PLATFORM=xcb /usr/bin/python3 "$(dirname "$0")/scpi_pyvisa.py" "$program"
  status=$?
  rm -rf "$rt"
  exit "$status"
fi
run_in_xvfb "$0" "$@"
