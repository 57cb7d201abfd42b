#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program with the simulated
# instrument. Extra words are passed on, e.g. scripts/run.sh -usb
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" run
exec "$here/build/Velmora" --simulate "$@"
