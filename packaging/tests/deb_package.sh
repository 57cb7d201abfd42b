#!/bin/sh
# The Debian package: cpack -G DEB in a folder of its own, lintian on it (no
# errors, no warnings), the systemd user unit checked by systemd-analyze
# where it is installed, then the program from the unpacked package run by an
# ordinary user under Xvfb: it must start, open the trend window from the
# package's chart module, end on SIGTERM and keep its
# settings in that user's ~/.config/Velmora/, writing nothing beside itself.
#   deb_package.sh BUILD_DIR
# Every wait is bounded.
set -u

build=$1

fail() {
  echo "FAIL [deb_package]: $*" >&2
  exit 1
}

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

# An ordinary user to run the program as: nobody when this runs as root.
as_user=""
if [ "$(id -u)" -eq 0 ]; then as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups --"; fi
user_owns() {
  if [ "$(id -u)" -eq 0 ]; then chown -R nobody:nogroup "$@"; fi
}

inner() {
  : >"$X11_TEST_STARTED"
  work=$(mktemp -d)
  trap cleanup EXIT
  chmod 755 "$work"

  cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
  deb=$(ls "$work"/out/velmora_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "no package made: $(cat "$work/cpack.log")"

  # Every tag, even the pedantic and informational ones, except those the
  # package's overrides justify; a build without optimisation cannot have the
  # checked libc functions, so that one tag is only noted there.
  lintian --pedantic -I -E --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
  unoptimised=""
  grep -q '^CMAKE_BUILD_TYPE:[A-Z]*=Debug$' "$build/CMakeCache.txt" && unoptimised=1
  if [ -n "$unoptimised" ] && grep -q 'hardening-no-fortify-functions' "$work/lintian.log"; then
    echo "NOTE [deb_package]: a Debug build has no fortified functions (an optimised one has)"
  fi
  grep -E '^[EWIPX]: ' "$work/lintian.log" | { if [ -n "$unoptimised" ]; then grep -v 'hardening-no-fortify-functions'; else cat; fi; } >"$work/tags"
  if [ -s "$work/tags" ]; then cat "$work/tags" >&2; fail "lintian found tags"; fi
  dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "no library dependencies: $(dpkg-deb -f "$deb")"
  dpkg-deb -f "$deb" Depends | grep -q 'libqt6charts6' || fail "no dependency of the chart module: $(dpkg-deb -f "$deb")"
  dpkg-deb -c "$deb" >"$work/contents"
  for f in usr/bin/velmora usr/lib/velmora/Velmora usr/lib/velmora/VelmoraTrend.so usr/lib/velmora/Velmora.installed \
    etc/velmora/Velmora.stp usr/share/doc/velmora/manual/Velmora.htm usr/share/velmora/manual/main-window.png \
    usr/lib/udev/rules.d/60-velmora.rules \
    usr/share/applications/velmora.desktop usr/share/icons/hicolor/scalable/apps/velmora.svg \
    usr/share/doc/velmora/copyright usr/share/doc/velmora/changelog.gz usr/lib/systemd/user/velmora.service; do
    grep -q " \./$f\( \|$\)" "$work/contents" || fail "missing from the package: $f"
  done
  # The manual is found beside the program, through the package's link.
  grep -q ' \./usr/lib/velmora/VelmoraHlp -> \.\./\.\./share/doc/velmora/manual$' "$work/contents" ||
    fail "no link to the manual beside the program: $(grep VelmoraHlp "$work/contents")"
  if grep -q -e ' \./usr/lib/velmora/VelmoraCfg' -e 'install-udev-rule' -e 'install-desktop-entry' "$work/contents"; then
    fail "the package carries the portable folder's files: $(grep -e VelmoraCfg -e install- "$work/contents")"
  fi
  dpkg-deb -e "$deb" "$work/control"
  grep -q 'udevadm control --reload' "$work/control/postinst" || fail "postinst does not reload udev"
  [ "$(cat "$work/control/conffiles")" = /etc/velmora/Velmora.stp ] || fail "conffiles: $(cat "$work/control/conffiles")"

  # The unpacked package as an installation the user may not write to.
  dpkg-deb -x "$deb" "$work/root"

  # The user unit starts a command of the package, and systemd finds nothing
  # to report in it: a copy whose command points into the unpacked package,
  # checked by systemd-analyze on its own (no running systemd needed), with
  # the manual page of Documentation= looked up in the package too.
  unit="$work/root/usr/lib/systemd/user/velmora.service"
  exe=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  if [ -z "$exe" ] || [ ! -x "$work/root$exe" ]; then fail "the user unit starts '$exe', which the package does not hold"; fi
  if command -v systemd-analyze >/dev/null 2>&1; then
    mkdir -p "$work/unit" "$work/unit-rt"
    chmod 700 "$work/unit-rt"
    sed "s|^ExecStart=$exe|ExecStart=$work/root$exe|" "$unit" >"$work/unit/velmora.service"
    man_check=""
    command -v man >/dev/null 2>&1 || man_check="--man=no"
    # shellcheck disable=SC2086
    XDG_RUNTIME_DIR="$work/unit-rt" MANPATH="$work/root/usr/share/man" \
      systemd-analyze verify --user $man_check "$work/unit/velmora.service" >"$work/verify.log" 2>&1
    rc=$?
    if [ "$rc" -ne 0 ] || [ -s "$work/verify.log" ]; then
      fail "systemd-analyze verify on the user unit ($rc): $(cat "$work/verify.log")"
    fi
  else
    echo "SKIP [deb_package]: systemd-analyze is not installed, the user unit is not verified"
  fi

  chmod -R a-w "$work/root/usr/lib/velmora"
  home="$work/home"
  mkdir -p "$home/rt"
  chmod 700 "$home/rt"
  cp "$XAUTHORITY" "$home/.Xauthority"
  user_owns "$home"

  # shellcheck disable=SC2086
  HOME="$home" XDG_RUNTIME_DIR="$home/rt" XAUTHORITY="$home/.Xauthority" QT_QPA_PLATFORM=xcb \
    $as_user "$work/root/usr/bin/velmora" --simulate --trend >"$work/run.log" 2>&1 &
  app=$!
  pids="$app"
  wait_for 30 xdotool search --name "TransImpedance Amplifier Control" ||
    fail "the installed program shows no window: $(cat "$work/run.log")"
  # The trend window from the package's chart module.
  wait_for 30 xdotool search --onlyvisible --name "^Trend Chart" ||
    fail "the installed program shows no trend window: $(cat "$work/run.log")"
  kill -TERM "$app"
  tries=100
  while kill -0 "$app" 2>/dev/null && [ "$tries" -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
  kill -0 "$app" 2>/dev/null && fail "the program did not end on SIGTERM (an error box?): $(cat "$work/run.log")"
  wait "$app"
  rc=$?
  pids=""
  [ "$rc" -eq 0 ] || fail "the program ended with $rc: $(cat "$work/run.log")"
  cfg="$home/.config/Velmora/Velmora.cfg"
  [ -f "$cfg" ] || fail "no settings in the user's home: $(find "$home" 2>&1) $(cat "$work/run.log")"
  grep -q '^\[WINDOWS\]' "$cfg" || fail "the settings file holds: $(cat "$cfg")"
  [ ! -e "$work/root/usr/lib/velmora/VelmoraCfg/Velmora.cfg" ] || fail "a file was written beside the program"
  grep -q '<title>' "$work/root/usr/lib/velmora/VelmoraHlp/Velmora.htm" 2>/dev/null ||
    fail "the manual is not found beside the unpacked program"

  # Root, whom file modes do not stop, writes nothing beside the program either.
  if [ "$(id -u)" -eq 0 ]; then
    chmod -R u+w "$work/root"
    : >"$work/before-root"
    roothome="$work/roothome"
    mkdir -p "$roothome"
    HOME="$roothome" XDG_CONFIG_HOME="$roothome/.config" "$work/root/usr/bin/velmora" --headless --simulate \
      >"$work/root-run.log" 2>&1 &
    app=$!
    pids="$app"
    sleep 2
    kill -TERM "$app"
    wait "$app" || fail "root's run ended with $?: $(cat "$work/root-run.log")"
    pids=""
    written=$(find "$work/root" -newer "$work/before-root" ! -type d)
    [ -z "$written" ] || fail "root's run wrote into the package's folders: $written"
    [ -f "$roothome/.config/Velmora/Velmora.cfg" ] || fail "root's settings are not in root's home"
  fi
  chmod -R u+w "$work/root"
  echo "PASS [deb_package]"
}

if [ "${X11_TEST_INNER:-}" = 1 ]; then
  inner
  exit $?
fi
command -v lintian >/dev/null 2>&1 || fail "lintian is not installed"
run_in_xvfb "$0" "$build"
