#!/bin/sh
# Runs a test program as an ordinary user: file modes bind only those, and CI
# runs as root. As root the program runs as "nobody" (its own temporary files
# then belong to that user); as anyone else, or where the switch is not
# allowed, it runs unchanged.
#   as-user.sh PROGRAM [ARGS]
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1 &&
  setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME=/nonexistent "$@"
fi
exec "$@"
