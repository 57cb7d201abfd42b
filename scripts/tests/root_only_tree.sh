#!/bin/sh
# The tests from a tree only root may enter (a clone under /root, or under
# any mkdir -m 700 folder), as scripts/test.sh runs them as root: the tests
# that run as an ordinary user cannot reach their program there, so they run
# as root, say why, and their file-mode cases skip; none fails.
#   root_only_tree.sh SOURCE_DIR
set -u
src=$1
fail() {
  echo "FAIL [root_only_tree]: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || { echo "SKIP [root_only_tree]: not root"; exit 0; }
setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null ||
  { echo "SKIP [root_only_tree]: cannot run as nobody here"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
tree="$work/tree"
mkdir "$tree"
# The tree as it stands, committed or not (no build folders).
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$src" && git ls-files -co --exclude-standard -z | tar --null -T - -cf -) | tar -xf - -C "$tree" ||
    fail "cannot copy the tree"
else
  tar -cf - -C "$src" --exclude='./build*' . | tar -xf - -C "$tree" || fail "cannot copy the tree"
fi
setpriv --reuid=nobody --regid=nogroup --clear-groups -- test -r "$tree/scripts/as-user.sh" 2>/dev/null &&
  fail "nobody can reach $tree: the test needs a folder only root may enter"

cmake -S "$tree" -B "$tree/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_BENCH=OFF >"$work/configure.log" 2>&1 ||
  fail "configure: $(tail -n 20 "$work/configure.log")"
cmake --build "$tree/build-test" --target text_tests >"$work/build.log" 2>&1 || fail "build: $(tail -n 20 "$work/build.log")"
ctest --test-dir "$tree/build-test" -R '^UserFolders\.' --output-on-failure >"$work/ctest.log" 2>&1 ||
  fail "the tests failed in a folder only root may enter: $(tail -n 40 "$work/ctest.log")"
grep -q 'tests passed' "$work/ctest.log" || fail "no test ran: $(cat "$work/ctest.log")"
grep -q 'nobody cannot reach' "$work/ctest.log" || fail "the switch to root was not said: $(cat "$work/ctest.log")"
grep -q 'Skipped' "$work/ctest.log" || fail "no file-mode test skipped: $(cat "$work/ctest.log")"
echo "PASS [root_only_tree]"
