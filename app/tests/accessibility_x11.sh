#!/bin/sh
# What a screen reader finds of the main window and the trend window, read
# through AT-SPI (pyatspi) on a session bus of the test's own under Xvfb:
# each gain preset named by its factor, each read-out with its panel, value
# and unit, each meter a value with its reading and scale range, the trend
# window a window (not a filler) and each plot a chart, and every button,
# option and box with a name and a description.
#   accessibility_x11.sh VELMORA MODULE
# Every wait is bounded.
set -u

program=$1
module=$2

fail() {
  echo "FAIL [accessibility]: $*" >&2
  exit 1
}

/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "no pyatspi (scripts/setup.sh test installs python3-pyatspi)"
# A session bus of its own, which starts the accessibility bus on demand.
if [ -z "${A11Y_TEST_BUS:-}" ]; then
  A11Y_TEST_BUS=1 exec dbus-run-session -- sh "$0" "$@"
fi

. "$(dirname "$0")/../../scripts/x11-test-lib.sh"

inner() {
  prepare_run "$program"
  cp "$module" "$work/run/VelmoraTrend.so" || fail "cannot copy the module"
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  launch ./Velmora --simulate --trend
  wait_for 30 sh -c "xdotool search --onlyvisible --name '^Trend Chart' >/dev/null" ||
    fail "no trend window: $(cat "$work/program.out")"
  timeout 90 /usr/bin/python3 - >"$work/tree.out" 2>&1 <<'PY'
import re, sys, time
import pyatspi

def walk(acc, depth=0):
    yield acc, depth
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)

def app():
    for _ in range(100):
        for a in pyatspi.Registry.getDesktop(0):
            if a is not None and a.name == "Velmora" and a.childCount >= 2:
                return a
        time.sleep(0.2)
    sys.exit("no Velmora application on the accessibility bus")

faults = []
def expect(ok, what):
    if not ok:
        faults.append(what)

# The readings come in once a second; the tree is read when every read-out shows one.
for _ in range(50):
    nodes = [(n, d) for n, d in walk(app())]
    readouts = [n.name for n, _ in nodes if n.getRoleName() == "label" and
                re.match(r"^(Photo Diode DC Current|Peak Signal\+Noise Level): -?[0-9.]+ (pA|nA|uA|mV|V)$", n.name)]
    if len(readouts) == 2:
        break
    time.sleep(0.2)
for n, d in nodes:
    print("  " * d + "%s | %s | %s" % (n.getRoleName(), n.name, n.description))

tops = {n.name: n.getRoleName() for n in app()}
main = next((k for k in tops if k.startswith("TransImpedance Amplifier Control")), None)
trend = next((k for k in tops if k.startswith("Trend Chart")), None)
expect(main is not None and tops[main] == "frame", "the main window is no frame: %s" % tops)
expect(trend is not None and tops[trend] in ("frame", "window"), "the trend window is no window: %s" % tops)

presets = [n.name for n, _ in nodes if n.getRoleName() == "push button" and re.match(r"^Gain factor [0-9.]+$", n.name)]
expect(len(presets) == 7 and len(set(presets)) == 7, "gain presets not named by factor: %s" % presets)
expect(len(readouts) == 2, "read-outs without panel, value and unit: %s" % readouts)
gain = [n.name for n, _ in nodes if n.getRoleName() == "label" and re.match(r"^Output Gain Factor: [0-9.]+$", n.name)]
expect(len(gain) == 1, "the gain read-out is not named with its value")

meters = [n for n, _ in nodes if n.getRoleName() == "progress bar"]
expect(len(meters) == 3, "%d meters, not 3" % len(meters))
for m in meters:
    v = m.queryValue()
    expect(m.name.endswith(" meter") and m.description and "scale" in m.description,
           "meter %r without its reading: %r" % (m.name, m.description))
    expect(v.minimumValue < v.maximumValue, "meter %r without a range: %s..%s" % (m.name, v.minimumValue, v.maximumValue))

charts = [n.name for n, _ in nodes if n.getRoleName() == "chart"]
expect(sorted(charts) == ["Current plot", "Peak level plot"], "plots are not charts: %s" % charts)

controls = ("push button", "radio button", "check box", "toggle button", "chart", "progress bar")
for n, _ in nodes:
    if n.getRoleName() in controls:
        expect(bool(n.name) and bool(n.description), "%s %r without a name or description" % (n.getRoleName(), n.name))

if faults:
    print("\n".join(faults))
    sys.exit(1)
print("PASS")
PY
  status=$?
  [ "$status" -eq 0 ] || fail "$(tail -n 20 "$work/tree.out")"
  end_program
  echo "PASS"
}

x11_test "$0" "$program" "$module"
