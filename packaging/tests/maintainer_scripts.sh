#!/bin/sh
# The package's postinst and postrm with a udevadm stand-in that complains as
# the real one does without udevd: where udevd is not running (no socket at
# /run/udev/control) they say nothing and call nothing; where it runs they
# reload the rules (and postinst triggers the FTDI devices) on configure and
# remove only. Both end with status 0 either way.
#   maintainer_scripts.sh SOURCE_DIR/packaging
set -u

src=$1
fail() {
  echo "FAIL [maintainer_scripts]: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/udevadm" <<'STUB'
#!/bin/sh
echo "$1 $2" >>"$STUB_LOG"
echo "Failed to send reload request: No such file or directory" >&2
exit 1
STUB
chmod +x "$work/bin/udevadm"
export STUB_LOG="$work/calls"

running=no
[ -S /run/udev/control ] && running=yes
echo "udevd running here: $running"

# script argument: the udevadm calls expected while udevd runs
while IFS='|' read -r script arg calls; do
  : >"$STUB_LOG"
  PATH="$work/bin:$PATH" sh "$src/debian/$script" "$arg" >"$work/out" 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || fail "$script $arg ended with $rc: $(cat "$work/out")"
  got=$(tr '\n' ' ' <"$STUB_LOG")
  if [ "$running" = no ]; then
    [ -z "$got" ] || fail "$script $arg ran udevadm without udevd: $got"
    [ ! -s "$work/out" ] || fail "$script $arg printed without udevd: $(cat "$work/out")"
  else
    [ "$got" = "$calls" ] || fail "$script $arg ran udevadm '$got', expected '$calls'"
  fi
done <<'CASES'
postinst|configure|control --reload-rules trigger --subsystem-match=usb 
postinst|abort-upgrade|
postrm|remove|control --reload-rules 
postrm|purge|
postrm|upgrade|
CASES

echo "PASS [maintainer_scripts]"
