#!/bin/sh
# Runs a test program as an ordinary user: file modes bind only those, and CI
# runs as root. As root the program runs as "nobody" (its own temporary files
# then belong to that user); as anyone else, or where the switch is not
# allowed, it runs unchanged. Where nobody cannot reach the program or the
# files it is given (a tree under /root, or in any folder only root may
# enter), it runs as root and says so: its tests of file modes then skip
# themselves with their reason.
#   as-user.sh PROGRAM [ARGS]
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1 &&
  setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
  for word in "$PWD" "$@"; do
    case $word in
      /*) ;;
      *) continue ;;
    esac
    [ -e "$word" ] || continue
    if ! setpriv --reuid=nobody --regid=nogroup --clear-groups -- test -r "$word" 2>/dev/null; then
      echo "as-user.sh: nobody cannot reach $word; running as root, so the file-mode tests skip" >&2
      exec "$@"
    fi
  done
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME=/nonexistent "$@"
fi
exec "$@"
