#!/bin/sh
# install-desktop-entry.sh from folders whose names hold the characters the
# desktop entry format escapes or quotes (& % spaces quotes $ \ and non-ASCII):
# each entry passes desktop-file-validate, and its Exec and Path, read back as
# the format says, name the program and the folder exactly. A folder name with
# a line break is refused, with no entry written.
#   desktop_entry_install.sh SOURCE_DIR/packaging
set -u

src=$1
fail() {
  echo "FAIL [desktop_entry_install]: $*" >&2
  exit 1
}
command -v desktop-file-validate >/dev/null 2>&1 || fail "desktop-file-validate is not installed (desktop-file-utils)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the program's folder under NAME: the script, the entry, the icon
# and a stand-in for the program.
make_folder() {
  mkdir -p "$work/$1"
  cp "$src/install-desktop-entry.sh" "$src/velmora.desktop" "$src/velmora.svg" "$work/$1/"
  printf '#!/bin/sh\n' >"$work/$1/Velmora"
  chmod +x "$work/$1/Velmora"
}

# Reads Exec and Path back: string escapes first, then the command line's
# quoting and %%; prints the arguments and the folder, one a line, or fails.
read_back() {
  python3 - "$1" <<'PY'
import sys

def string_value(v):
    out, i = [], 0
    while i < len(v):
        if v[i] == "\\" and i + 1 < len(v):
            out.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(v[i + 1], "\\" + v[i + 1]))
            i += 2
        else:
            out.append(v[i])
            i += 1
    return "".join(out)

def command_line(v):
    args, cur, quoted, i = [], None, False, 0
    while i < len(v):
        c = v[i]
        if quoted:
            if c == "\\" and i + 1 < len(v) and v[i + 1] in '"`$\\':
                cur.append(v[i + 1])
                i += 1
            elif c == '"':
                quoted = False
            elif c in '"`$\\':
                sys.exit("unescaped %r inside quotes in %r" % (c, v))
            else:
                cur.append(c)
        elif c == " ":
            if cur is not None:
                args.append("".join(cur))
            cur = None
        elif c == '"':
            cur = cur if cur is not None else []
            quoted = True
        elif c in "\t\n'\\><~|&;$*?#()`":
            sys.exit("reserved %r outside quotes in %r" % (c, v))
        else:
            cur = cur if cur is not None else []
            cur.append(c)
        i += 1
    if quoted:
        sys.exit("unclosed quote in %r" % v)
    if cur is not None:
        args.append("".join(cur))
    out = []
    for a in args:
        b, j = [], 0
        while j < len(a):
            if a[j] == "%":
                if a[j + 1 : j + 2] != "%":
                    sys.exit("field code %r in %r" % (a[j : j + 2], v))
                b.append("%")
                j += 2
            else:
                b.append(a[j])
                j += 1
        out.append("".join(b))
    return out

keys = {}
for line in open(sys.argv[1], encoding="utf-8").read().split("\n"):
    k, eq, v = line.partition("=")
    if eq:
        if k in keys:
            sys.exit("%s twice" % k)
        keys[k] = v
for k in ("Exec", "Path"):
    if k not in keys:
        sys.exit("no %s" % k)
for a in command_line(string_value(keys["Exec"])):
    print("arg:" + a)
print("path:" + string_value(keys["Path"]))
PY
}

n=0
for name in 'R&D lab' '100%41' "it's \"quoted\"" 'Müller $HOME \ back' 'plain'; do
  n=$((n + 1))
  make_folder "$name"
  data="$work/data$n"
  folder=$(cd "$work/$name" && pwd)
  XDG_DATA_HOME="$data" sh "$work/$name/install-desktop-entry.sh" >"$work/out" 2>&1 ||
    fail "[$name] the script failed: $(cat "$work/out")"
  entry="$data/applications/velmora.desktop"
  [ -f "$data/icons/hicolor/scalable/apps/velmora.svg" ] || fail "[$name] no icon installed"
  desktop-file-validate "$entry" >"$work/validate" 2>&1 ||
    fail "[$name] desktop-file-validate: $(cat "$work/validate") in: $(cat "$entry")"
  read_back "$entry" >"$work/got" 2>"$work/why" || fail "[$name] $(cat "$work/why") in: $(cat "$entry")"
  printf 'arg:%s\npath:%s\n' "$folder/Velmora" "$folder" >"$work/want"
  cmp -s "$work/want" "$work/got" ||
    fail "[$name] Exec and Path read back as $(cat "$work/got"), expected $(cat "$work/want"); the entry: $(cat "$entry")"
done

# A line break cannot be written into an entry.
name=$(printf 'two\nlines')
make_folder "$name"
XDG_DATA_HOME="$work/data-nl" sh "$work/$name/install-desktop-entry.sh" >"$work/out" 2>&1 &&
  fail "a folder name with a line break was accepted: $(cat "$work/out")"
grep -q 'control character' "$work/out" || fail "a line break refused without saying why: $(cat "$work/out")"
[ ! -e "$work/data-nl/applications/velmora.desktop" ] || fail "an entry was written for a folder name with a line break"

echo "PASS [desktop_entry_install]"
