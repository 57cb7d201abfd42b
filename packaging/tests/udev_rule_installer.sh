#!/bin/sh
# install-udev-rule.sh against a root folder of its own (VELMORA_UDEV_ROOT):
# with the package's rule present it refuses and changes nothing; without it
# the rule lands in etc/udev/rules.d and udev is told to reload. udevadm and
# sudo are stand-ins that log their arguments, so no root is needed.
#   udev_rule_installer.sh SOURCE_DIR/packaging
set -u

src=$1
fail() {
  echo "FAIL [udev_rule_installer]: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/udevadm" <<'STUB'
#!/bin/sh
echo "udevadm $*" >>"$STUB_LOG"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$work/bin/udevadm" "$work/bin/sudo"
export STUB_LOG="$work/calls"
packaged=usr/lib/udev/rules.d/60-velmora.rules
etc_rule=etc/udev/rules.d/60-velmora.rules

run() { # root -> exit status; stdout and stderr in $work/out, $work/err
  : >"$STUB_LOG"
  VELMORA_UDEV_ROOT=$1 PATH="$work/bin:$PATH" sh "$src/install-udev-rule.sh" >"$work/out" 2>"$work/err"
}

# The package's rule is in force: one line saying so and how to check it.
for root in "$work/pkg" "$work/pkg/"; do
  mkdir -p "$work/pkg/usr/lib/udev/rules.d"
  cp "$src/60-velmora.rules" "$work/pkg/$packaged"
  run "$root"
  rc=$?
  [ "$rc" -eq 1 ] || fail "root $root with the packaged rule: exit $rc, expected 1: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "root $root: not one line: $(cat "$work/err")"
  grep -q "$work/pkg/$packaged is already in force" "$work/err" || fail "root $root: names no packaged rule: $(cat "$work/err")"
  grep -q 'plug the instrument in again' "$work/err" || fail "root $root: no way to check: $(cat "$work/err")"
  grep -q 'udevadm info' "$work/err" || fail "root $root: no way to check: $(cat "$work/err")"
  [ ! -e "$work/pkg/$etc_rule" ] || fail "root $root: a second copy was installed"
  [ ! -s "$STUB_LOG" ] || fail "root $root: udevadm was run: $(cat "$STUB_LOG")"
done

# No package: the rule is installed and applied.
mkdir -p "$work/plain"
run "$work/plain"
rc=$?
[ "$rc" -eq 0 ] || fail "without the packaged rule: exit $rc: $(cat "$work/err")"
cmp -s "$src/60-velmora.rules" "$work/plain/$etc_rule" || fail "the rule was not installed in $work/plain/$etc_rule"
grep -q '^udevadm control --reload' "$STUB_LOG" || fail "udev was not reloaded: $(cat "$STUB_LOG")"
grep -q '^udevadm trigger' "$STUB_LOG" || fail "udev was not triggered: $(cat "$STUB_LOG")"

echo "PASS [udev_rule_installer]"
