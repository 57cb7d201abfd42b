#!/bin/sh
# The package on the system itself: apt-get install of the .deb, a run of the
# installed velmora by an ordinary user and by root (without a display, on
# the simulated instrument, ended by SIGTERM), then apt-get purge. Afterwards
# no file of the package or of those runs is left anywhere but in the users'
# home folders: not in /usr, /etc (the conffile goes with the purge) or
# /var, and nothing in the runs' own runtime and temporary folders.
# Changes the machine, so it runs only as root where asked to
# (VELMORA_SYSTEM_TESTS=1, or CI set) and the package is not installed yet;
# otherwise it says why it skips.
#   deb_install.sh BUILD_DIR
# Every wait is bounded.
set -u
build=$1

fail() {
  echo "FAIL [deb_install]: $*" >&2
  exit 1
}
skip() {
  echo "SKIP [deb_install]: $*"
  exit 0
}

[ "$(id -u)" -eq 0 ] || skip "not root"
[ "${VELMORA_SYSTEM_TESTS:-}" = 1 ] || [ -n "${CI:-}" ] || skip "set VELMORA_SYSTEM_TESTS=1 to install and purge the package here"
if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q 'installed'; then skip "velmora is installed already"; fi
command -v apt-get >/dev/null 2>&1 || skip "no apt-get"

work=$(mktemp -d /var/tmp/velmora-install.XXXXXX)
chmod 755 "$work"
cleanup() {
  dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q 'installed' && apt-get purge -y -q velmora >/dev/null 2>&1
  rm -rf "$work"
  [ -z "${decoy:-}" ] || rm -f "$decoy"
}
trap cleanup EXIT

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/out/velmora_*.deb | head -n 1)
cp "$deb" "$work/velmora.deb"
rm -rf "$work/out"

# Every file outside the home folders and the places that only hold the
# package manager's own records and caches.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /home -o -path /root \
    -o -path "$work" -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \
    -o -path /var/lib/systemd -o -path /work -o -path /tmp -o -path /var/tmp \) -prune -o -print 2>/dev/null |
    sort
}
snapshot >"$work/before"
# Another copy of the program running meanwhile (another user's) has its
# socket in /tmp; it is none of these runs' leftovers.
decoy=/tmp/Velmora-65533-:0
: >"$decoy"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends "$work/velmora.deb" >"$work/install.log" 2>&1 ||
  fail "apt-get install: $(tail -n 5 "$work/install.log")"
[ -f /etc/velmora/Velmora.stp ] || fail "no /etc/velmora/Velmora.stp"
[ -x /usr/bin/velmora ] || fail "no /usr/bin/velmora"

# run_as WHO HOME: the installed program, ended by SIGTERM once it reads. Its
# runtime and temporary folders are private ones of this test, so that what is
# left there is this run's own, whatever other copies of the program (another
# user's, another test's) put in /tmp meanwhile.
run_as() {
  mkdir -p "$2" "$work/runtime-$1" "$work/tmp-$1"
  chmod 700 "$work/runtime-$1" "$work/tmp-$1"
  [ "$1" = root ] || chown "$1" "$2" "$work/runtime-$1" "$work/tmp-$1"
  setpriv --reuid="$1" --regid="$(id -gn "$1")" --clear-groups -- env -i PATH=/usr/bin:/bin HOME="$2" \
    XDG_RUNTIME_DIR="$work/runtime-$1" TMPDIR="$work/tmp-$1" \
    /usr/bin/velmora --headless --simulate --log "$2/log.csv" >"$work/run-$1.log" 2>&1 &
  pid=$!
  tries=100
  while ! grep -q ',current,' "$2/log.csv" 2>/dev/null && [ "$tries" -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
  kill -TERM "$pid"
  wait "$pid" || fail "the run as $1 ended with $?: $(cat "$work/run-$1.log")"
  [ -f "$2/.config/Velmora/Velmora.cfg" ] || fail "the run as $1 kept no settings in its home: $(cat "$work/run-$1.log")"
  # Its socket and lock files go with it.
  left=$(find "$work/runtime-$1" "$work/tmp-$1" -mindepth 1)
  [ -z "$left" ] || fail "the run as $1 left: $left"
}
run_as nobody "$work/home-nobody"
run_as root "$work/home-root"
[ ! -e /usr/lib/velmora/VelmoraCfg ] || fail "a run wrote beside the installed program: $(ls -la /usr/lib/velmora/VelmoraCfg)"

apt-get purge -y -q velmora >"$work/purge.log" 2>&1 || fail "apt-get purge: $(tail -n 5 "$work/purge.log")"
snapshot >"$work/after"
left=$(comm -13 "$work/before" "$work/after")
[ -z "$left" ] || fail "left after the purge: $left"
echo "PASS [deb_install]"
